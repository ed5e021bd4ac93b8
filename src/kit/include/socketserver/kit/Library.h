// The exports of a class library: one line names its classes.
//
//   SOCKETSERVER_KIT_LIBRARY(TOrderBook)        // or (TFirst, TSecond, ...)
//
// at file scope in exactly one source file of the library (a CMake MODULE
// linked with SocketServerKit::kit). It defines the four entry points the
// server and regsvr look for:
//
//   DllGetClassObject    the class object that makes each listed class
//   DllCanUnloadNow      S_OK once no object of the library is alive
//   DllRegisterServer    checks every class (ProgID, class id, member table)
//                        and writes its registration (below); a class that
//                        fails the check is named with the reason on
//                        standard error and nothing is written
//   DllUnregisterServer  removes it
//
// What `regsvr library.so` writes for each class, under the machine root
// the server reads (SOCKETSERVER_SYSROOT, default /):
//
//   HKEY_CLASSES_ROOT\CLSID\{class id}                 @ = description; "Sockets" = "1" with SocketAccess
//   HKEY_CLASSES_ROOT\CLSID\{class id}\InprocServer32  @ = the library's full path; "ThreadingModel"
//   HKEY_CLASSES_ROOT\CLSID\{class id}\ProgID          @ = ProgID
//   HKEY_CLASSES_ROOT\CLSID\{class id}\Implemented Categories\{13E85B3C-9508-11D2-AB63-00C04FA35CFA}
//   HKEY_CLASSES_ROOT\<ProgID>\Clsid                   @ = {class id}
//
// "Sockets" = "1" lets clients create the class on a port that admits
// registered objects only; the category lists it among the application
// servers a client may ask for. Unregistering removes the class's keys.
#pragma once

#include <string>
#include <vector>

#include "platform/comrt/ClassFactory.h"
#include "socketserver/kit/ServerClass.h"

namespace ss::kit::detail {

// What the library knows of one class.
struct TLibraryClass {
  const TClassInfo& (*Info)();
  const com::IID& (*ClassId)();
  com::IUnknown* (*Make)();  // a new object's first reference
  com::TTypeInfo& (*Members)();  // the member table (raises when it is malformed)
};

template <class T>
com::IUnknown* MakeObject() {
  return com::MakeComObject<T>().Detach()->Identity();
}

template <class T>
TLibraryClass ClassEntry() {
  return {&T::Info, &T::ClassIid, &MakeObject<T>, &T::TypeInfo};
}

com::HRESULT GetClassObject(const std::vector<TLibraryClass>& classes, com::REFCLSID rclsid, com::REFIID riid,
                            void** ppv) noexcept;
com::HRESULT CanUnloadNow() noexcept;
com::HRESULT RegisterClasses(const std::vector<TLibraryClass>& classes) noexcept;
com::HRESULT UnregisterClasses(const std::vector<TLibraryClass>& classes) noexcept;

// The full path of the shared library this code is linked into.
std::string LibraryPath();

}  // namespace ss::kit::detail

#define SS_KIT_EXPORT extern "C" __attribute__((visibility("default")))

#define SOCKETSERVER_KIT_LIBRARY(...)                                                                         \
  namespace {                                                                                                 \
  template <class... TClasses>                                                                                \
  const std::vector<ss::kit::detail::TLibraryClass>& KitClasses() {                                           \
    static const std::vector<ss::kit::detail::TLibraryClass> classes{                                         \
        ss::kit::detail::ClassEntry<TClasses>()...};                                                          \
    return classes;                                                                                           \
  }                                                                                                           \
  const std::vector<ss::kit::detail::TLibraryClass>& LibraryClasses() { return KitClasses<__VA_ARGS__>(); }   \
  }                                                                                                           \
  SS_KIT_EXPORT ss::com::HRESULT DllGetClassObject(ss::com::REFCLSID rclsid, ss::com::REFIID riid, void** ppv) { \
    return ss::kit::detail::GetClassObject(LibraryClasses(), rclsid, riid, ppv);                              \
  }                                                                                                           \
  SS_KIT_EXPORT ss::com::HRESULT DllCanUnloadNow() { return ss::kit::detail::CanUnloadNow(); }               \
  SS_KIT_EXPORT ss::com::HRESULT DllRegisterServer() { return ss::kit::detail::RegisterClasses(LibraryClasses()); } \
  SS_KIT_EXPORT ss::com::HRESULT DllUnregisterServer() {                                                      \
    return ss::kit::detail::UnregisterClasses(LibraryClasses());                                              \
  }

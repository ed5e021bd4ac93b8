/*
 * Implements the exports behind SOCKETSERVER_KIT_LIBRARY: a class object per listed class, the
 * live-object count that decides unloading, and the writing and removing of each class's registry
 * keys. GetClassObject finds the entry by class id and hands out a TClassObject. Its
 * CreateInstance makes the object through the entry's Make and asks it for the requested
 * interface. RegisterClasses checks every entry before RegisterOne writes any key. Exceptions from
 * a constructor or member table become a failure code plus an error record through MemberFailure.
 */
#include "socketserver/kit/Library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

#include "platform/registry/Registry.h"

namespace ss::kit::detail {
namespace {

// The category of application servers: classes a client may ask for.
constexpr char kAppServerCategory[] = "{13E85B3C-9508-11D2-AB63-00C04FA35CFA}";
constexpr char kAppServerCategoryText[] = "Application servers for socket connections";

// Every value but Both is written as Apartment.
const char* ThreadingText(TThreading threading) { return threading == TThreading::Both ? "Both" : "Apartment"; }

// Makes objects of one class.
class TClassObject final : public com::TComObject<com::IClassFactory>, private TLibraryObject {
 public:
  // The entry is copied: it holds only the four function pointers.
  explicit TClassObject(const TLibraryClass& entry) : FEntry(entry) {}

  com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID riid, void** object) override {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    // Any early return, including the refused aggregation, leaves *object null because it was
    // cleared first.
    if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
    try {
      com::IUnknown* made = FEntry.Make();
      // Make hands over the first reference. The query adds the caller's, and the Release drops
      // Make's, so a failed query destroys the object.
      const com::HRESULT hr = made->QueryInterface(riid, object);
      made->Release();
      return hr;
    } catch (...) {
      // A constructor or a malformed member table: the caller sees why.
      return MemberFailure(std::current_exception(), text::Utf8ToUtf16(FEntry.Info().ProgId), FEntry.ClassId());
    }
  }
  com::HRESULT LockServer(com::BOOL lock) override {
    // A lock counts as a live object, so CanUnloadNow answers S_FALSE while the server is locked.
    lock ? ++LibraryObjects() : --LibraryObjects();
    return com::S_OK;
  }

 private:
  TLibraryClass FEntry;
};

// Leaves key open, so the value writes that follow in RegisterOne land in it.
void WriteDefault(registry::TRegistry& reg, const std::string& key, const std::string& value) {
  if (!reg.OpenKey(key, true)) throw EError("Failed to create key " + key);
  reg.WriteString("", value);
}

void RegisterOne(const TLibraryClass& entry, const std::string& path) {
  const TClassInfo& info = entry.Info();
  const std::string classId = com::GuidToString(entry.ClassId());
  const std::string classKey = "\\CLSID\\" + classId;
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_CLASSES_ROOT);
  WriteDefault(reg, classKey, info.Description);
  // The value is deleted when SocketAccess is off, so registering again withdraws an earlier
  // grant.
  if (info.SocketAccess) {
    reg.WriteString("Sockets", "1");
  } else {
    reg.DeleteValue("Sockets");
  }
  WriteDefault(reg, classKey + "\\InprocServer32", path);
  reg.WriteString("ThreadingModel", ThreadingText(info.Threading));
  WriteDefault(reg, classKey + "\\ProgID", info.ProgId);
  // All classes share the category key; its 409 text is written only when absent, so an existing
  // text is kept.
  WriteDefault(reg, std::string("\\Component Categories\\") + kAppServerCategory, "");
  if (!reg.ValueExists("409")) reg.WriteString("409", kAppServerCategoryText);
  WriteDefault(reg, classKey + "\\Implemented Categories\\" + kAppServerCategory, "");
  WriteDefault(reg, "\\" + info.ProgId, info.Description);
  WriteDefault(reg, "\\" + info.ProgId + "\\Clsid", classId);
}

// A ProgID names its own key only: not empty, no "\" or control characters.
bool IsWellFormedProgId(const std::string& progId) {
  if (progId.empty()) return false;
  for (unsigned char c : progId) {
    if (c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// One count for the whole library, raised and lowered by its objects and by LockServer.
std::atomic<long>& LibraryObjects() noexcept {
  static std::atomic<long> count{0};
  return count;
}

// Turns the exception into a failure code and an error record. An EOleSysError gives its own code
// and anything else gives E_FAIL; the description is the exception's text, and the source is the
// ProgID.
com::HRESULT MemberFailure(std::exception_ptr error, const std::u16string& progId, const com::IID& iid) noexcept {
  com::TErrorRecord record;
  record.Iid = iid;
  record.Source = progId;
  com::HRESULT code = com::E_FAIL;
  try {
    std::rethrow_exception(error);
  } catch (const EOleSysError& e) {
    code = e.ErrorCode();
    record.Description = text::Utf8ToUtf16(e.what());
  } catch (const std::exception& e) {
    record.Description = text::Utf8ToUtf16(e.what());
  } catch (...) {
    record.Description = u"Exception of unknown type";
  }
  if (!com::FAILED(code)) code = com::E_FAIL;  // a failure must read as one
  try {
    com::SetErrorRecord(record);
  } catch (...) {
    // Out of memory for the record: the code alone still tells the failure.
  }
  return code;
}

com::HRESULT GetClassObject(const std::vector<TLibraryClass>& classes, com::REFCLSID rclsid, com::REFIID riid,
                            void** ppv) noexcept {
  if (ppv == nullptr) return com::E_POINTER;
  *ppv = nullptr;
  try {
    for (const TLibraryClass& entry : classes) {
      if (entry.ClassId() != rclsid) continue;
      // Only the first entry with a matching class id is served, and each call makes a fresh class
      // object.
      return com::MakeComObject<TClassObject>(entry)->QueryInterface(riid, ppv);
    }
  } catch (...) {
    return com::E_UNEXPECTED;  // a class id that does not parse: no class is served
  }
  return com::CLASS_E_CLASSNOTAVAILABLE;
}

com::HRESULT CanUnloadNow() noexcept { return LibraryObjects().load() == 0 ? com::S_OK : com::S_FALSE; }

com::HRESULT RegisterClasses(const std::vector<TLibraryClass>& classes) noexcept {
  try {
    // An empty path means dladdr could not place the library, so nothing is written.
    const std::string path = LibraryPath();
    if (path.empty()) return com::SELFREG_E_CLASS;
    // Every class is checked before anything is written: a class that could
    // never be created is not registered. The reason goes to standard error,
    // where regsvr's operator reads it (the error record of this library's
    // runtime is out of regsvr's reach).
    for (const TLibraryClass& entry : classes) {
      const std::string& progId = entry.Info().ProgId;
      try {
        if (!IsWellFormedProgId(progId))
          throw std::logic_error("a ProgID must not be empty nor hold \"\\\" or control characters");
        // Called only for their checks: each raises on a malformed class id or member table.
        entry.ClassId();
        entry.Members();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", progId.c_str(), error.what());
        return com::SELFREG_E_CLASS;
      }
    }
    // A registry failure here raises and is reported to standard error by the handler below.
    for (const TLibraryClass& entry : classes) RegisterOne(entry, path);
    return com::S_OK;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return com::SELFREG_E_CLASS;
  } catch (...) {
    return com::SELFREG_E_CLASS;
  }
}

com::HRESULT UnregisterClasses(const std::vector<TLibraryClass>& classes) noexcept {
  try {
    registry::TRegistry reg;
    reg.SetRootKey(registry::HKEY_CLASSES_ROOT);
    // done turns false on any failed delete, yet every class is still tried; DeleteKey comes first
    // in the && so it always runs.
    bool done = true;
    for (const TLibraryClass& entry : classes) {
      const std::string classKey = "\\CLSID\\" + com::GuidToString(entry.ClassId());
      if (reg.KeyExists(classKey)) done = reg.DeleteKey(classKey) && done;
      const std::string& progId = entry.Info().ProgId;
      // A malformed ProgID is skipped: an empty one would make "\" + progId the root key itself.
      if (IsWellFormedProgId(progId) && reg.KeyExists("\\" + progId)) done = reg.DeleteKey("\\" + progId) && done;
    }
    return done ? com::S_OK : com::SELFREG_E_CLASS;
  } catch (...) {
    return com::SELFREG_E_CLASS;
  }
}

std::string LibraryPath() {
  Dl_info info{};
  // dladdr on this function's own address finds the shared object that holds it rather than the
  // executable.
  if (::dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  // The resolved path is preferred; when realpath fails, the name dladdr reported is returned
  // unchanged.
  return ::realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
}

}  // namespace ss::kit::detail

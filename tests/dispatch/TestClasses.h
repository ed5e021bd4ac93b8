// The in-process test class library (module ss_dispatch_testclass): two
// classes served from a shared library, so that their objects live in the
// apartment of the connection thread that creates them.
//
//   SocketServer.DispatchTest      registered for socket access ("Sockets" = "1")
//   SocketServer.DispatchUnmarked  the same class without the "Sockets" value
//
// Methods (names matched without regard to case):
//   Add(n)      -> n + 1
//   ThreadId()  -> the id of the thread the object is called on
//   Live()      -> how many objects of the library are alive
//
// The library registers itself (DllRegisterServer) under the machine root that
// SOCKETSERVER_SYSROOT names.
#pragma once

#include "platform/com/ComTypes.h"

namespace ss::dispatch::test {

// {5B0E7A31-2C44-4F7E-8E11-6A2D00D15001}
inline constexpr com::CLSID CLSID_DispatchTest{
    0x5B0E7A31, 0x2C44, 0x4F7E, {0x8E, 0x11, 0x6A, 0x2D, 0x00, 0xD1, 0x50, 0x01}};
// {5B0E7A31-2C44-4F7E-8E11-6A2D00D15002}
inline constexpr com::CLSID CLSID_DispatchUnmarked{
    0x5B0E7A31, 0x2C44, 0x4F7E, {0x8E, 0x11, 0x6A, 0x2D, 0x00, 0xD1, 0x50, 0x02}};

inline constexpr char kDispatchTestProgId[] = "SocketServer.DispatchTest";
inline constexpr char kDispatchUnmarkedProgId[] = "SocketServer.DispatchUnmarked";

enum : com::DISPID { kAddMethod = 1, kThreadIdMethod = 2, kLiveMethod = 3 };

}  // namespace ss::dispatch::test

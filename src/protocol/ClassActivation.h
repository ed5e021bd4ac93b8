// What the interpreter and the transport need of the object runtime's
// activation, in one place, each failure raised as EOleSysError with the
// runtime's message for its HRESULT:
//   ClassIdFromName      a braced class id text ("{…}") or a ProgID
//   CreateClassInstance  a new object of the class, its IUnknown; a refusal
//                        that left error information raises its description
//   ProgIdOfClass        the ProgID registered for a class id
//   ClassesOfCategory    the classes registered as implementing a category
// Called on a COM-initialised thread (the connection thread).
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::protocol {

com::CLSID ClassIdFromName(const std::u16string& name);
com::TComPtr<com::IUnknown> CreateClassInstance(const com::CLSID& classId, com::DWORD context);
std::u16string ProgIdOfClass(const com::CLSID& classId);
// Through the component category manager; when the manager cannot be created,
// from a scan of the class registrations' "Implemented Categories" keys.
std::vector<com::CLSID> ClassesOfCategory(const com::CATID& category);

}  // namespace ss::protocol

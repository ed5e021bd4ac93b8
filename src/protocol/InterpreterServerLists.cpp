// The two lists of servers a client may ask for: 0x10 from a scan of the
// class registrations, 0x12 from the application-server component category.
#include <vector>

#include "platform/base/Errors.h"
#include "platform/com/OleAuto.h"
#include "protocol/ClassActivation.h"
#include "protocol/ClassRegistration.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

using namespace com;

namespace {

// {13E85B3C-9508-11D2-AB63-00C04FA35CFA}
constexpr CATID CATID_AppServers{0x13E85B3C, 0x9508, 0x11D2, {0xAB, 0x63, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};

}  // namespace

// An empty list goes out as a Null value, not as a zero-length array.
void TDataBlockInterpreter::WriteNameList(IDataBlock& block, const std::vector<std::u16string>& names) {
  if (names.empty()) {
    Codec().WriteValue(TVariant::Null(), block);
    return;
  }
  // A zero-based BSTR vector, adopted by list before it is filled so the array is destroyed if
  // OleCheck raises partway.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!array) throw EError("Error creating variant or safe array");
  TVariant list = TVariant::AdoptArray(array);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const LONG index = static_cast<LONG>(i);
    TVariant name{std::u16string_view(names[i])};
    // SafeArrayPutElement stores its own copy of the string, so the temporary name is freed at the
    // end of each pass.
    OleCheck(SafeArrayPutElement(array, &index, name.bstrVal));
  }
  Codec().WriteValue(list, block);
}

void TDataBlockInterpreter::AnswerServerList(IDataBlock& block) {
  block.Reset();
  std::vector<std::u16string> names;
  for (const std::string& key : ScanServerClassKeys(CheckValue())) {
    CLSID classId;
    // A key that does not parse as a class id raises through OleCheck and fails the whole request
    // instead of being skipped.
    OleCheck(GuidFromString(key, classId));
    names.push_back(ProgIdOfClass(classId));
  }
  WriteNameList(block, names);
  Reply(block, ActionServerList);
}

void TDataBlockInterpreter::AnswerAppServerList(IDataBlock& block) {
  block.Reset();
  std::vector<std::u16string> names;
  for (const CLSID& classId : ClassesOfCategory(CATID_AppServers)) {
    // Classes registered in the category that MayCreate refuses are left out of the list.
    if (!MayCreate(classId)) continue;
    names.push_back(ProgIdOfClass(classId));
  }
  WriteNameList(block, names);
  Reply(block, ActionAppServerList);
}

}  // namespace ss::protocol

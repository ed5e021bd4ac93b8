/*
 * Wraps an application-server object as typed calls, each made by name through the object's Call.
 * SlotName turns slot numbers into operation and provider names. LastError first checks that the
 * lastError name exists before calling it. GetRecords fills the by-reference arguments of
 * AS_GetRecords and hands back the row count.
 */
#include "client/AppServer.h"

#include "platform/base/Errors.h"

namespace ss::client {

using namespace com;

namespace {

std::string SlotName(const char* base, int slot) {
  if (slot < 0 || slot >= TAppServer::kSlotCount)
    throw EError("There is no query slot " + std::to_string(slot) + " (0 to 6)");
  // Slot 0 uses the bare name, so SlotName("opvd", 0) gives "opvd" and slot 3 gives "opvd3".
  return slot == 0 ? base : base + std::to_string(slot);
}

}  // namespace

std::string TAppServer::SlotOperation(int slot) { return SlotName("openqry", slot); }
std::string TAppServer::SlotProvider(int slot) { return SlotName("opvd", slot); }

bool TAppServer::OpenQuery(int slot, std::string_view sql) const {
  return FObject.Call(SlotOperation(slot), {std::string(sql)}).ToBool();
}

bool TAppServer::Exec(std::string_view sql) const { return FObject.Call("queryExec", {std::string(sql)}).ToBool(); }

std::optional<std::string> TAppServer::LastError(std::string_view slot) const {
  try {
    // Only an unknown name means the server lacks the extension; any other failure of the lookup
    // is raised.
    FObject.DispIdOf("lastError");
  } catch (const EOleSysError& error) {
    if (error.ErrorCode() == DISP_E_UNKNOWNNAME) return std::nullopt;
    throw;
  }
  return FObject.Call("lastError", {std::string(slot)}).ToUtf8();
}

TVariant TAppServer::GetRecords(std::string_view provider, std::int32_t count, std::int32_t options,
                                std::int32_t& recsOut) const {
  TVariant rows(std::int32_t{0});
  TVariant params;
  TVariant ownerData;
  TVariant packet = FObject.Call("AS_GetRecords", {std::string(provider), static_cast<int>(count), TRef(rows),
                                                   static_cast<int>(options), u"", TRef(params, true),
                                                   TRef(ownerData, true)});
  recsOut = rows.ToInt();
  return packet;
}

}  // namespace ss::client

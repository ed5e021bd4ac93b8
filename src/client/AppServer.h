// TAppServer: the application server pBrelSrvr.operationLayer as a client
// sees it, over a TObject: run SQL on a query slot, ask why a statement
// failed (the server's lastError extension), and read a slot's rows in data
// packets through its provider (AS_GetRecords). docs/appserver.md describes
// the operations.
//
//   ss::client::TAppServer server = ss::client::TAppServer::Create(conn);
//   if (!server.OpenQuery(0, "SELECT * FROM STOCK"))
//     std::cerr << server.LastError("openqry").value_or("") << '\n';
//
// Slots are numbered as socketclient numbers them: 0 is openqry with the
// provider opvd, 1 to 6 are openqry1..openqry6 with opvd1..opvd6. Texts are
// UTF-8. Failures of the call itself raise what TObject::Call raises.
// A value type; copies share the object. Threads: as TObject.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/Connection.h"
#include "protocol/AppServerName.h"

namespace ss::client {

class TAppServer {
 public:
  static constexpr const char* kProgId = protocol::kAppServerProgId;
  static constexpr int kSlotCount = 7;  // openqry, openqry1..6

  explicit TAppServer(TObject object) : FObject(std::move(object)) {}
  // Creates pBrelSrvr.operationLayer on the connection.
  static TAppServer Create(TConnection& connection) { return TAppServer(connection.Create(kProgId)); }

  // "openqry", "openqry1".."openqry6" and "opvd", "opvd1".."opvd6" for
  // slots 0 to 6. Raises EError for another number.
  static std::string SlotOperation(int slot);
  static std::string SlotProvider(int slot);

  // Opens the statement on the slot; false when it failed (LastError says why).
  bool OpenQuery(int slot, std::string_view sql) const;
  // Executes the statement with queryExec; false when it failed.
  bool Exec(std::string_view sql) const;
  // The message of the last failed statement of a slot, named by its
  // operation ("queryExec", "openqry1") or provider ("opvd1"); "" when its
  // last statement succeeded or it has run none. nullopt when the server
  // does not offer lastError (a server without the extension).
  std::optional<std::string> LastError(std::string_view slot) const;
  // One data packet of the provider's rows: AS_GetRecords(provider, count,
  // RecsOut, options, "", Params, OwnerData). recsOut receives the row count.
  com::TVariant GetRecords(std::string_view provider, std::int32_t count, std::int32_t options,
                           std::int32_t& recsOut) const;

  const TObject& Object() const noexcept { return FObject; }

 private:
  TObject FObject;
};

}  // namespace ss::client

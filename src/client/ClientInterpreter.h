// TClientInterpreter: the interpreter on the client's side of a connection.
// Its object table holds the client's own objects the client passed to the
// server (each argument that is an object enters it under a new id); it
// answers the server's calls on them (invoke, name lookup, release), and
// refuses what a client does not offer: creating objects and listing servers
// for the server. Object references the server sends arrive as
// TRemoteHandles.
//
// Owned by its TClientSession and used under the session's lock.
#pragma once

#include <memory>

#include "protocol/DataBlockInterpreter.h"

namespace ss::client {

class TClientSession;

class TClientInterpreter final : public protocol::TDataBlockInterpreter {
 public:
  TClientInterpreter(TClientSession& session, std::weak_ptr<TClientSession> handlesSession);

  void HandleBlock(protocol::IDataBlock* block) override;
  com::TVariant CreateByName(const std::u16string& name) override;
  com::TComPtr<com::IDispatch> MakeProxy(com::LONG id) override;

 private:
  std::weak_ptr<TClientSession> FSession;
};

inline constexpr char kNotOfferedByClient[] = "This client does not create objects or list servers for the server";

}  // namespace ss::client

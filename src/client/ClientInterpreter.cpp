/*
 * Narrows the shared block interpreter to what a client answers. List requests are turned away
 * here, creation by name raises, and object references from the server become TRemoteHandles that
 * reach the session only through a weak pointer.
 */
#include "client/ClientInterpreter.h"

#include "client/RemoteHandle.h"
#include "client/Session.h"
#include "platform/base/Errors.h"
#include "protocol/WireFormat.h"

namespace ss::client {

using namespace com;

TClientInterpreter::TClientInterpreter(TClientSession& session, std::weak_ptr<TClientSession> handlesSession)
    : TDataBlockInterpreter(TComPtr<protocol::ISendDataBlock>(&session), std::string()),
      FSession(std::move(handlesSession)) {}

void TClientInterpreter::HandleBlock(protocol::IDataBlock* block) {
  // Only the masked part of the action word is compared, so other bits set in a request do not
  // hide a list action.
  const LONG action = block->GetActionWord() & protocol::kActionMask;
  if (action == protocol::ActionServerList || action == protocol::ActionAppServerList) {
    block->Reset();
    Codec().WriteValue(TVariant::FromUtf8(kNotOfferedByClient), *block);
    Reply(*block, protocol::ActionError);
    return;
  }
  TDataBlockInterpreter::HandleBlock(block);
}

TVariant TClientInterpreter::CreateByName(const std::u16string&) { throw EInterpreterError(kNotOfferedByClient); }

TComPtr<IDispatch> TClientInterpreter::MakeProxy(LONG id) {
  auto handle = MakeComObject<TRemoteHandle>(FSession, id);
  return TComPtr<IDispatch>(static_cast<IDispatch*>(handle.Get()));
}

}  // namespace ss::client

// EServerError: the server answered a request with an error reply (0xDB01);
// the message is the server's own text. The connection stays usable.
#pragma once

#include "platform/base/Errors.h"

namespace ss::client {

class EServerError : public EError {
 public:
  using EError::EError;
};

}  // namespace ss::client

// The client library's status vector and its translation into EDatabaseError.
// Internal to the database layer: only its .cpp files include the client
// library's header. Any thread; a TFbStatus belongs to one call at a time.
#pragma once

#include <ibase.h>

#include <string>

#include "appserver/DatabaseError.h"

namespace ss::appserver::fb {

class TFbStatus {
 public:
  TFbStatus() { Clear(); }
  void Clear() noexcept {
    for (ISC_STATUS& item : FVector) item = 0;
  }
  ISC_STATUS* Vector() noexcept { return FVector; }
  bool Failed() const noexcept { return FVector[0] == 1 && FVector[1] != 0; }
  // The first engine error code (0 when none).
  ISC_STATUS Code() const noexcept { return Failed() ? FVector[1] : 0; }

  // The engine's message lines, joined by line breaks.
  std::string Message() const;
  // EDatabaseError with the message (after `context` and a line break, when given).
  [[noreturn]] void Raise(const std::string& context = {}) const;
  // Raises when the call that filled the vector failed.
  void Check(const std::string& context = {}) const {
    if (Failed()) Raise(context);
  }

 private:
  ISC_STATUS_ARRAY FVector;
};

}  // namespace ss::appserver::fb

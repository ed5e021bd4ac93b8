// The client library's status vector and its translation into EDatabaseError.
// Part of the database layer's own code (db/fb is the one folder whose files
// include the client library's header); the layers above reach the engine
// through db. Any thread; a TFbStatus belongs to one call at a time.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>

#include "appserver/db/DatabaseError.h"

namespace ss::appserver::fb {

// True when the engine error code means the attachment itself is gone (lost
// network link, database shut down, attachment cancelled).
bool MeansLostConnection(std::intptr_t engineCode) noexcept;

// The message lines of a status vector, joined by line breaks, in UTF-8
// (the engine writes names and values from the database in the ANSI code
// page, or in the connection's character set: EngineTextCodePage).
std::string StatusMessage(const ISC_STATUS* vector);
// EDatabaseError for a failed status vector (after `context` and a line
// break, when given).
[[noreturn]] void RaiseStatus(const ISC_STATUS* vector, const std::string& context = {});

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

  // The engine's message lines (StatusMessage).
  std::string Message() const { return StatusMessage(FVector); }
  // EDatabaseError with the message (after `context` and a line break, when given).
  [[noreturn]] void Raise(const std::string& context = {}) const { RaiseStatus(FVector, context); }
  // Raises when the call that filled the vector failed.
  void Check(const std::string& context = {}) const {
    if (Failed()) Raise(context);
  }

 private:
  ISC_STATUS_ARRAY FVector;
};

}  // namespace ss::appserver::fb

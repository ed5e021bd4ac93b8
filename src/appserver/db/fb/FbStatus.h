// The client library's status vector and its translation into EDatabaseError.
// Part of the database layer's own code (db/fb is the one folder whose files
// include the client library's header); the layers above reach the engine
// through db. Any thread; a TFbStatus belongs to one call at a time.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>

#include "appserver/db/values/DatabaseError.h"

namespace ss::appserver::fb {

// True when the engine error code means the attachment itself is gone (lost
// network link, database shut down, attachment cancelled).
bool MeansLostConnection(std::intptr_t engineCode) noexcept;

// The message lines of a status vector, joined by line breaks, in UTF-8.
// The engine writes names and values from the database as the connection
// carries its text: textCodePage is that connection's (TAttachment::
// TextCodePage; 0: the ANSI code page, for calls outside a connection).
// File names in messages (I/O errors, files that are no database, a
// database shut down) are UTF-8 already, as the file system holds them.
std::string StatusMessage(const ISC_STATUS* vector, std::uint32_t textCodePage);
// EDatabaseError for a failed status vector (after `context` and a line
// break, when given).
[[noreturn]] void RaiseStatus(const ISC_STATUS* vector, std::uint32_t textCodePage, const std::string& context = {});

// A status vector for the older calls, and the code page of the connection
// its messages come from (see StatusMessage).
class TFbStatus {
 public:
  explicit TFbStatus(std::uint32_t textCodePage = 0) : FTextCodePage(textCodePage) { Clear(); }
  void Clear() noexcept {
    for (ISC_STATUS& item : FVector) item = 0;
  }
  ISC_STATUS* Vector() noexcept { return FVector; }
  bool Failed() const noexcept { return FVector[0] == 1 && FVector[1] != 0; }
  // The first engine error code (0 when none).
  ISC_STATUS Code() const noexcept { return Failed() ? FVector[1] : 0; }

  // The engine's message lines (StatusMessage).
  std::string Message() const { return StatusMessage(FVector, FTextCodePage); }
  // EDatabaseError with the message (after `context` and a line break, when given).
  [[noreturn]] void Raise(const std::string& context = {}) const { RaiseStatus(FVector, FTextCodePage, context); }
  // Raises when the call that filled the vector failed.
  void Check(const std::string& context = {}) const {
    if (Failed()) Raise(context);
  }

 private:
  ISC_STATUS_ARRAY FVector;
  std::uint32_t FTextCodePage;
};

}  // namespace ss::appserver::fb

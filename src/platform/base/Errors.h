// The error classes raised inside the process. Every failure is an exception
// carrying the message text the program shows; boundaries (the interpreter's
// error reply, an object's HRESULT) decide what it becomes.
//
//   EError                  the general error ("Invalid data packet", ...)
//   EInterpreterError       protocol requests the interpreter refuses
//   ESocketConnectionError  socket and framing failures on a connection
//   EVariantError           value conversions (carries the HRESULT)
//   EOleSysError            a failing HRESULT from the object runtime
//   EOleException           DISP_E_EXCEPTION with the callee's error information
#pragma once

#include <stdexcept>
#include <string>

#include "platform/base/HResult.h"

namespace ss {

class EError : public std::runtime_error {
 public:
  explicit EError(const std::string& message) : std::runtime_error(message) {}
  const char* Message() const noexcept { return what(); }
};

class EInterpreterError : public EError {
 public:
  using EError::EError;
};

class ESocketConnectionError : public EError {
 public:
  using EError::EError;
};

class EVariantError : public EError {
 public:
  EVariantError(const std::string& message, com::HRESULT code) : EError(message), FErrorCode(code) {}
  com::HRESULT ErrorCode() const noexcept { return FErrorCode; }

 private:
  com::HRESULT FErrorCode;
};

class EOleSysError : public EError {
 public:
  EOleSysError(const std::string& message, com::HRESULT code) : EError(message), FErrorCode(code) {}
  // The platform's message for the code.
  explicit EOleSysError(com::HRESULT code) : EOleSysError(com::SystemMessage(code), code) {}
  com::HRESULT ErrorCode() const noexcept { return FErrorCode; }

 private:
  com::HRESULT FErrorCode;
};

class EOleException : public EOleSysError {
 public:
  EOleException(const std::string& message, com::HRESULT code, std::string source,
                std::string helpFile, com::DWORD helpContext)
      : EOleSysError(message, code),
        FSource(std::move(source)),
        FHelpFile(std::move(helpFile)),
        FHelpContext(helpContext) {}
  const std::string& Source() const noexcept { return FSource; }
  const std::string& HelpFile() const noexcept { return FHelpFile; }
  com::DWORD HelpContext() const noexcept { return FHelpContext; }

 private:
  std::string FSource;
  std::string FHelpFile;
  com::DWORD FHelpContext;
};

// Raises EOleSysError with the platform's message when hr is a failure code.
inline void OleCheck(com::HRESULT hr) {
  if (com::FAILED(hr)) throw EOleSysError(hr);
}

}  // namespace ss

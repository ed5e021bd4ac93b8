// The text form of a hive on disk, close to a registry export, in UTF-8:
//
//   ; comment lines and blank lines are ignored
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Socket Server\211]
//   "Port"="211"                       REG_SZ (the stored zero is implied)
//   @="operationLayer Object"          the key's default value
//   "Count"=dword:0000000a             REG_DWORD
//   "Blob"=hex:01,ff                   REG_BINARY
//   "Path"=hex(2):25,54,00             REG_EXPAND_SZ bytes
//   "List"=hex(7):61,00,62,00,00       REG_MULTI_SZ bytes
//   "Odd"=hex(1):61,62                 any other type or shape: hex(<type>)
//
// Every key is written with its full path, so empty keys survive. A quoted
// name or text escapes \ " and control characters (\\ \" \n \r \t \xHH).
// A hex list may go on over lines that end with "\".
// These functions are pure: no files, no locks; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/KeyTree.h"

namespace ss::registry {

// The file text for the tree rooted at root; hiveName names the root key in
// the section headers ("HKEY_LOCAL_MACHINE").
std::string WriteHiveText(const TKeyNode& root, std::string_view hiveName);

// Parses file text into root (which should be empty). On failure returns
// false with the line number (from 1) and what is wrong there; root then
// holds whatever was read before the fault.
bool ReadHiveText(std::string_view text, std::string_view hiveName, TKeyNode& root, std::size_t& errorLine,
                  std::string& error);

}  // namespace ss::registry

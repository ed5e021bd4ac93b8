// Update resolution: a delta packet applied to the origin table of a
// provider's statement, all in one transaction.
//
// Each change becomes a parameterised INSERT, UPDATE or DELETE on the origin
// table. Records are found by the delta's Key fields when it marks any, else
// by every original value that is not a blob (a NULL original as IS NULL).
// An UPDATE or DELETE must touch exactly one record; a change that fails
// (database error, no record, several records) is undone alone and listed
// in the answer with its message. With MaxErrors >= 0, the first error
// beyond MaxErrors rolls the whole transaction back; otherwise the changes
// that succeeded are committed together.
//
// The delta is untrusted: it is read whole before anything runs, its field
// names must match the statement's fields, and it never contributes SQL
// text: identifiers come from the statement's own description, quoted, and
// every value is a parameter. New values of read-only fields are ignored.
//
// Threads: the thread of the connection.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/Variant.h"

namespace ss::appserver {

class TSQLConnection;

struct TUpdateOutcome {
  com::TVariant Errors;     // a data packet listing the failed changes
  std::int32_t ErrorCount = 0;
  bool RolledBack = false;
};

// Applies `delta` (the packet's bytes) for the provider `providerName` whose
// statement is `statementSql` (engine bytes). Raises EError for a delta or a
// statement that cannot be applied at all (nothing is changed then) and
// EDatabaseError when the transaction cannot be started or committed.
TUpdateOutcome ApplyDelta(TSQLConnection& connection, const std::string& statementSql, const std::string& providerName,
                          std::string_view delta, std::int32_t maxErrors);

}  // namespace ss::appserver

// socketclient's commands over the client library: servers, query, exec,
// call and set. Each returns the exit code; failures are written to `err` as
// "socketclient: <message>" (a failed call or set with the error's code in
// parentheses, a failed query or exec with the database's
// message, a server out of reach as "cannot connect to HOST:PORT: reason").
// Results go to `out`; the rows read so far and the rate go to `err` while a
// long fetch goes on, when `progress` is set (a terminal).
//
// One thread; each run makes its own connection.
#pragma once

#include <ostream>

#include "Options.h"
#include "protocol/AppServerName.h"

namespace ss::socketclient {

int RunCommand(const TOptions& options, std::ostream& out, std::ostream& err, bool progress);

// The ProgID of the application server the query and exec commands use.
using protocol::kAppServerProgId;

}  // namespace ss::socketclient

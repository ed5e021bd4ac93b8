// What the benchmarks of this folder share around their measurements: the
// command line read the same way; a scratch folder with a database server of
// the machine's installation and one sockhost in front of it, all removed
// at the end; the load average printed with the rates. Called by main's
// thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/EngineServer.h"
#include "support/RemoteSiteHost.h"

namespace ss::bench {

// Takes one "--name value" option; false when the name is unknown. May raise
// std::invalid_argument for a bad value.
using TOptionTaker = std::function<bool(const std::string& option, const std::string& value)>;

// Reads argv as "--name value" pairs, or "--help". Returns -1 to go on;
// otherwise the exit code: 0 after printing usage for --help, 2 after naming
// a bad option (and usage) on standard error.
int ReadOptions(int argc, char** argv, const char* program, const char* usage, const TOptionTaker& take);

// What a benchmark measures against, alive while its body runs.
struct TSite {
  const std::filesystem::path& Folder;  // the scratch folder
  testing::TEngineServer& Engine;       // started
  const std::string& Database;          // "site.fdb" on Engine, made by the schema's statements
  testing::TRemoteSiteHost& Host;       // started, its machine root Folder / "root"
};

// Makes the scratch folder (pattern ends in XXXXXX; under the temporary
// folder), the database and the servers, and runs body; stops and removes
// them afterwards. Returns 2 when no database server can run here (saying
// why), 1 when the set-up fails or body raises (naming the error), else 0.
int RunOverSockhost(const char* program, const char* pattern, const std::vector<std::string>& schema,
                    const std::function<void(const TSite& site)>& body);

// The load average of the last 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string LoadAverage();

}  // namespace ss::bench

// What the benchmarks of this folder share around their measurements: the
// command line read the same way, the check that a database server of the
// machine's installation can run, a scratch folder removed at the end, and
// the load average printed with the rates. Called by main's thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace ss::bench {

// Takes one "--name value" option; false when the name is unknown. May raise
// std::invalid_argument for a bad value.
using TOptionTaker = std::function<bool(const std::string& option, const std::string& value)>;

// Reads argv as "--name value" pairs, or "--help". Returns -1 to go on;
// otherwise the exit code: 0 after printing usage for --help, 2 after naming
// a bad option (and usage) on standard error.
int ReadOptions(int argc, char** argv, const char* program, const char* usage, const TOptionTaker& take);

// Runs body with a fresh scratch folder named after pattern (ending in
// XXXXXX, under the temporary folder) and removes the folder afterwards.
// Returns 2 when no database server can run here (saying why), 1 when the
// folder cannot be made or body raises (naming the error), else 0.
int RunWithDatabaseServer(const char* program, const char* pattern,
                          const std::function<void(const std::filesystem::path& folder)>& body);

// The load average of the last 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string LoadAverage();

}  // namespace ss::bench

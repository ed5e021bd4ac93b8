/*
 * Shared plumbing of the benchmarks. ReadOptions walks argv in name-value pairs and hands each
 * pair to the caller's taker. RunOverSockhost makes a scratch folder, a database and a sockhost,
 * runs the body, and removes the folder whatever happened. LoadAverage returns the first three
 * fields of /proc/loadavg.
 */
#include "BenchRun.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>


namespace ss::bench {

int ReadOptions(int argc, char** argv, const char* program, const char* usage, const TOptionTaker& take) {
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--help") {
        std::fputs(usage, stdout);
        return 0;
      }
      // An option in last place has no value, so it is an error even when its name would be
      // unknown; for example, "--seconds" alone.
      if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
      const std::string value = argv[++i];
      if (!take(option, value)) throw std::invalid_argument("unknown option " + option);
    }
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "%s: %s\n%s", program, error.what(), usage);
    return 2;
  }
  return -1;
}

int RunOverSockhost(const char* program, const char* pattern, const std::vector<std::string>& schema,
                    const std::function<void(const TSite& site)>& body) {
  // A non-empty reason means no database server can run here, and the caller gets 2 before any
  // folder is made.
  if (const std::string why = testing::TEngineServer::Unavailable(); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return 2;
  }
  std::string path = (std::filesystem::temp_directory_path() / pattern).string();
  // mkdtemp replaces the trailing XXXXXX of path in place, which is why path is a mutable string
  // and folder is taken from it afterwards.
  if (::mkdtemp(path.data()) == nullptr) {
    std::fprintf(stderr, "%s: cannot make %s: %s\n", program, path.c_str(), std::strerror(errno));
    return 1;
  }
  const std::filesystem::path folder = path;
  int code = 0;
  try {
    // engine and host live inside the try, so they go out of scope before the folder under them is
    // removed.
    testing::TEngineServer engine;
    const std::string database = engine.CreateDatabase("site.fdb", schema);
    engine.Start();
    testing::TRemoteSiteHost host(SS_SOCKHOST_PATH, folder / "root", engine, database);
    host.Start();
    body(TSite{folder, engine, database, host});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    code = 1;
  }
  // Removal errors are ignored so they cannot change the returned code.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return code;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace ss::bench

// IDatabaseServices: the database engine's own maintenance work on a whole
// database file (backup, restore, taking a database off line and back),
// carried out by the services manager of the engine inside this process.
// Each call returns only when the engine has finished the work: a failure
// the engine meets on the way (a folder it cannot write, a backup file that
// is missing or damaged) raises EDatabaseError with the engine's message.
//
// While the work runs, every line the engine reports about it goes to the
// caller's output callback, on the calling thread. An implementation is
// used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ss::appserver {

// One line of the engine's report on the work, without its line end.
using TServiceOutput = std::function<void(std::string_view line)>;

class IDatabaseServices {
 public:
  virtual ~IDatabaseServices() = default;

  // Writes a backup of database into backupFile (created or overwritten),
  // without collecting garbage on the way.
  virtual void Backup(const std::string& database, const std::string& backupFile, const TServiceOutput& output) = 0;
  // Builds database from backupFile, with a page size of 4096 bytes,
  // creating the file or replacing an existing one.
  virtual void Restore(const std::string& backupFile, const std::string& database, const TServiceOutput& output) = 0;
  // Shuts database down completely, but only when nobody is attached to it:
  // raises when an attachment remains. Nobody can attach until BringOnline.
  virtual void ShutDown(const std::string& database) = 0;
  // Brings a shut-down database back into normal use.
  virtual void BringOnline(const std::string& database) = 0;
};

}  // namespace ss::appserver

// THive: one hive file and the key tree read from it, shared by every thread
// of the process (one THive per file, alive until the process ends).
//
// Readers work on an immutable snapshot of the tree, taken without waiting
// for writers, after checking whether the file changed on disk (device,
// inode, size, modification time); if it did, the file is read again first.
// A change is made one at a time: under an exclusive flock on the lock file
// beside the hive (shared with other processes) the newest file is read, the
// change applied to that fresh tree, a new file written beside the hive
// (base::ReplaceFile: a unique name, synced, renamed over the hive; the lock
// file itself is never replaced), and the result published as the next
// snapshot. Each new file gets a modification time later than the one it
// replaces, so a reader never takes a new hive for an old one whose inode
// came back.
//
// Every snapshot published gets a generation number, unique in the process
// across all hives, so a cache of what was read from a hive holds while
// Generation() returns the number it was filled under.
//
// A thread may pin the hive (THiveReadScope): until the scope ends, its reads
// use the snapshot taken when the scope began, without looking at the file
// again, and its own changes move the pin to the changed tree.
//
// A file that cannot be read or parsed gives an empty tree and Error()
// naming the file and line; changes are refused with ERROR_BADDB until the
// file is mended, so the bad file is never overwritten.
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "platform/registry/KeyTree.h"

namespace ss::registry {

class THive {
 public:
  // Longest wait for another process's change to finish.
  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  THive(std::string name, std::string filePath);
  THive(const THive&) = delete;
  THive& operator=(const THive&) = delete;

  const std::string& Name() const { return FName; }
  const std::string& FilePath() const { return FFilePath; }

  // Runs reader over the current tree and returns its result.
  LONG Read(const std::function<LONG(const TKeyNode& root)>& reader);
  // Runs changer over the newest tree and, when it returns ERROR_SUCCESS,
  // stores the result. A changer that fails must leave the tree untouched.
  LONG Change(const std::function<LONG(TKeyNode& root)>& changer);
  // Why the file could not be read on the last look; "" when it was fine.
  std::string Error();
  // The generation of the current tree, after the same look at the file as
  // Read makes (none while this thread pins the hive). Never 0.
  std::uint64_t Generation();

 private:
  struct TFileIdentity {
    bool Known = false;   // false: the file must be read again
    bool Exists = false;  // false: no file, an empty hive
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t ModifiedNs = 0;
  };
  struct TSnapshot {
    std::shared_ptr<TKeyNode> Root;  // never changed once published
    TFileIdentity Identity;
    std::string Error;
    std::uint64_t Generation = 0;  // set when published
  };
  friend class THiveReadScope;

  std::shared_ptr<const TSnapshot> Current() const;
  // The snapshot a read of this thread works on: the pinned one, or the
  // current one once the file has been checked (and read again if changed).
  std::shared_ptr<const TSnapshot> Fresh();
  // Numbers snapshot and makes it current (and this thread's pin, if any).
  void Publish(const std::shared_ptr<TSnapshot>& snapshot);
  bool ChangedOnDisk(const TFileIdentity& identity) const;
  // Reads the file into a new snapshot (not yet published).
  std::shared_ptr<TSnapshot> Load(const std::string& previousError) const;
  // Writes root as the new file; returns its identity through identity.
  LONG Save(const TKeyNode& root, const TFileIdentity& replaced, TFileIdentity& identity) const;

  const std::string FName;
  const std::string FFilePath;
  const std::string FLockPath;

  std::mutex FChangeMutex;  // one load or change at a time in this process
  mutable std::mutex FSnapshotMutex;
  std::shared_ptr<const TSnapshot> FSnapshot;  // guarded by FSnapshotMutex
};

// Pins a hive for reads of the calling thread for the scope's life (see
// THive). Scopes may nest and may pin different hives; a nested scope of an
// already pinned hive keeps the outer pin. Belongs to the thread that made it.
class THiveReadScope {
 public:
  explicit THiveReadScope(THive* hive);  // null: pins nothing
  ~THiveReadScope();
  THiveReadScope(const THiveReadScope&) = delete;
  THiveReadScope& operator=(const THiveReadScope&) = delete;

 private:
  THive* FHive = nullptr;  // null when an outer scope holds the pin
};

// The hive behind a predefined root (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT)
// under the machine root in $SOCKETSERVER_SYSROOT; null for any other value.
THive* HiveOf(HKEY root);
// var/lib/socketserver/registry/<hive>.reg under the machine root.
std::string HivePathOf(HKEY root);

}  // namespace ss::registry

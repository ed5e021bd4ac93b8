/*
 * Implements THive's snapshot scheme. Fresh is the read path: it returns this thread's pinned
 * snapshot if one exists, otherwise the current one, loading the file again under FChangeMutex
 * when its stat identity differs. Change is the write path: it takes FChangeMutex and then the
 * flock shared across processes, loads the newest file, applies the changer, saves through
 * ReplaceFile and publishes. Publish is the only place a snapshot gets its generation and becomes
 * current, and it also moves the calling thread's pin. FSnapshotMutex guards only the pointer
 * swap, so readers never wait for a load or a save.
 */
#include "platform/registry/Hive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/ErrnoCode.h"
#include "platform/base/Fd.h"
#include "platform/base/ReplaceFile.h"
#include "platform/base/Strings.h"
#include "platform/registry/HiveFile.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::registry {
namespace {

using base::FolderOf;
using base::TFd;

constexpr const char* kHiveFolder = "registry";  // in the state folder
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

// ERROR_CANTWRITE is passed to base::SystemCodeOfErrno as its fallback code.
LONG CodeOfErrno(int error) { return static_cast<LONG>(base::SystemCodeOfErrno(error, ERROR_CANTWRITE)); }

// Gives nanoseconds since the epoch, e.g. 5 s and 7 ns gives 5000000007; the whole value is
// compared, so two changes within one second still differ.
std::int64_t ModifiedNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The exclusive flock on the lock file, held for one change.
class TFileLock {
 public:
  // Opens the lock file, creating it if needed, and tries a non-blocking exclusive flock, sleeping
  // 1, 2, 4, 8, 16 and then 20 ms between tries until the timeout passes. EWOULDBLOCK and EINTR
  // lead to another try; any other flock error, or reaching the deadline, gives ERROR_LOCK_FAILED.
  // The lock is held until this object is destroyed, because closing FFd releases it.
  LONG Acquire(const std::string& path, std::chrono::milliseconds timeout) {
    FFd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
    if (!FFd) return CodeOfErrno(errno);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(FFd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return ERROR_LOCK_FAILED;
      if (std::chrono::steady_clock::now() >= deadline) return ERROR_LOCK_FAILED;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return ERROR_SUCCESS;
  }

 private:
  base::TFd FFd;  // closing it releases the flock
};

// Generation numbers, shared by every hive of the process.
std::atomic<std::uint64_t> gNextGeneration{1};

// The hives this thread pins, with their snapshots. A thread pins at most a
// few hives at once (one per predefined root).
struct TThreadPins {
  // A thread that would need more pins than this reads unpinned instead (see THiveReadScope).
  static constexpr std::size_t kMaxPins = 4;
  struct TPin {
    const THive* Hive = nullptr;
    // Stored type-erased because TSnapshot is private to THive; Fresh casts it back.
    std::shared_ptr<const void> Snapshot;  // a THive::TSnapshot
  };
  TPin Pins[kMaxPins];

  // Linear search; Find(nullptr) returns the first free slot, which THiveReadScope uses to claim
  // one.
  TPin* Find(const THive* hive) {
    for (TPin& pin : Pins) {
      if (pin.Hive == hive) return &pin;
    }
    return nullptr;
  }
};
// Each thread has its own pins, so they need no lock and one thread's pin never affects another
// thread's reads.
thread_local TThreadPins tPins;

}  // namespace

// Starts with an empty, unpublished tree whose Identity.Known is false, so the first Fresh always
// loads the file and publishes the result; that is why Generation never returns this snapshot's 0.
THive::THive(std::string name, std::string filePath)
    : FName(std::move(name)),
      FFilePath(std::move(filePath)),
      FLockPath(FFilePath + ".lock"),
      FSnapshot(std::make_shared<const TSnapshot>(TSnapshot{std::make_shared<TKeyNode>(FName), {}, {}})) {}

// Copies the shared pointer under the mutex, so the caller's snapshot stays alive even if another
// thread publishes in the meantime.
std::shared_ptr<const THive::TSnapshot> THive::Current() const {
  std::lock_guard lock(FSnapshotMutex);
  return FSnapshot;
}

void THive::Publish(const std::shared_ptr<TSnapshot>& snapshot) {
  // The counter starts at 1, so no published snapshot has generation 0; a relaxed fetch_add is
  // enough to hand out distinct numbers.
  snapshot->Generation = gNextGeneration.fetch_add(1, std::memory_order_relaxed);
  // The calling thread's own pin moves to the new tree, so a pinned thread sees its own changes.
  if (TThreadPins::TPin* pin = tPins.Find(this)) pin->Snapshot = snapshot;
  std::lock_guard lock(FSnapshotMutex);
  FSnapshot = snapshot;
}

std::shared_ptr<const THive::TSnapshot> THive::Fresh() {
  if (const TThreadPins::TPin* pin = tPins.Find(this))
    return std::static_pointer_cast<const TSnapshot>(pin->Snapshot);
  std::shared_ptr<const TSnapshot> snapshot = Current();
  // Double-checked: the stat test runs without the lock, and only when it reports a change is
  // FChangeMutex taken and the test repeated. Several readers that notice the same change
  // therefore load the file only once.
  if (ChangedOnDisk(snapshot->Identity)) {
    std::lock_guard lock(FChangeMutex);
    snapshot = Current();
    if (ChangedOnDisk(snapshot->Identity)) {
      // The previous error is passed along so that an unchanged parse error is not printed to
      // stderr again.
      std::shared_ptr<TSnapshot> loaded = Load(snapshot->Error);
      Publish(loaded);
      snapshot = std::move(loaded);
    }
  }
  return snapshot;
}

// True when the file must be read again: the identity is unknown; stat fails with anything but
// ENOENT; the file vanished or appeared since it was read; or its device, inode, size or
// nanosecond modification time differs. A file that is still missing (ENOENT with Exists false)
// counts as unchanged.
bool THive::ChangedOnDisk(const TFileIdentity& identity) const {
  if (!identity.Known) return true;
  struct stat info;
  if (::stat(FFilePath.c_str(), &info) != 0) return errno != ENOENT || identity.Exists;
  return !identity.Exists || identity.Device != info.st_dev || identity.Inode != info.st_ino ||
         identity.Size != info.st_size || identity.ModifiedNs != ModifiedNs(info);
}

std::shared_ptr<THive::TSnapshot> THive::Load(const std::string& previousError) const {
  auto snapshot = std::make_shared<TSnapshot>(TSnapshot{std::make_shared<TKeyNode>(FName), {}, {}});
  TFd fd(::open(FFilePath.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file is a valid empty hive: Known is true, Exists is false, and there is no error.
  if (fd.Get() < 0 && errno == ENOENT) {
    snapshot->Identity.Known = true;
    return snapshot;
  }
  std::string text;
  struct stat info;
  // fd.Get() < 0 here means open failed with something other than ENOENT, and errno still holds
  // that failure.
  if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
    snapshot->Error = FFilePath + ": " + std::strerror(errno);
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        snapshot->Error = FFilePath + ": " + std::strerror(errno);
        break;
      }
      if (count == 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    // The identity comes from the fstat taken before the read, so a file replaced or rewritten
    // after that fstat will not match it, and the next Fresh reads the file again.
    snapshot->Identity = TFileIdentity{true, true, info.st_dev, info.st_ino, info.st_size, ModifiedNs(info)};
  }
  if (snapshot->Error.empty()) {
    std::size_t line = 0;
    std::string error;
    if (!ReadHiveText(text, FName, *snapshot->Root, line, error))
      snapshot->Error = FFilePath + ":" + std::to_string(line) + ": " + error;
  }
  // A parse may have added keys before it failed, so the root is replaced. The message is printed
  // only when it differs from previousError, so each new fault is reported once, not on every
  // reload.
  if (!snapshot->Error.empty()) {
    snapshot->Root = std::make_shared<TKeyNode>(FName);  // reads see no keys
    if (snapshot->Error != previousError)
      std::fprintf(stderr, "socketserver: registry hive unreadable: %s\n", snapshot->Error.c_str());
  }
  return snapshot;
}

LONG THive::Save(const TKeyNode& root, const TFileIdentity& replaced, TFileIdentity& identity) const {
  // The new file gets a modification time strictly after the replaced
  // file's, so other processes see the change even where the clock is
  // coarse; its identity is read before the rename makes it the hive.
  struct stat info;
  // Runs on the new file's descriptor inside base::ReplaceFile. The stamp is the current time, or
  // the replaced file's time plus 1 ns when the clock has not moved past it: replaced at 100 and
  // now at 100 gives 101. It also fills info, which is read back below as the new identity.
  const auto stampAndIdentify = [&replaced, &info](int fd) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t stamp = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (replaced.Exists && stamp <= replaced.ModifiedNs) stamp = replaced.ModifiedNs + 1;
    const struct timespec times[2] = {{0, UTIME_NOW}, {stamp / 1000000000, stamp % 1000000000}};
    return ::futimens(fd, times) == 0 && ::fstat(fd, &info) == 0;
  };
  if (!base::ReplaceFile(FFilePath, WriteHiveText(root, FName), kFileMode, stampAndIdentify))
    return CodeOfErrno(errno);
  identity = TFileIdentity{true, true, info.st_dev, info.st_ino, info.st_size, ModifiedNs(info)};
  // Syncing the folder makes the rename itself durable; a folder that cannot be opened is skipped
  // without failing the save.
  TFd folder(::open(FolderOf(FFilePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) ::fsync(folder.Get());
  return ERROR_SUCCESS;
}

LONG THive::Read(const std::function<LONG(const TKeyNode& root)>& reader) {
  // The local shared_ptr keeps the tree alive while reader runs, even if another thread publishes
  // a new snapshot.
  const std::shared_ptr<const TSnapshot> snapshot = Fresh();
  return reader(*snapshot->Root);
}

std::uint64_t THive::Generation() { return Fresh()->Generation; }

LONG THive::Change(const std::function<LONG(TKeyNode& root)>& changer) {
  // FChangeMutex is taken before the flock, so threads of this process queue here instead of
  // retrying flock against each other.
  std::lock_guard lock(FChangeMutex);
  // The folder must exist before the lock file can be created inside it.
  if (!sys::MakeFolders(FolderOf(FFilePath), kFolderMode)) return CodeOfErrno(errno);
  TFileLock fileLock;
  if (const LONG rc = fileLock.Acquire(FLockPath, kLockTimeout); rc != ERROR_SUCCESS) return rc;
  // Always the newest file: another process may have changed it. The fresh
  // tree is this change's own until it is published.
  std::shared_ptr<TSnapshot> loaded = Load(Current()->Error);
  // The failed load is still published so readers see its error and its empty tree; nothing is
  // written, so the bad file stays as it is until mended.
  if (!loaded->Error.empty()) {
    Publish(loaded);
    return ERROR_BADDB;
  }
  // A failed changer's tree is published anyway: it is the newest load, and the changer must have
  // left it untouched.
  if (const LONG rc = changer(*loaded->Root); rc != ERROR_SUCCESS) {
    Publish(loaded);
    return rc;
  }
  TFileIdentity identity;
  if (const LONG rc = Save(*loaded->Root, loaded->Identity, identity); rc != ERROR_SUCCESS) {
    // The disk keeps the loaded file; the next reader reads it again.
    loaded->Identity.Known = false;
    Publish(loaded);
    return rc;
  }
  // The snapshot takes the saved file's identity, so the next Fresh does not read back what this
  // process has just written.
  loaded->Identity = identity;
  Publish(loaded);
  return ERROR_SUCCESS;
}

std::string THive::Error() { return Fresh()->Error; }

// Pins only when this thread does not already pin the hive and a slot is free. Otherwise FHive
// stays null and the destructor leaves the pins alone, which is how a nested scope keeps the outer
// pin.
THiveReadScope::THiveReadScope(THive* hive) {
  if (hive == nullptr || tPins.Find(hive) != nullptr) return;
  TThreadPins::TPin* free = tPins.Find(nullptr);
  if (free == nullptr) return;  // more hives than a thread pins: reads stay unpinned
  // Fresh is called before the slot is claimed; a slot already naming this hive would make Fresh
  // return its still-empty snapshot instead of checking the file.
  std::shared_ptr<const void> snapshot = hive->Fresh();
  free->Hive = hive;
  free->Snapshot = std::move(snapshot);
  FHive = hive;
}

THiveReadScope::~THiveReadScope() {
  if (FHive == nullptr) return;
  // Resetting the slot frees it for a later scope and drops this thread's reference to the
  // snapshot.
  if (TThreadPins::TPin* pin = tPins.Find(FHive)) *pin = TThreadPins::TPin{};
}

// Only the two predefined roots have hive files; any other root gives an empty path, which HiveOf
// turns into null.
std::string HivePathOf(HKEY root) {
  const char* name;
  if (root == HKEY_LOCAL_MACHINE) name = "HKEY_LOCAL_MACHINE";
  else if (root == HKEY_CLASSES_ROOT) name = "HKEY_CLASSES_ROOT";
  else return {};
  return sys::StateFolder() + "/" + kHiveFolder + "/" + name + ".reg";
}

THive* HiveOf(HKEY root) {
  const std::string path = HivePathOf(root);
  if (path.empty()) return nullptr;
  // The map is keyed by path, so each file has exactly one THive with one FChangeMutex and one
  // current snapshot. It keeps every THive until the process ends, so the returned pointers stay
  // valid.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<THive>> hives;  // one per file, kept to the end
  std::lock_guard lock(mutex);
  auto& hive = hives[path];
  if (!hive) hive = std::make_unique<THive>(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CLASSES_ROOT", path);
  return hive.get();
}

}  // namespace ss::registry

// Named mutexes, the user name, registered window messages and the
// detached standard input of a serving process.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempSysRoot.h"
#include "platform/sys/NamedMutex.h"
#include "platform/sys/ServerProcess.h"
#include "platform/sys/UserName.h"
#include "platform/sys/WindowMessages.h"

namespace ss::sys::test {
namespace {

// Each case gets its own temporary system root, so lock files land under it and not under the real
// run folder.
class NamedMutexTest : public ::testing::Test {
 protected:
  ss::testing::TTempSysRoot FRoot;
};

TEST_F(NamedMutexTest, ASecondHolderSeesTheFirstUntilItLetsGo) {
  TMutexHandle first = CreateMutex("MERIVANT");
  ASSERT_EQ(first.LastError, ERROR_SUCCESS);
  EXPECT_EQ(MutexLockPath("MERIVANT"), (FRoot.Path() / "run/socketserver/MERIVANT.lock").string());

  TMutexHandle second = CreateMutex("MERIVANT");
  // A second create of a held name reports ERROR_ALREADY_EXISTS and gets no descriptor (-1), so it
  // holds nothing.
  EXPECT_EQ(second.LastError, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(second.Fd, -1);
  EXPECT_EQ(CreateMutex("OTHER").LastError, ERROR_SUCCESS) << "names are apart";

  CloseHandle(first);
  TMutexHandle third = CreateMutex("MERIVANT");
  EXPECT_EQ(third.LastError, ERROR_SUCCESS) << "a stale lock file blocks nobody";
  CloseHandle(third);
}

TEST_F(NamedMutexTest, AnotherProcessSeesTheMutexAndItsEndReleasesIt) {
  // Two pipes order the steps: the child writes to ready once it has tried the mutex, then waits
  // on done before it exits.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    TMutexHandle held = CreateMutex("MERIVANT");
    char c = held.LastError == ERROR_SUCCESS ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);  // the lock goes with the process
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(CreateMutex("MERIVANT").LastError, ERROR_ALREADY_EXISTS);
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  ::waitpid(child, nullptr, 0);
  // waitpid makes sure the child has ended before the mutex is tried again, so success here shows
  // that its end released the mutex.
  TMutexHandle mine = CreateMutex("MERIVANT");
  EXPECT_EQ(mine.LastError, ERROR_SUCCESS);
  CloseHandle(mine);
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(NamedMutexTest, NamesThatAreNoFileNamesAreRefused) {
  // Empty, slashed and dot names give ERROR_INVALID_NAME instead of a lock.
  for (const char* name : {"", "a/b", "..", "."}) EXPECT_EQ(CreateMutex(name).LastError, ERROR_INVALID_NAME) << name;
}

TEST(UserNameTest, RootIsTheLocalSystemAccount) {
  const std::string name = GetUserName();
  // Under effective user 0 the name is SYSTEM; any other user gets a non-empty name other than
  // SYSTEM.
  if (::geteuid() == 0) {
    EXPECT_EQ(name, "SYSTEM");
  } else {
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "SYSTEM");
  }
}

TEST(WindowMessagesTest, OneNumberPerNameWithoutRegardToCase) {
  const std::uint32_t taskbar = RegisterWindowMessage("TaskbarCreated");
  // Registered numbers are 0xC100 or above, a name matches regardless of case, and the empty name
  // gets 0.
  EXPECT_GE(taskbar, 0xC100u);
  EXPECT_EQ(RegisterWindowMessage("TASKBARCREATED"), taskbar);
  EXPECT_NE(RegisterWindowMessage("SomethingElse"), taskbar);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(StandardInputTest, DetachedInputIsDevNullWhateverItWasBefore) {
  // Standard input on the read end of a pipe whose writer stays open: a
  // reader would wait for ever.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Standard input is saved with dup so that it can be put back before any assertion can return
  // early.
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(pipeEnds[0], STDIN_FILENO);
  DetachStandardInput();
  struct stat input {}, null {};
  // Both stats run before standard input is restored, so input describes what DetachStandardInput
  // left there.
  const bool read = ::fstat(STDIN_FILENO, &input) == 0 && ::stat("/dev/null", &null) == 0;
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ASSERT_TRUE(read);
  EXPECT_TRUE(S_ISCHR(input.st_mode));
  // A character device with /dev/null's device number is the null device itself.
  EXPECT_EQ(input.st_rdev, null.st_rdev);
}

TEST(CoreDumpTest, AServiceProcessWritesNoCoreAndIsNotDumpable) {
  // In a child, since the change is for the rest of the process's life.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KeepOutOfCoreDumps();
    rlimit core{};
    // Both the soft and the hard core limit must be 0, and PR_GET_DUMPABLE must read 0; the exit
    // code carries the result to the parent.
    const bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    ::_exit(noCore && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal, not exiting, fails here and not on the exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ss::sys::test

/*
 * Checks the string helpers `Trim`, `FolderOf` and `PathIn` against tables of cases, then the
 * ownership rules of `TFd` and `TScopeGuard`. A `TFd`'s ownership is observed through a pipe. The
 * test gives the pipe's write end to a `TFd` and asks whether the read end has reached end of
 * stream, which happens exactly when that write end has been closed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/base/Fd.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/Strings.h"

namespace ss::base {
namespace {

// Only blanks and carriage returns at the end are removed. At the start, a carriage return stays,
// and blanks inside the text stay.
TEST(Strings, TrimDropsBlanksAndTheCarriageReturnOfALine) {
  const struct {
    const char* Text;
    const char* Trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"key", "key"},
      {" \tkey = value\t ", "key = value"},
      {"value\r", "value"},
      {"value \r\t\r", "value"},
      {"\rvalue", "\rvalue"},  // a carriage return leading the text is content
      {"a  b", "a  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.Text), c.Trimmed) << '"' << c.Text << '"';
}

// A bare name has "." as its folder, a name right under the root has "/", and a trailing separator
// is dropped before nothing else is taken.
TEST(Strings, FolderOfNamesTheFolderWithoutItsSeparator) {
  const struct {
    const char* Path;
    const char* Folder;
  } cases[] = {
      {"/opt/socketserver/bin/sockhost", "/opt/socketserver/bin"},
      {"/sockhost", "/"},
      {"sockhost", "."},
      {"data/rivoredaz.fdb", "data"},
      {"/var/lib/", "/var/lib"},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderOf(c.Path), c.Folder) << c.Path;
}

// An empty folder yields the name alone, and a folder already ending in "/" gets no second
// separator.
TEST(Strings, PathInPutsOneSeparatorBetweenFolderAndName) {
  const struct {
    const char* Folder;
    const char* Name;
    const char* Path;
  } cases[] = {
      {"/srv/backup", "240315.gbk", "/srv/backup/240315.gbk"},
      {"/srv/backup/", "240315.gbk", "/srv/backup/240315.gbk"},
      {"/", "240315.gbk", "/240315.gbk"},
      {"data", "backup", "data/backup"},
      {"", "serverSet.ini", "serverSet.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathIn(c.Folder, c.Name), c.Path) << c.Folder << " + " << c.Name;
}

// A pipe whose write end the test hands to a TFd: the read end sees the end
// of the stream exactly when the write end has been closed.
class TPipe {
 public:
  TPipe() {
    int ends[2];
    // O_NONBLOCK makes a read on the empty pipe fail at once while the write end is open, instead
    // of blocking, so only a closed write end gives 0.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    FRead.Reset(ends[0]);
    // The write end is held as a plain number and is not closed by `TPipe`. The `TFd` a test
    // builds from it is what closes it.
    FWrite = ends[1];
  }
  int WriteEnd() const { return FWrite; }
  // True once every copy of the write end is closed.
  bool WriteEndClosed() const {
    char byte;
    return ::read(FRead.Get(), &byte, 1) == 0;
  }

 private:
  TFd FRead;
  int FWrite = -1;
};

TEST(Fd, ClosesWhatItOwnsWhenItGoes) {
  TPipe pipe;
  {
    const TFd fd(pipe.WriteEnd());
    EXPECT_TRUE(fd.Valid());
    EXPECT_FALSE(pipe.WriteEndClosed());
  }
  EXPECT_TRUE(pipe.WriteEndClosed());
}

TEST(Fd, ReleaseHandsTheDescriptorOverOpen) {
  TPipe pipe;
  int released = -1;
  {
    TFd fd(pipe.WriteEnd());
    // `Release` returns the same descriptor, leaves the `TFd` invalid, and does not close the
    // descriptor. The test closes it itself after the block.
    released = fd.Release();
    EXPECT_FALSE(fd.Valid());
  }
  EXPECT_EQ(released, pipe.WriteEnd());
  EXPECT_FALSE(pipe.WriteEndClosed());
  EXPECT_EQ(::close(released), 0);
  EXPECT_TRUE(pipe.WriteEndClosed());
}

TEST(Fd, MoveCarriesOwnershipAndAssignmentClosesTheOldDescriptor) {
  TPipe first;
  TPipe second;
  TFd a(first.WriteEnd());
  TFd b(std::move(a));
  EXPECT_FALSE(a.Valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_FALSE(first.WriteEndClosed());
  // Move assignment closes the descriptor `b` held before, the first pipe's write end, and takes
  // over the second.
  b = TFd(second.WriteEnd());
  EXPECT_TRUE(first.WriteEndClosed());
  EXPECT_FALSE(second.WriteEndClosed());
  b.Reset();
  EXPECT_TRUE(second.WriteEndClosed());
  EXPECT_FALSE(TFd().Valid());
}

TEST(ScopeGuard, RunsItsStepOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  { const TScopeGuard guard([&runs] { ++runs; }); }
  EXPECT_EQ(runs, 1);
  try {
    const TScopeGuard guard([&runs] { ++runs; });
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
  {
    TScopeGuard guard([&runs] { ++runs; });
    // After `Dismiss`, leaving the scope runs nothing, so the count stays at 2.
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace ss::base

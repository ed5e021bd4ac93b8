/*
 * Checks ReplaceFile, which writes a whole file with a given mode and can run a prepare callback
 * on the new file's descriptor before that file takes the old one's place. The fixture gives each
 * test a fresh folder from TTempSysRoot and a fixed target path inside it. It also has helpers
 * that list the folder and read the target back, and the listing shows that no side file is left
 * behind after either success or failure.
 */
#include "platform/base/ReplaceFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempSysRoot.h"

namespace ss::base {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Lists the bare file names in the test folder; tests compare it with a one-name vector, so any
  // leftover file beside the target fails them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FFolder.Path())) names.push_back(entry.path().filename());
    return names;
  }
  std::string Read() const { return testing::TTempSysRoot::ReadFile(FFile); }

  testing::TTempSysRoot FFolder;
  // Declared after FFolder so the folder exists when this path is built, since members initialise
  // in declaration order.
  const std::string FFile = (FFolder.Path() / "settings.ini").string();
};

TEST_F(ReplaceFileTest, ReplacesTheWholeFileWithItsModeAndLeavesNothingBeside) {
  ASSERT_TRUE(ReplaceFile(FFile, "old text, rather longer than the new\n", 0644));
  // The second, shorter write must drop the old tail entirely and take mode 0600 instead of
  // keeping 0644.
  ASSERT_TRUE(ReplaceFile(FFile, "new\n", 0600));
  EXPECT_EQ(Read(), "new\n");
  struct stat info;
  ASSERT_EQ(::stat(FFile.c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"});
}

TEST_F(ReplaceFileTest, PrepareSeesTheNewFileWrittenWhileTheOldIsStillInPlace) {
  ASSERT_TRUE(ReplaceFile(FFile, "old\n", 0644));
  off_t preparedSize = -1;
  std::string seenThen;
  ASSERT_TRUE(ReplaceFile(FFile, "the new text\n", 0644, [&](int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    preparedSize = info.st_size;
    seenThen = Read();
    return true;
  }));
  // The descriptor already holds the 13 bytes of the new text, while Read goes through the path
  // and so still sees the old content.
  EXPECT_EQ(preparedSize, 13);
  EXPECT_EQ(seenThen, "old\n");
  EXPECT_EQ(Read(), "the new text\n");
}

TEST_F(ReplaceFileTest, AFailedPrepareKeepsTheOldFileAndItsError) {
  ASSERT_TRUE(ReplaceFile(FFile, "old\n", 0644));
  errno = 0;
  // A prepare that returns false must fail the whole call and leave errno as the callback set it.
  EXPECT_FALSE(ReplaceFile(FFile, "new\n", 0644, [](int) {
    errno = EROFS;
    return false;
  }));
  EXPECT_EQ(errno, EROFS);
  EXPECT_FALSE(ReplaceFile(FFile, "new\n", 0644, [](int) { return false; })) << "no errno set: still a failure";
  EXPECT_EQ(Read(), "old\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"}) << "the new file is removed";
}

}  // namespace
}  // namespace ss::base

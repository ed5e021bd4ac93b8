// The key file: a regular file its owner alone may use, holding 64
// hexadecimal digits; everything else is refused with the file's name and
// what is wrong, never with key material.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "intercept/secure/SecretKey.h"
#include "platform/base/Errors.h"
#include "appserver/TempFolder.h"

namespace ss::intercept {
namespace {

// Sixty-four hex digits, lower case in the first half and upper case in the second, so acceptance
// shows both cases are read. The bad contents below are built from it: substr(2) leaves 62 digits
// and appending "00" gives 66.
constexpr const char* kKeyText = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

class SecretKeyTest : public ::testing::Test {
 protected:
  // Removes any earlier file first, because a previous case may have left it at 0400, and
  // reopening that for writing would fail for a non-root user. The mode is set after writing,
  // since the stream creates the file with the default mode.
  std::string Write(const std::string& content, mode_t mode) {
    const std::string path = FFolder.Path() + "/key";
    std::filesystem::remove(path);
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Returns the EError message, or "accepted" when the load succeeds; any other exception escapes
  // and fails the test.
  static std::string Refusal(const std::string& path) {
    try {
      LoadKeyFile(path);
    } catch (const EError& error) {
      return error.what();
    }
    return "accepted";
  }

  appserver::testing::TTempFolder FFolder;
};

TEST_F(SecretKeyTest, AcceptsTheOwnersHexKey) {
  // Leading blanks, a trailing newline and a CRLF ending are all tolerated, and so are owner
  // read-write and owner read-only modes.
  for (const std::string& content : {std::string(kKeyText), std::string(kKeyText) + "\n", "  " + std::string(kKeyText) + " \r\n"}) {
    for (mode_t mode : {0600, 0400}) {
      const TSecretKey key = LoadKeyFile(Write(content, mode));
      // Two digits make one byte, in order: "00" gives byte 0, "11" gives byte 1 and the final
      // "FF" gives byte 31, so the 64 digits give 32 bytes.
      EXPECT_EQ(key.Data()[0], 0x00);
      EXPECT_EQ(key.Data()[1], 0x11);
      EXPECT_EQ(key.Data()[31], 0xFF);
    }
  }
}

TEST_F(SecretKeyTest, RefusesWhatIsNoPrivateKey) {
  struct TCase {
    const char* Name;
    std::string Content;
    mode_t Mode;
    const char* Message;
  } cases[] = {
      {"group may read", kKeyText, 0640, "may be used by others (mode 0640)"},
      {"others may read", kKeyText, 0604, "may be used by others (mode 0604)"},
      {"group may write", kKeyText, 0620, "may be used by others"},
      {"too short", std::string(kKeyText).substr(2), 0600, "64 hexadecimal digits expected"},
      {"too long", std::string(kKeyText) + "00", 0600, "64 hexadecimal digits expected"},
      {"not hex", std::string(kKeyText).replace(10, 1, "g"), 0600, "64 hexadecimal digits expected"},
      {"blank inside", std::string(kKeyText).replace(10, 1, " "), 0600, "64 hexadecimal digits expected"},
      {"empty", "", 0600, "64 hexadecimal digits expected"},
      {"all zeros", std::string(64, '0'), 0600, "a key of zeros"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(c.Content, c.Mode);
    const std::string message = Refusal(path);
    // Every refusal names the file it read, followed by a space and then what is wrong.
    EXPECT_NE(message.find("The key file " + path + " "), std::string::npos) << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    // Every bad content except "empty" and "all zeros" contains these digits, so this catches a
    // message that echoes the file's text.
    EXPECT_EQ(message.find("00112233"), std::string::npos) << "no key material in messages";
  }
  // A missing file reports the system's error text, and a directory is refused as not regular.
  EXPECT_NE(Refusal(FFolder.Path() + "/missing").find("cannot be opened: No such file or directory"), std::string::npos);
  EXPECT_NE(Refusal(FFolder.Path()).find("is not a regular file"), std::string::npos);
}

TEST_F(SecretKeyTest, RefusesAKeyFileOfAnotherUser) {
  const std::string path = Write(kKeyText, 0600);
  // Another user (nobody) could have written the key an attacker knows.
  if (::chown(path.c_str(), 65534, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot give a file to another user here";
  const std::string message = Refusal(path);
  // The mode here is 0600, so the refusal comes from the owner check alone, and the message names
  // the owning uid.
  EXPECT_NE(message.find("The key file " + path + " belongs to user 65534, neither this process's user"),
            std::string::npos)
      << message;
  // Root's file is taken by any user; the process's own file too.
  ASSERT_EQ(::chown(path.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  // Once the file is given back to the effective user, the same file at 0600 loads.
  EXPECT_EQ(Refusal(path), "accepted");
}

}  // namespace
}  // namespace ss::intercept

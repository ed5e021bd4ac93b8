// The backup settings file's behaviour through TIniFile, on real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/Errors.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/text/Text.h"

namespace ss::ini {
namespace {

const std::string kBackup = "\xb1\xb8\xb7\xdd";  // "备份" in code page 936
const std::string kPath = "\xc2\xb7\xbe\xb6";    // "路径"

// Each test gets a new folder from mkdtemp, holding a serverSet.ini that doesn't exist until
// written. The destructor deletes the whole folder.
class IniFileTest : public ::testing::Test {
 protected:
  IniFileTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ss-ini-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    FIni = std::make_unique<TIniFile>((FFolder / "serverSet.ini").string());
  }
  ~IniFileTest() override {
    std::error_code ignored;
    // Uses the error_code overload so that cleanup can't throw from a destructor.
    std::filesystem::remove_all(FFolder, ignored);
  }
  std::string FileBytes() const {
    std::ifstream in(FIni->FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void PutFile(const std::string& bytes) const { std::ofstream(FIni->FileName(), std::ios::binary) << bytes; }
  // Any write through ini must throw EError whose message is "Unable to write to " plus the file
  // name.
  void ExpectWriteRefused(const TIniFile& ini) const {
    try {
      ini.WriteString(kBackup, "h", "18");
      FAIL() << "no error";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini.FileName());
    }
  }

  std::filesystem::path FFolder;
  std::unique_ptr<TIniFile> FIni;
};

TEST_F(IniFileTest, MissingFileGivesEmptyValues) {
  EXPECT_EQ(FIni->ReadString(kBackup, "h", ""), "");
  EXPECT_EQ(FIni->ReadString(kBackup, "m", ""), "");
  EXPECT_EQ(FIni->ReadString(kBackup, kPath, ""), "");
  EXPECT_EQ(FIni->ReadString(kBackup, "h", "18  "), "18") << "a default loses its trailing blanks";
  EXPECT_FALSE(std::filesystem::exists(FIni->FileName())) << "reading never creates the file";
}

TEST_F(IniFileTest, FirstWriteCreatesTheFileWithTheCodePageBytes) {
  FIni->WriteString(kBackup, kPath, "D:\\backup\\");
  // A new file gets CRLF line ends: the header line, then key=value. Names and values are written
  // as the given bytes.
  EXPECT_EQ(FileBytes(), "[\xb1\xb8\xb7\xdd]\r\n\xc2\xb7\xbe\xb6=D:\\backup\\\r\n");
  EXPECT_EQ(FIni->ReadString(kBackup, kPath, ""), "D:\\backup\\") << "the trailing separator stays";
  EXPECT_EQ(text::AnsiToUtf8(FileBytes().substr(1, 4)), "备份");
}

TEST_F(IniFileTest, AnHourWithATrailingBlankIsStoredWithItAndReadWithout) {
  FIni->WriteString(kBackup, "h", "18 ");
  FIni->WriteString(kBackup, "m", "10");
  // The stored line keeps the trailing blank; only reading trims it.
  EXPECT_NE(FileBytes().find("\r\nh=18 \r\n"), std::string::npos);
  EXPECT_EQ(FIni->ReadString(kBackup, "h", ""), "18");
  // Keys match without regard to case.
  EXPECT_EQ(FIni->ReadString(kBackup, "H", ""), "18");
  EXPECT_EQ(FIni->ReadString(kBackup, "m", ""), "10");
}

TEST_F(IniFileTest, TheSwitchIsRewrittenInPlace) {
  FIni->WriteString(kBackup, kPath, "/srv/bak");
  FIni->WriteString(kBackup, "auto", "1");
  FIni->WriteString(kBackup, "auto", "0");
  // The second write for "auto" changes its line and adds no second line.
  EXPECT_EQ(FileBytes(), "[" + kBackup + "]\r\n" + kPath + "=/srv/bak\r\nauto=0\r\n");
}

TEST_F(IniFileTest, AWriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
  // An installed program's folder links the file into the state folder.
  std::filesystem::create_directories(FFolder / "state");
  // The link target is relative, so it resolves inside FFolder.
  std::filesystem::create_symlink("state/serverSet.ini", FIni->FileName());
  for (const char* hour : {"18", "19"}) {
    FIni->WriteString(kBackup, "h", hour);
    EXPECT_TRUE(std::filesystem::is_symlink(FIni->FileName()));
    EXPECT_EQ(FIni->ReadString(kBackup, "h", ""), hour);
    EXPECT_EQ(FileBytes(), "[" + kBackup + "]\r\nh=" + hour + "\r\n");
  }
  // The target is replaced, not the link, and the state folder still holds only the one file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder / "state"), {}), 1) << "no file left behind";
}

TEST_F(IniFileTest, OtherLinesAndSectionsAreKept) {
  // LF line ends and no final newline. The new key goes after h=7 and before the blank line, and
  // every other line stays byte for byte.
  const std::string before = "; kept\n[Other]\nx = 1\n\n[" + kBackup + "]\nh=7\n\n[Last]\ny=2";
  PutFile(before);
  ::chmod(FIni->FileName().c_str(), 0640);
  FIni->WriteString(kBackup, "m", "5");
  EXPECT_EQ(FileBytes(), "; kept\n[Other]\nx = 1\n\n[" + kBackup + "]\nh=7\nm=5\n\n[Last]\ny=2");
  struct stat info;
  ASSERT_EQ(::stat(FIni->FileName().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder), {}), 1) << "no temporary file stays";
}

TEST_F(IniFileTest, OnePairOfEnclosingQuotesIsTrimmed) {
  // Only one matching pair of enclosing quotes is removed. Unbalanced or mixed quotes stay, and
  // outer blanks are trimmed before the quotes (case e).
  PutFile("[s]\na=\"quoted\"\nb='single'\nc=\"\"twice\"\"\nd=\"open\ne= \" spaced \" \nf=\"mixed'\n");
  EXPECT_EQ(FIni->ReadString("s", "a", ""), "quoted");
  EXPECT_EQ(FIni->ReadString("s", "b", ""), "single");
  EXPECT_EQ(FIni->ReadString("s", "c", ""), "\"twice\"");
  EXPECT_EQ(FIni->ReadString("s", "d", ""), "\"open");
  EXPECT_EQ(FIni->ReadString("s", "e", ""), " spaced ");
  EXPECT_EQ(FIni->ReadString("s", "f", ""), "\"mixed'");
}

TEST_F(IniFileTest, ALongValueIsCutToTheReadBuffer) {
  const std::string longValue(3000, 'x');
  FIni->WriteString("s", "k", longValue);
  // ReadString keeps kReadBufferSize - 1 bytes. Per the default case below that is 2047, so 3000
  // x's read back as 2047.
  EXPECT_EQ(FIni->ReadString("s", "k", ""), longValue.substr(0, TIniFile::kReadBufferSize - 1));
  // 2046 single bytes then double-byte characters: byte 2047 would split one.
  const std::string chinese = std::string(2046, 'x') + kBackup + kBackup;
  FIni->WriteString("s", "c", chinese);
  // Byte 2047 would be the lead byte of a double-byte character, so the cut falls at 2046.
  EXPECT_EQ(FIni->ReadString("s", "c", ""), std::string(2046, 'x'));
  EXPECT_EQ(FIni->ReadString("s", "missing", longValue).size(), 2047u) << "defaults are cut the same way";
}

TEST_F(IniFileTest, BufferFormCountsWhatItCopied) {
  PutFile("[s]\nk=abcdef\n");
  char buffer[4];
  // A 4-byte buffer takes 3 characters and the terminator, and the call returns 3.
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buffer, sizeof buffer, FIni->FileName()), 3u);
  EXPECT_STREQ(buffer, "abc");
  // Size 1 leaves room only for the terminator, so it returns 0 with an empty string.
  EXPECT_EQ(GetPrivateProfileString("s", "none", "dflt", buffer, 1, FIni->FileName()), 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(IniFileTest, ARefusedWriteRaisesWithThePath) {
  // The program's folder is not a folder at all.
  std::ofstream(FFolder / "plain") << "file";
  ExpectWriteRefused(TIniFile((FFolder / "plain" / "serverSet.ini").string()));
  // A missing folder is not made.
  ExpectWriteRefused(TIniFile((FFolder / "missing" / "serverSet.ini").string()));
}

TEST_F(IniFileTest, AReadOnlyFileIsRefusedEvenForTheSuperUser) {
  PutFile("[s]\nk=1\n");
  ::chmod(FIni->FileName().c_str(), 0444);
  ExpectWriteRefused(*FIni);
  // The refused write leaves the file's bytes unchanged.
  EXPECT_EQ(FileBytes(), "[s]\nk=1\n");
  EXPECT_EQ(FIni->ReadString("s", "k", ""), "1") << "it still reads";
}

TEST_F(IniFileTest, LineBreaksCannotSlipInOtherLines) {
  FIni->WriteString(kBackup, kPath, "/srv");
  try {
    // A CR or LF in the value, section or key is refused with the same error, so no line can be
    // injected and the old value stays.
    FIni->WriteString(kBackup, kPath, "/x\r\n[Other]\r\nk=v");
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + FIni->FileName());
  }
  EXPECT_THROW(FIni->WriteString("a\nb", "k", "v"), EError);
  EXPECT_THROW(FIni->WriteString("s", "k\r", "v"), EError);
  EXPECT_EQ(FIni->ReadString(kBackup, kPath, ""), "/srv");
}

TEST_F(IniFileTest, DeletesKeysAndSections) {
  FIni->WriteString("s", "k", "1");
  FIni->WriteString("s", "j", "2");
  FIni->WriteString("t", "k", "3");
  FIni->DeleteKey("s", "k");
  EXPECT_EQ(FIni->ReadString("s", "k", "none"), "none");
  EXPECT_EQ(FIni->ReadString("s", "j", ""), "2");
  // "S" matches section "s" without regard to case; only [t] remains.
  FIni->EraseSection("S");
  EXPECT_EQ(FileBytes(), "[t]\r\nk=3\r\n");
}

}  // namespace
}  // namespace ss::ini

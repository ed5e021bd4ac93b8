/*
 * Maps each backup setting to a fixed key in one section of the settings file and converts between
 * the caller's UTF-8 and the file's ANSI bytes on every read and write. The public getters and
 * setters are one-line wrappers over Read and Write, so no value is held between calls.
 */
#include "backup/BackupSettings.h"

#include "platform/base/Strings.h"
#include "platform/text/Text.h"

namespace ss::backup {
namespace {

// "备份" and "路径" in code page 936, whatever the ANSI code page.
constexpr const char* kSection = "\xB1\xB8\xB7\xDD";
constexpr const char* kFolderKey = "\xC2\xB7\xBE\xB6";
// The hour, minute and switch keys are plain ASCII letters, so their bytes are the same in any
// ANSI code page.
constexpr const char* kHourKey = "h";
constexpr const char* kMinuteKey = "m";
constexpr const char* kAutoKey = "auto";

}  // namespace

TBackupSettings::TBackupSettings(const std::string& programFolder)
    : FIni(base::PathIn(programFolder, kSettingsFileName)) {}

// A key that is absent reads as the empty default and goes through the same conversion as a stored
// value.
std::string TBackupSettings::Read(const char* key) const {
  return text::AnsiToUtf8(FIni.ReadString(kSection, key, ""));
}

void TBackupSettings::Write(const char* key, const std::string& value) const {
  FIni.WriteString(kSection, key, text::Utf8ToAnsi(value));
}

std::string TBackupSettings::Folder() const { return Read(kFolderKey); }
std::string TBackupSettings::Hour() const { return Read(kHourKey); }
std::string TBackupSettings::Minute() const { return Read(kMinuteKey); }
std::string TBackupSettings::AutoBackupText() const { return Read(kAutoKey); }

void TBackupSettings::WriteFolder(const std::string& folder) const { Write(kFolderKey, folder); }
void TBackupSettings::WriteHour(const std::string& hour) const { Write(kHourKey, hour); }
void TBackupSettings::WriteMinute(const std::string& minute) const { Write(kMinuteKey, minute); }
void TBackupSettings::WriteAutoBackup(bool ticked) const { Write(kAutoKey, ticked ? "0" : "1"); }

}  // namespace ss::backup

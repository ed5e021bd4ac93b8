// TBackupSettings: the backup tool's settings file serverSet.ini in the
// program folder, section "备份": the backup folder ("路径"), the daily
// backup's hour ("h") and minute ("m") as the operator typed them, and the
// automatic-backup switch ("auto": "0" ticked, "1" unticked).
//
// The section and key names are stored as their code-page-936 bytes on
// every system, the values as bytes of the ANSI code page; this class takes
// and gives UTF-8. Nothing is kept open: every read and write goes to the
// file at once. A missing or unreadable file reads as empty values; a
// refused write raises EError "Unable to write to <file>". One thread at a
// time.
#pragma once

#include <string>

#include "platform/ini/IniFile.h"

namespace ss::backup {

inline constexpr const char* kSettingsFileName = "serverSet.ini";

class TBackupSettings {
 public:
  // The file serverSet.ini in programFolder.
  explicit TBackupSettings(const std::string& programFolder);

  const std::string& FileName() const { return FIni.FileName(); }

  std::string Folder() const;
  std::string Hour() const;
  std::string Minute() const;
  // The automatic-backup switch as stored: "0" ticked, "1" unticked, ""
  // never stored.
  std::string AutoBackupText() const;

  void WriteFolder(const std::string& folder) const;
  void WriteHour(const std::string& hour) const;
  void WriteMinute(const std::string& minute) const;
  // Writes "0" when ticked, "1" when not.
  void WriteAutoBackup(bool ticked) const;

 private:
  std::string Read(const char* key) const;
  void Write(const char* key, const std::string& value) const;

  ini::TIniFile FIni;
};

}  // namespace ss::backup

// TAppServerSettings: what every operationLayer object of the process
// shares: where the site database is, how the credentials are read, where
// failures nobody waits for are reported, and the interval of the connection
// watch (2000 ms; tests shorten it). Built once by the COM server part at
// start and read, never changed, by the objects' threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appserver/db/DatabaseCredentials.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::appserver {

inline constexpr std::chrono::milliseconds kConnectionWatchInterval{2000};

struct TAppServerSettings {
  std::string ProgramFolder;  // the site database is ProgramFolder/data/rivoredaz.fdb
  std::function<TDatabaseCredentials()> ReadCredentials = ReadDatabaseCredentials;
  std::shared_ptr<sys::IOperatorNotice> ErrorReport = std::make_shared<sys::TStderrOperatorNotice>();
  std::chrono::milliseconds WatchInterval = kConnectionWatchInterval;
};

}  // namespace ss::appserver

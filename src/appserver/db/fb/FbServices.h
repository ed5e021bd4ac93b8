// TFbServices: IDatabaseServices through the client library's services
// manager "service_mgr" without a host name, served by the engine inside
// this process (never by a database server beside it). Each call attaches
// with a parameter block of version 2 carrying the user name and the
// password, starts the work, follows the engine's report on it to its end
// and detaches.
//
// The password is held for the object's life and wiped from every
// parameter block after use; it never appears in a message. One thread at
// a time.
#pragma once

#include <memory>
#include <string>

#include "appserver/db/values/DatabaseServices.h"

namespace ss::appserver::fb {

class TFbServices final : public IDatabaseServices {
 public:
  TFbServices(std::string userName, std::string password);
  ~TFbServices() override;
  TFbServices(const TFbServices&) = delete;
  TFbServices& operator=(const TFbServices&) = delete;

  void Backup(const std::string& database, const std::string& backupFile, const TServiceOutput& output) override;
  void Restore(const std::string& backupFile, const std::string& database, const TServiceOutput& output) override;
  void ShutDown(const std::string& database) override;
  void BringOnline(const std::string& database) override;

 private:
  std::string FUserName;
  std::string FPassword;
};

}  // namespace ss::appserver::fb

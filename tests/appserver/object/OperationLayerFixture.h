// One ToperationLayer made on the test's own thread over a fresh site
// database, with verbs to call it through IDispatch, look at its slots and
// connection, and serve the thread's queue so its watch can tick.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "appserver/db/DatabaseFixture.h"
#include "appserver/object/DispatchCall.h"
#include "appserver/db/RestoreFlag.h"
#include "appserver/object/operationLayer.h"
#include "platform/comrt/MessageQueue.h"
#include "support/ScriptedNotice.h"

namespace ss::appserver::testing {

using ss::testing::TScriptedNotice;

inline constexpr const char* kTestPassword = "masterkey";

class TOperationLayerFixture : public TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    RestoreInProgress = 0;
    FSettings.ProgramFolder = ProgramFolderPath();
    FSettings.ReadCredentials = [] {
      TDatabaseCredentials credentials;
      credentials.Password = kTestPassword;
      return credentials;
    };
    FSettings.ErrorReport = FReports;
    FSettings.WatchInterval = std::chrono::milliseconds(30);
  }
  void TearDown() override {
    FObject.Reset();
    SetRestoreInProgress(false);
  }

  void Make() { FObject = com::MakeComObject<ToperationLayer>(FSettings, FCounter); }
  com::IDispatch* Dispatch() { return static_cast<com::IDispatch*>(static_cast<IoperationLayer*>(FObject.Get())); }

  TCallResult Sql(const std::u16string& operation, const std::u16string& sql) {
    return RunSql(Dispatch(), operation, sql);
  }
  TSQLQuery& Slot(const char16_t* provider) { return *FObject->FindProvider(provider).DataSet; }
  bool Connected() { return FObject->Connection().Connected(); }

  // Dispatches the thread's messages (the watch's ticks) until pred holds,
  // for at most timeout.
  bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      com::MsgWaitForMultipleObjects({}, 10);
      com::MSG msg;
      while (com::PeekMessage(&msg, 0, 0, com::PM_REMOVE)) com::DispatchMessage(&msg);
    }
    return true;
  }

  std::shared_ptr<TScriptedNotice> FReports = std::make_shared<TScriptedNotice>();
  std::shared_ptr<TObjectCounter> FCounter = std::make_shared<TObjectCounter>(false, nullptr);
  TAppServerSettings FSettings;
  com::TComPtr<ToperationLayer> FObject;
};

}  // namespace ss::appserver::testing

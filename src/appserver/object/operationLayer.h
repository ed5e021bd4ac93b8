// ToperationLayer: the application server object behind the class
// operationLayer. A client runs any SQL text against the site database on
// one of eight query slots (queryExec on oqry01, openqry on oqry, openqry1..6
// on oqry1..oqry6) and reads or updates a slot's result through the provider
// of the same suffix (opvd01, opvd, opvd1..opvd6) with the IAppServer
// operations; closeconn closes the connection.
//
// Each object owns its connection conn (one database attachment), its
// queries and its connection watch Timer1, which every WatchInterval closes
// the connection while RestoreInProgress is 1 and opens it while it is 0.
// Creating the object connects (RemoteDataModuleCreate -> ConnectDatabase);
// a failure there, or in a watch tick, goes to the application's error
// report and the object lives on with its connection closed.
//
// Threads: the object is made on its own thread (the class factory's object
// thread) and every call and every watch tick runs there, so no two of them
// overlap; the watch's timer lives on that thread's message queue. Its
// reference count may change on any thread, and Connection().Cancel() may be
// called from any thread. The data module's lock (held by every IAppServer
// operation) and the providers' locks are therefore only ever taken on the
// object's own thread: they make no other thread wait, and keep a
// provider's read-ahead, a task of the same thread's queue, away from a
// provider whose operation is under way further up that thread.
//
// Transactions started ahead: once a call has answered, the object starts
// on its thread the transactions the connection's next statements will take
// (a task posted to its queue that runs while the answer travels;
// SQLConnection.h), and commits there the read-only transaction of a
// SELECT whose rows have all been read during the call; every tick of the
// watch rolls back those started ahead that stayed unused since the
// previous tick.
//
// Restores: the connection follows RestoreInProgress (RestoreFlag.h). While
// it is 1 no query opens the connection (the operation answers false) and
// the watch does not reattach; the first refusal of each restore goes to the
// error report, once per object.
//
// Errors: a failing SQL statement is a false result, not an error; its
// message is kept per slot and answered by lastError (our extension). Other
// failures return their own HRESULT or E_UNEXPECTED with error information
// whose source is "pBrelSrvr.operationLayer" and whose interface is
// IoperationLayer.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "appserver/object/AppServerSettings.h"
#include "appserver/object/ObjectCounter.h"
#include "appserver/provider/SlotProvider.h"
#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLQuery.h"
#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/comrt/DispatchImpl.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/MessageQueue.h"

namespace ss::appserver {

class ToperationLayer final : public com::TComObject<com::TDispatchImpl<IoperationLayer>, com::ISupportErrorInfo> {
 public:
  static constexpr std::size_t kProviderCount = 8;

  // counter may be null (an object outside the COM server part).
  ToperationLayer(const TAppServerSettings& settings, std::shared_ptr<TObjectCounter> counter);

  // ---- IAppServer ----
  HRESULT AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, LONG MaxErrors, LONG* ErrorCount, VARIANT* OwnerData,
                          VARIANT* Result) override;
  HRESULT AS_GetRecords(BSTR ProviderName, LONG Count, LONG* RecsOut, LONG Options, BSTR CommandText,
                        VARIANT* Params, VARIANT* OwnerData, VARIANT* Result) override;
  HRESULT AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) override;
  HRESULT AS_GetProviderNames(VARIANT* Result) override;
  HRESULT AS_GetParams(BSTR ProviderName, VARIANT* OwnerData, VARIANT* Result) override;
  HRESULT AS_RowRequest(BSTR ProviderName, VARIANT Row, LONG RequestType, VARIANT* OwnerData,
                        VARIANT* Result) override;
  HRESULT AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT* OwnerData) override;

  // ---- IoperationLayer ----
  HRESULT queryExec(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry1(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry2(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry3(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry4(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry5(BSTR strSql, VARIANT* Result) override;
  HRESULT openqry6(BSTR strSql, VARIANT* Result) override;
  HRESULT closeconn(VARIANT* Result) override;
  // strSlot names a slot by its operation (queryExec, openqry, openqry1..6)
  // or its provider (opvd01, opvd, opvd1..6), case ignored.
  HRESULT lastError(BSTR strSlot, VARIANT* Result) override;

  // ---- ISupportErrorInfo ----
  HRESULT InterfaceSupportsErrorInfo(com::REFIID riid) override;

  // ---- the object's own thread ----
  // The connection watch's tick (Timer1's handler).
  void Timer1Timer();
  TSQLConnection& Connection() noexcept { return conn; }
  // The provider of that name (case ignored); raises "Provider not exported: %s".
  TSlotProvider& FindProvider(std::u16string_view name);

 protected:
  ~ToperationLayer() override;
  com::TTypeInfo& DispatchTypeInfo() const override { return IoperationLayerTypeInfo(); }
  void* QueryExtraInterface(com::REFIID riid) override;

 private:
  void RemoteDataModuleCreate();
  void ConnectDatabase();
  // Builds conn's parameters from the settings and the credentials, once.
  void PrepareConnection();
  HRESULT RunSlot(TSQLQuery& query, BSTR strSql, VARIANT* Result, bool execute);
  // The query of a slot named as lastError takes it; raises "Unknown query slot: %s".
  TSQLQuery& SlotQuery(std::u16string_view name);
  // Runs an IAppServer operation under the data module's lock, after
  // finding its provider.
  template <class TBody>
  HRESULT ProviderCall(BSTR ProviderName, TBody&& body);
  template <class TBody>
  HRESULT SafeCall(TBody&& body) noexcept;

  class TWarmUpTask;
  // Posts the connection's WarmUp to this thread's queue when it would
  // start something and none is pending.
  void ScheduleWarmUp() noexcept;

  // Reports a refusal during a restore the first time for that restore.
  void ReportRestoreOnce(const std::exception& refusal);

  const TAppServerSettings FSettings;
  const std::shared_ptr<TObjectCounter> FCounter;
  bool FConnectionPrepared = false;
  bool FRestoreReported = false;  // this restore's refusal is reported
  std::mutex FDataModuleLock;  // held by every IAppServer operation

  // The components, named as the data module has them.
  TSQLConnection conn;
  TSQLQuery oqry;
  TSQLQuery oqry1;
  TSQLQuery oqry2;
  TSQLQuery oqry3;
  TSQLQuery oqry4;
  TSQLQuery oqry5;
  TSQLQuery oqry6;
  TSQLQuery oqry01;
  std::array<TSlotProvider, kProviderCount> FProviders;
  // The message of each slot's last statement ("" after a success), UTF-8.
  std::map<const TSQLQuery*, std::string> FStatementErrors;
  std::shared_ptr<com::TMessageQueue> FTimerQueue;
  com::UINT_PTR Timer1 = 0;
  bool FWarmUpPending = false;  // a TWarmUpTask is posted and has not run
};

}  // namespace ss::appserver

/*
 * Serves one COM object that runs SQL text against the site database through fixed query slots and
 * exposes those slots to data providers. All slots share one connection: queryExec executes on
 * oqry01, openqry to openqry6 open result sets on their own queries, and the AS_ methods find a
 * provider by name under FDataModuleLock and pass the call on. Each entry point runs through
 * SafeCall, which turns exceptions into HRESULTs and then posts a warm-up task on the creating
 * thread's queue. A timer on that queue watches the restore flag, closing the connection while a
 * restore runs and reopening it afterwards.
 */
#include "appserver/object/operationLayer.h"

#include <algorithm>
#include <initializer_list>

#include "appserver/db/values/CharacterSets.h"
#include "appserver/db/RestoreFlag.h"
#include "appserver/db/SiteDatabase.h"
#include "platform/com/OleAuto.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace com;

// Order matters: the slots and connection behaviour are set before the first connect, and the
// interval is checked before any work. The object counts itself only once the timer is running, so
// a constructor that throws leaves the count unchanged.
ToperationLayer::ToperationLayer(const TAppServerSettings& settings, std::shared_ptr<TObjectCounter> counter)
    : FSettings(settings),
      FCounter(std::move(counter)),
      conn("FBLocal"),
      oqry(conn, "oqry"),
      oqry1(conn, "oqry1"),
      oqry2(conn, "oqry2"),
      oqry3(conn, "oqry3"),
      oqry4(conn, "oqry4"),
      oqry5(conn, "oqry5"),
      oqry6(conn, "oqry6"),
      oqry01(conn, "oqry01"),
      FProviders{{{"opvd", &oqry}, {"opvd1", &oqry1}, {"opvd2", &oqry2}, {"opvd3", &oqry3}, {"opvd4", &oqry4},
                  {"opvd5", &oqry5}, {"opvd6", &oqry6}, {"opvd01", &oqry01}}} {
  for (TSQLQuery* query : {&oqry, &oqry1, &oqry2, &oqry3, &oqry4, &oqry5, &oqry6, &oqry01})
    query->SetMaxBlobSize(-1);  // blobs fetched whole
  conn.SetFollowsRestoreFlag(true);
  conn.SetEndsReadOnlyLater(true);  // ScheduleWarmUp ends them after each call
  const auto interval = FSettings.WatchInterval.count();
  // The interval must lie between 1 ms and one day (86,400,000 ms); anything else stops
  // construction.
  if (interval <= 0 || interval > 24 * 60 * 60 * 1000)
    throw EError(text::Format("Invalid connection watch interval: %lld ms", static_cast<long long>(interval)));
  // Connection failures are reported, not raised, so the object exists even without a database;
  // the timer retries.
  RemoteDataModuleCreate();
  FTimerQueue = TMessageQueue::Current();
  Timer1 = FTimerQueue->SetTimer(0, static_cast<UINT>(interval), [this](UINT_PTR) { Timer1Timer(); });
  if (Timer1 == 0) throw EError("Cannot start the connection watch: the thread's message queue has closed");
  if (FCounter) FCounter->Created();
}

ToperationLayer::~ToperationLayer() {
  // The timer and any queued warm-up task are withdrawn first, so neither runs against the object
  // once it is gone.
  if (Timer1 != 0 && FTimerQueue) FTimerQueue->KillTimer(Timer1);
  if (FTimerQueue) FTimerQueue->AbandonTasks(this);
  try {
    conn.Close();
  } catch (const std::exception&) {
    conn.ConnectionLost();  // the attachment goes with the object either way
  }
  if (FCounter) FCounter->Destroyed();
}

void* ToperationLayer::QueryExtraInterface(REFIID riid) {
  if (riid == IID_IAppServer) return static_cast<IAppServer*>(static_cast<IoperationLayer*>(this));
  return nullptr;
}

HRESULT ToperationLayer::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IoperationLayer || riid == IID_IAppServer ? S_OK : S_FALSE;
}

// ---- connection ------------------------------------------------------------

void ToperationLayer::RemoteDataModuleCreate() {
  try {
    ConnectDatabase();
  } catch (const ERestoreInProgress& refusal) {
    ReportRestoreOnce(refusal);
  } catch (const std::exception& error) {
    FSettings.ErrorReport->ReportError(error.what());
  }
}

void ToperationLayer::PrepareConnection() {
  // Credentials are read once per object: later reconnects, including the timer's, reuse the same
  // parameters.
  if (FConnectionPrepared) return;
  conn.Params() = SiteConnectionParams(FSettings.ProgramFolder, FSettings.ReadCredentials());
  FConnectionPrepared = true;
}

void ToperationLayer::ConnectDatabase() {
  // Closing first makes each call start from a closed connection rather than reuse an open one.
  conn.Close();
  PrepareConnection();
  conn.Open();
}

void ToperationLayer::ReportRestoreOnce(const std::exception& refusal) {
  // One report per restore: the timer clears FRestoreReported once the flag reads 0 again.
  if (FRestoreReported) return;
  FRestoreReported = true;
  FSettings.ErrorReport->ReportError(refusal.what());
}

void ToperationLayer::Timer1Timer() {
  // Outside the try, so it runs on every tick whatever the flag holds.
  conn.Cool();  // an idle connection gives its transactions started ahead back
  try {
    const std::int32_t restoring = RestoreInProgress.load(std::memory_order_relaxed);
    // Flag 1 closes the connection; 0 reopens it when closed and rearms the restore report; any
    // other value leaves the connection as it is.
    if (restoring == 1) conn.Close();
    if (restoring == 0) {
      FRestoreReported = false;
      if (!conn.Connected()) {
        PrepareConnection();
        conn.Open();
      }
    }
  } catch (const ERestoreInProgress&) {
    // The flag rose since it was read: the next tick closes and waits.
  } catch (const std::exception& error) {
    FSettings.ErrorReport->ReportError(error.what());
  }
}

// ---- error boundary --------------------------------------------------------

template <class TBody>
HRESULT ToperationLayer::SafeCall(TBody&& body) noexcept {
  HRESULT result = S_OK;
  try {
    body();
  } catch (const EVariantError& error) {
    HandleSafeCallException(error, IID_IoperationLayer, kProgId_operationLayer);
    // A variant error whose code is not a failure still answers E_UNEXPECTED, so the caller never
    // sees success for a raised error.
    result = FAILED(error.ErrorCode()) ? error.ErrorCode() : E_UNEXPECTED;
  } catch (...) {
    result = HandleSafeCallException(std::current_exception(), IID_IoperationLayer, kProgId_operationLayer);
  }
  // Runs after every call, failed or not, and after any lock taken inside body has been released.
  ScheduleWarmUp();
  return result;
}

// ---- transactions started ahead ----------------------------------------------

class ToperationLayer::TWarmUpTask final : public TMessageTask {
 public:
  explicit TWarmUpTask(ToperationLayer* owner) : FOwner(owner) { Tag = owner; }
  // The object withdraws its tasks before it goes, on this same thread.
  void Run() noexcept override {
    // Cleared before WarmUp so a call made afterwards can post the next task.
    FOwner->FWarmUpPending = false;
    FOwner->conn.WarmUp();
  }

 private:
  ToperationLayer* FOwner;
};

void ToperationLayer::ScheduleWarmUp() noexcept {
  // At most one task waits at a time; a refused post leaves FWarmUpPending false, so the next call
  // tries again.
  if (FWarmUpPending || !FTimerQueue || !conn.WarmUpWanted()) return;
  try {
    FWarmUpPending = FTimerQueue->PostTask(std::make_shared<TWarmUpTask>(this));
  } catch (const std::bad_alloc&) {
    // Nothing posted: the next statement starts its own transaction.
  }
}

// ---- own operations --------------------------------------------------------

HRESULT ToperationLayer::RunSlot(TSQLQuery& query, BSTR strSql, VARIANT* Result, bool execute) {
  return SafeCall([&] {
    // Only a missing Result is an HRESULT failure; everything a statement does wrong comes back as
    // a false answer with S_OK.
    if (Result == nullptr) throw EOleSysError(E_POINTER);
    VariantInit(Result);
    TVariant answer(false);
    // The slot is emptied before anything can fail, so a failed statement never leaves the
    // previous result set open in it.
    query.Close();
    query.SetSQL({});
    // The slot's error text is created on first use and cleared for each statement, so lastError
    // reports only the latest run.
    std::string& failure = FStatementErrors[&query];
    failure.clear();
    try {
      PrepareConnection();
      // The text goes to the engine in the connection's character set, the
      // ANSI code page when it has none.
      query.SetSQL(text::Utf16ToCodePage(std::u16string_view(strSql == nullptr ? u"" : strSql, SysStringLen(strSql)),
                                         ConnectionCodePage(conn.Params().Value("ServerCharSet"))));
      if (execute) {
        query.ExecSQL();
      } else {
        query.Open();
      }
      answer = TVariant(true);
    } catch (const std::exception& error) {
      // A failing statement (syntax, no result set, refused connection,
      // lock conflict, a restore under way, ...) is a false result;
      // lastError answers why.
      failure = error.what();
      // An exception without text still leaves a message, so an empty lastError answer never
      // stands for a failed last run.
      if (failure.empty()) failure = "The statement failed";
      // A restore refusal is also reported to the operator, once per restore.
      if (dynamic_cast<const ERestoreInProgress*>(&error) != nullptr) ReportRestoreOnce(error);
    }
    *Result = answer.Detach();
  });
}

// queryExec executes on its own query, oqry01; each openqry method opens a result set on its
// numbered query, so up to seven result sets stay open side by side.
HRESULT ToperationLayer::queryExec(BSTR strSql, VARIANT* Result) { return RunSlot(oqry01, strSql, Result, true); }
HRESULT ToperationLayer::openqry(BSTR strSql, VARIANT* Result) { return RunSlot(oqry, strSql, Result, false); }
HRESULT ToperationLayer::openqry1(BSTR strSql, VARIANT* Result) { return RunSlot(oqry1, strSql, Result, false); }
HRESULT ToperationLayer::openqry2(BSTR strSql, VARIANT* Result) { return RunSlot(oqry2, strSql, Result, false); }
HRESULT ToperationLayer::openqry3(BSTR strSql, VARIANT* Result) { return RunSlot(oqry3, strSql, Result, false); }
HRESULT ToperationLayer::openqry4(BSTR strSql, VARIANT* Result) { return RunSlot(oqry4, strSql, Result, false); }
HRESULT ToperationLayer::openqry5(BSTR strSql, VARIANT* Result) { return RunSlot(oqry5, strSql, Result, false); }
HRESULT ToperationLayer::openqry6(BSTR strSql, VARIANT* Result) { return RunSlot(oqry6, strSql, Result, false); }

HRESULT ToperationLayer::closeconn(VARIANT* Result) {
  return SafeCall([&] {
    if (Result == nullptr) throw EOleSysError(E_POINTER);
    VariantInit(Result);  // the answer is an empty variant
    conn.Close();
  });
}

// ---- providers ---------------------------------------------------------------

TSlotProvider& ToperationLayer::FindProvider(std::u16string_view name) {
  // Names match without regard to case and only exported providers count; an unknown name raises,
  // which SafeCall turns into a failure HRESULT.
  const std::string wanted = text::Utf16ToUtf8(name);
  for (TSlotProvider& provider : FProviders)
    if (provider.Exported && text::EqualsNoCase(provider.Name, wanted)) return provider;
  throw EError(text::Format("Provider not exported: %s", wanted.c_str()));
}

template <class TBody>
HRESULT ToperationLayer::ProviderCall(BSTR ProviderName, TBody&& body) {
  return SafeCall([&] {
    // The lock covers both finding the provider and its whole call, so provider calls from several
    // threads run one at a time.
    std::lock_guard lock(FDataModuleLock);
    TSlotProvider& provider =
        FindProvider(std::u16string_view(ProviderName == nullptr ? u"" : ProviderName, SysStringLen(ProviderName)));
    body(provider);
  });
}

namespace {

void InitOut(VARIANT* value) {
  if (value != nullptr) VariantInit(value);
}

std::u16string_view TextOf(BSTR text) { return std::u16string_view(text == nullptr ? u"" : text, SysStringLen(text)); }

void RequirePointers(std::initializer_list<const void*> pointers) {
  for (const void* pointer : pointers)
    if (pointer == nullptr) throw EOleSysError(E_POINTER);
}

}  // namespace

// Params and OwnerData come back to the caller as they came: the slots have
// no parameters and the providers keep no data of the caller's.
HRESULT ToperationLayer::AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, LONG MaxErrors, LONG* ErrorCount,
                                         VARIANT* /*OwnerData*/, VARIANT* Result) {
  // Out values are cleared before the provider is looked up, so even an unknown provider leaves
  // the caller with zero and empty values.
  if (ErrorCount != nullptr) *ErrorCount = 0;
  InitOut(Result);
  return ProviderCall(ProviderName, [&](TSlotProvider& provider) {
    // Null out pointers are checked inside the boundary, so they become E_POINTER; outputs are
    // written only after the provider returns.
    RequirePointers({ErrorCount, Result});
    std::int32_t errors = 0;
    TVariant answer = provider.ApplyUpdates(Delta, MaxErrors, errors);
    *ErrorCount = errors;
    *Result = answer.Detach();
  });
}

HRESULT ToperationLayer::AS_GetRecords(BSTR ProviderName, LONG Count, LONG* RecsOut, LONG Options, BSTR CommandText,
                                       VARIANT* /*Params*/, VARIANT* /*OwnerData*/, VARIANT* Result) {
  if (RecsOut != nullptr) *RecsOut = 0;
  InitOut(Result);
  return ProviderCall(ProviderName, [&](TSlotProvider& provider) {
    RequirePointers({RecsOut, Result});
    std::int32_t rows = 0;
    TVariant answer = provider.GetRecords(Count, rows, Options, TextOf(CommandText));
    *RecsOut = rows;
    *Result = answer.Detach();
  });
}

HRESULT ToperationLayer::AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) {
  InitOut(Result);
  return ProviderCall(ProviderName, [&](TSlotProvider& provider) {
    RequirePointers({Result});
    *Result = provider.DataRequest(Data).Detach();
  });
}

HRESULT ToperationLayer::AS_GetParams(BSTR ProviderName, VARIANT* /*OwnerData*/, VARIANT* Result) {
  InitOut(Result);
  return ProviderCall(ProviderName, [&](TSlotProvider& provider) {
    RequirePointers({Result});
    *Result = provider.GetParams().Detach();
  });
}

HRESULT ToperationLayer::AS_RowRequest(BSTR ProviderName, VARIANT Row, LONG RequestType, VARIANT* /*OwnerData*/,
                                       VARIANT* Result) {
  InitOut(Result);
  return ProviderCall(ProviderName, [&](TSlotProvider& provider) {
    RequirePointers({Result});
    *Result = provider.RowRequest(Row, RequestType).Detach();
  });
}

// Execute has no out values, so nothing is cleared before the call.
HRESULT ToperationLayer::AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* /*Params*/, VARIANT* /*OwnerData*/) {
  return ProviderCall(ProviderName, [&](TSlotProvider& provider) {
    provider.Execute(TextOf(CommandText));
  });
}

HRESULT ToperationLayer::AS_GetProviderNames(VARIANT* Result) {
  return SafeCall([&] {
    if (Result == nullptr) throw EOleSysError(E_POINTER);
    VariantInit(Result);
    std::lock_guard lock(FDataModuleLock);
    std::vector<std::string> names;
    for (const TSlotProvider& provider : FProviders)
      if (provider.Exported) names.push_back(provider.Name);
    // Example: "opvd2" and "OPVD1" sort as OPVD1, opvd2, since the order ignores case.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return text::CompareNoCase(a, b) < 0; });
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
    if (array == nullptr) throw EError("Error creating variant or safe array");
    TVariant list = TVariant::AdoptArray(array);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const LONG index = static_cast<LONG>(i);
      const TVariant name{std::u16string_view(text::Utf8ToUtf16(names[i]))};
      // SafeArrayPutElement copies the BSTR, so the array holds its own string and name keeps its
      // own.
      OleCheck(SafeArrayPutElement(array, &index, name.bstrVal));
    }
    *Result = list.Detach();
  });
}

// ---- extension ---------------------------------------------------------------

TSQLQuery& ToperationLayer::SlotQuery(std::u16string_view name) {
  // Operation names are tried before provider names; a provider name leads to the query its
  // provider serves, so lastError accepts either.
  const std::pair<const char16_t*, TSQLQuery*> operations[] = {
      {u"queryExec", &oqry01}, {u"openqry", &oqry},   {u"openqry1", &oqry1}, {u"openqry2", &oqry2},
      {u"openqry3", &oqry3},   {u"openqry4", &oqry4}, {u"openqry5", &oqry5}, {u"openqry6", &oqry6}};
  for (const auto& [operation, query] : operations)
    if (text::EqualsNoCase(name, operation)) return *query;
  for (TSlotProvider& provider : FProviders)
    if (text::EqualsNoCase(provider.Name, text::Utf16ToUtf8(name))) return *provider.DataSet;
  throw EError(text::Format("Unknown query slot: %s", text::Utf16ToUtf8(name).c_str()));
}

HRESULT ToperationLayer::lastError(BSTR strSlot, VARIANT* Result) {
  return SafeCall([&] {
    if (Result == nullptr) throw EOleSysError(E_POINTER);
    VariantInit(Result);
    const TSQLQuery& query = SlotQuery(TextOf(strSlot));
    // A slot that never ran a statement has no entry and answers an empty string, as does one
    // whose last statement succeeded.
    const auto found = FStatementErrors.find(&query);
    const std::u16string message = text::Utf8ToUtf16(found == FStatementErrors.end() ? "" : found->second);
    *Result = TVariant(std::u16string_view(message)).Detach();
  });
}

}  // namespace ss::appserver

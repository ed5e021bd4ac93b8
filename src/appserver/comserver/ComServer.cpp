/*
 * Sets up the process's COM server from its options and runs it. The constructor works out the
 * executable path, the settings, the object counter, the object-thread pool with its limits, and
 * the class factory. Start initialises COM, rewrites or removes the registry entries, and in a
 * normal run publishes the class object and opens the site-database hold. In automation mode, the
 * counter's last-release callback and the main queue saved by Start tie the end of the last object
 * to the end of the process. Teardown goes in reverse order: revoke, end the objects, drop the
 * factory, then uninitialise COM.
 */
#include "appserver/comserver/ComServer.h"

#include <cstring>

#include "appserver/comserver/ServerRegistration.h"
#include "appserver/db/SiteDatabase.h"
#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/comrt/Apartment.h"
#include "platform/comrt/ClassTable.h"
#include "platform/base/Strings.h"
#include "platform/registry/RegistryApi.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace com;

TComServer::TComServer(TComServerOptions options)
    : FOptions(std::move(options)), FStartMode(StartModeFromArguments(FOptions.Arguments)) {
  FExecutablePath = FOptions.ExecutablePath.empty() ? sys::ExecutablePath() : FOptions.ExecutablePath;
  FSettings = FOptions.ObjectSettings;
  if (FSettings.ProgramFolder.empty()) FSettings.ProgramFolder = base::FolderOf(FExecutablePath);
  // The counter calls back into this object when the last object is released, through a raw
  // capture of this.
  FCounter = std::make_shared<TObjectCounter>(FStartMode == TStartMode::Automation, [this] { LastRelease(); });
  const TObjectLimits limits = FOptions.Limits ? *FOptions.Limits : ReadObjectLimits();
  const std::shared_ptr<sys::IOperatorNotice> report = FSettings.ErrorReport;
  // Only the shared report pointer is captured, not this; a null ErrorReport turns each report
  // into a no-op.
  FThreads = std::make_shared<TObjectThreads>(limits, FOptions.EndGrace, [report](const std::string& message) {
    if (report) report->ReportError(message);
  });
  const TTypeLibrary& library = FOptions.TypeLibrary != nullptr ? *FOptions.TypeLibrary : pBrelSrvrTypeLibrary();
  FFactory = MakeComObject<TOperationLayerFactory>(library, FSettings, FCounter, FOptions.MessageBoxes, FThreads);
}

namespace {

// The settings key, from the root of HKEY_LOCAL_MACHINE; the limits are
// values directly in it (the port sections below it are another matter).
constexpr const char* kServerSettingsKey = "SOFTWARE\\Corvane\\Socket Server";

int ReadPositive(registry::HKEY key, const char* name, int fallback) {
  char buffer[32] = {};
  // One byte less than the buffer keeps a zero at the end even when the stored string has no
  // terminator, so strnlen stays inside the buffer.
  registry::DWORD size = sizeof buffer - 1;
  registry::DWORD type = 0;
  if (registry::RegQueryValueEx(key, name, &type, reinterpret_cast<registry::BYTE*>(buffer), &size) !=
          registry::ERROR_SUCCESS ||
      type != registry::REG_SZ) {
    return fallback;
  }
  std::int32_t value = 0;
  // A value of "250" gives 250; "0", "-5", "abc" or an empty string give the fallback.
  return text::TryStrToInt(std::string(buffer, strnlen(buffer, sizeof buffer)), value) && value > 0 ? value
                                                                                                       : fallback;
}

}  // namespace

TObjectLimits ReadObjectLimits() {
  TObjectLimits limits;
  registry::HKEY key{};
  if (registry::RegOpenKeyEx(registry::HKEY_LOCAL_MACHINE, kServerSettingsKey, registry::KEY_READ, &key) !=
      registry::ERROR_SUCCESS) {
    // Without the key, both limits keep their defaults.
    return limits;
  }
  limits.MaxObjects = ReadPositive(key, "MaxObjects", limits.MaxObjects);
  limits.MaxObjectsPerConnection = ReadPositive(key, "MaxObjectsPerConnection", limits.MaxObjectsPerConnection);
  registry::RegCloseKey(key);
  return limits;
}

TComServer::~TComServer() {
  if (FCookie != static_cast<DWORD>(-1)) CoRevokeClassObject(FCookie);
  FCookie = static_cast<DWORD>(-1);
  // Object threads end while COM is still initialised here and the factory still exists.
  EndObjects();
  FFactory.Reset();
  if (FComInitialized) CoUninitialize();
}

bool TComServer::Start() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init)) throw EOleSysError(init);
  FComInitialized = true;
  FMainQueue = TMessageQueue::Current();

  TClassRegistration entry;
  entry.ClassId = FFactory->ClassId();
  entry.ProgId = text::Utf16ToUtf8(FFactory->ProgId());
  entry.Description = text::Utf16ToUtf8(FFactory->Description());
  entry.ServerPath = FExecutablePath;
  entry.MajorVersion = FFactory->Library().MajorVersion;
  entry.MinorVersion = FFactory->Library().MinorVersion;
  entry.LibId = FFactory->Library().LibId;
  try {
    // Unregister mode removes the entries; a refused write is ignored unless REGSERVER was given.
    UpdateServerRegistration(FStartMode != TStartMode::Unregister, FFactory->Library(), entry);
  } catch (const ERegistrationError&) {
    // A refused write ends the registration there; only REGSERVER cares.
    if (FStartMode == TStartMode::Register) throw;
  }
  // The caller then ends the process with exit code 0 without serving.
  if (FStartMode == TStartMode::Register || FStartMode == TStartMode::Unregister) return false;

  DWORD cookie = 0;
  // Being registered suspended means no activation reaches the factory before
  // CoResumeClassObjects.
  OleCheck(CoRegisterClassObject(entry.ClassId, FFactory->Identity(), CLSCTX_LOCAL_SERVER,
                                 REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie));
  FCookie = cookie;
  OleCheck(CoResumeClassObjects());
  // The hold looks as often as the objects' watch; an interval the objects
  // refuse fails their creation, not the server's start.
  const std::chrono::milliseconds watch = FSettings.WatchInterval;
  // An interval of zero, a negative one, or one over 24 hours falls back to
  // kConnectionWatchInterval; for example, 30 seconds is used as given.
  const bool usable = watch.count() > 0 && watch <= std::chrono::hours(24);
  FHold = std::make_unique<TSiteDatabaseHold>(
      [settings = FSettings] { return SiteConnectionParams(settings.ProgramFolder, settings.ReadCredentials()); },
      usable ? watch : kConnectionWatchInterval);
  return true;
}

void TComServer::EndObjects() {
  FThreads->EndAll();
  FHold.reset();  // last: the objects' ends find the database open
}

bool TComServer::TerminationCheck() {
  // With no live objects, termination goes on without asking the operator.
  if (ObjectCount() <= 0) return true;
  const std::uint32_t flags = sys::MB_YESNO | sys::MB_ICONWARNING | sys::MB_DEFBUTTON2 | sys::MB_TASKMODAL;
  // Only an explicit Yes lets the process end; the default button is No.
  return FOptions.MessageBoxes->MessageBox(kComServerWarningText, "COM Server Warning", flags) == sys::IDYES;
}

void TComServer::LastRelease() {
  // Automation mode: a process started to serve objects ends with its last one.
  if (FStartMode == TStartMode::Automation && FMainQueue) FMainQueue->PostQuit(0);
}

}  // namespace ss::appserver

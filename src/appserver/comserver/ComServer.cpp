#include "appserver/comserver/ComServer.h"

#include "appserver/comserver/ServerRegistration.h"
#include "appserver/db/SiteDatabase.h"
#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassTable.h"
#include "platform/base/Strings.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace com;

TComServer::TComServer(TComServerOptions options)
    : FOptions(std::move(options)), FStartMode(StartModeFromArguments(FOptions.Arguments)) {
  FExecutablePath = FOptions.ExecutablePath.empty() ? sys::ExecutablePath() : FOptions.ExecutablePath;
  FSettings = FOptions.ObjectSettings;
  if (FSettings.ProgramFolder.empty()) FSettings.ProgramFolder = base::FolderOf(FExecutablePath);
  FCounter = std::make_shared<TObjectCounter>(FStartMode == TStartMode::Automation, [this] { LastRelease(); });
  FThreads = std::make_shared<TObjectThreads>();
  const TTypeLibrary& library = FOptions.TypeLibrary != nullptr ? *FOptions.TypeLibrary : pBrelSrvrTypeLibrary();
  FFactory = MakeComObject<TOperationLayerFactory>(library, FSettings, FCounter, FOptions.MessageBoxes, FThreads);
}

TComServer::~TComServer() {
  if (FCookie != static_cast<DWORD>(-1)) CoRevokeClassObject(FCookie);
  FCookie = static_cast<DWORD>(-1);
  FThreads->EndAll();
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
    UpdateServerRegistration(FStartMode != TStartMode::Unregister, FFactory->Library(), entry);
  } catch (const ERegistrationError&) {
    // A refused write ends the registration there; only REGSERVER cares.
    if (FStartMode == TStartMode::Register) throw;
  }
  if (FStartMode == TStartMode::Register || FStartMode == TStartMode::Unregister) return false;

  DWORD cookie = 0;
  OleCheck(CoRegisterClassObject(entry.ClassId, FFactory->Identity(), CLSCTX_LOCAL_SERVER,
                                 REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie));
  FCookie = cookie;
  OleCheck(CoResumeClassObjects());
  return true;
}

bool TComServer::TerminationCheck() {
  if (ObjectCount() <= 0) return true;
  const std::uint32_t flags = sys::MB_YESNO | sys::MB_ICONWARNING | sys::MB_DEFBUTTON2 | sys::MB_TASKMODAL;
  return FOptions.MessageBoxes->MessageBox(kComServerWarningText, "COM Server Warning", flags) == sys::IDYES;
}

void TComServer::LastRelease() {
  // Automation mode: a process started to serve objects ends with its last one.
  if (FStartMode == TStartMode::Automation && FMainQueue) FMainQueue->PostQuit(0);
}

}  // namespace ss::appserver

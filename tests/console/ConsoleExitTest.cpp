// The tray's exit while a client holds an application-server object: the COM
// server's termination check asks, and No keeps the process running.
#include <mutex>

#include "ConsoleFixture.h"
#include "appserver/comserver/ComServer.h"
#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/comrt/Activation.h"

namespace ss::console::test {
namespace {

class ConsoleExitTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    appserver::TComServerOptions options;
    options.ExecutablePath = (FRoot.Path() / "socketserver").string();
    options.MessageBoxes = std::shared_ptr<sys::IOperatorNotice>(std::shared_ptr<void>(), &FNotice);
    // The objects' own failures (no site database here) are not this test's.
    options.ObjectSettings.ErrorReport = std::make_shared<TRecordingNotice>();
    FServer = std::make_unique<appserver::TComServer>(std::move(options));
    ASSERT_TRUE(FServer->Start());
  }
  void TearDown() override {
    FObject.Reset();
    FForm.reset();
    FServer.reset();
    ConsoleFixture::TearDown();
  }
  // The application's termination as the program asks it.
  TConsoleOptions Options() {
    TConsoleOptions options;
    options.Terminate = [this] {
      if (!FServer->TerminationCheck()) return false;
      ++FTerminations;
      return true;
    };
    return options;
  }

  std::unique_ptr<appserver::TComServer> FServer;
  com::TComPtr<com::IUnknown> FObject;
};

TEST_F(ConsoleExitTest, ExitWithALiveObjectAsksAndNoKeepsTheProcess) {
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm(Options());
  form.StartConsole(false);
  com::IUnknown* raw = nullptr;
  ASSERT_EQ(com::CoCreateInstance(appserver::CLSID_operationLayer, nullptr, com::CLSCTX_SERVER, com::IID_IUnknown,
                                  reinterpret_cast<void**>(&raw)),
            com::S_OK);
  FObject = com::TComPtr<com::IUnknown>::Attach(raw);

  form.miCloseClick();  // answered with the default button: No
  ASSERT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_EQ(FNotice.Boxes[0].Caption, "COM Server Warning");
  EXPECT_EQ(FNotice.Boxes[0].Text, appserver::kComServerWarningText);
  EXPECT_EQ(FTerminations, 0);
  EXPECT_TRUE(form.ExitRequested());
  EXPECT_TRUE(form.PortAt(0).Active());

  // Without objects the exit asks nothing.
  FObject.Reset();
  ASSERT_TRUE(WaitFor([&] { return FServer->ObjectCount() == 0; }));
  form.miCloseClick();
  EXPECT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_EQ(FTerminations, 1);
}

}  // namespace
}  // namespace ss::console::test

// The tests' driver over the window: every component the form names carries
// that name, and a name the window does not carry fails the test at once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ConsoleDriver.h"
#include "ConsoleFixture.h"

namespace ss::console::test {
namespace {

class ConsoleDriverTest : public ConsoleFixture {};

TEST_F(ConsoleDriverTest, EveryComponentOfTheFormCarriesItsName) {
  TfrmMain& form = MakeForm();
  const TConsoleDriver ui(form);
  for (const char* name :
       {"MainMenu1", "PopupMenu", "miClose", "N1", "miProperties", "miAdd", "RemovePortAction", "miExit",
        "ShowHostAction", "RegisteredAction", "AllowXML", "DisconnectAction", "N5", "N6", "N9", "ApplyAction",
        "PortList", "Pages", "StatPage", "PropPage", "ConnectionList", "UserStatus", "Label2", "PortNo", "ThreadSize",
        "Timeout", "InterceptGUID", "PortUpDown", "ThreadUpDown", "TimeoutUpDown", "ApplyButton", "UpdateTimer",
        "Timer1", "Timer2"}) {
    EXPECT_TRUE(ui.Carries(name)) << name;
  }
}

TEST_F(ConsoleDriverTest, ANameTheWindowDoesNotCarryFailsTheTest) {
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(ui.Trigger("miNoSuchItem"), std::logic_error),
                          "the console window has no QAction named 'miNoSuchItem'");
  // The right name of the wrong kind is no match either.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(ui.FireTimer("miAdd"), std::logic_error),
                          "the console window has no QTimer named 'miAdd'");
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(ui.ClickUpDown(TField::InterceptGUID, true), std::logic_error),
                          "the console window has no ss::console::TUpDown named 'InterceptGUIDUpDown'");
}

}  // namespace
}  // namespace ss::console::test

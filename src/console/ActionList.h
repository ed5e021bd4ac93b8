// TActionList: the window's commands with their update rules. Each command
// is a QAction with a handler and, optionally, a rule that says whether it
// may run now. The rules are re-evaluated whenever the application is idle
// (the event loop is about to wait for input) and again right before the
// command runs; a command whose rule says no at that moment does nothing.
//
// Owned by the window (a QObject child); the actions belong to the window
// too and must outlive the list. Main thread only.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <vector>

class QAction;

namespace ss::console {

class TActionList final : public QObject {
 public:
  using TExecute = std::function<void()>;
  using TUpdate = std::function<bool()>;

  // Watches the main thread's event loop for idle moments.
  explicit TActionList(QObject* parent);

  // Binds action to execute (run when it is triggered) and to update (null:
  // always enabled). What execute raises goes to report, when the command
  // is triggered from a menu, a button or a shortcut.
  void Add(QAction* action, TExecute execute, TUpdate update = {});
  void SetErrorReport(std::function<void(const std::exception&)> report) { FReport = std::move(report); }

  // Re-evaluates every rule and sets the actions' enabled states (the idle
  // work; also callable directly).
  void UpdateAll();
  // Re-evaluates action's rule, sets its enabled state and returns it.
  bool Update(QAction* action);
  // Re-evaluates action's rule and runs its handler when it allows.
  // Returns whether it ran. Errors of the handler pass to the caller.
  bool Execute(QAction* action);

  // How many idle passes have run (for the tests).
  int IdlePasses() const noexcept { return FIdlePasses; }

 private:
  struct TCommand {
    QAction* Action;
    TExecute Execute;
    TUpdate Rule;
  };
  TCommand* Find(QAction* action);
  void Triggered(QAction* action);

  std::vector<TCommand> FCommands;
  std::function<void(const std::exception&)> FReport;
  int FIdlePasses = 0;
  bool FUpdating = false;
};

}  // namespace ss::console

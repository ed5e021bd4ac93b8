#include "console/ActionList.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QThread>
#include <exception>

#include "platform/base/Errors.h"

namespace ss::console {

TActionList::TActionList(QObject* parent) : QObject(parent) {
  // The dispatcher of the thread the list lives on: it announces each time it
  // has nothing left to do and is about to wait.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      ++FIdlePasses;
      try {
        UpdateAll();
      } catch (const std::exception& e) {
        if (FReport) FReport(e);
      }
    });
  }
}

void TActionList::Add(QAction* action, TExecute execute, TUpdate update) {
  FCommands.push_back(TCommand{action, std::move(execute), std::move(update)});
  connect(action, &QAction::triggered, this, [this, action] { Triggered(action); });
  Update(action);
}

TActionList::TCommand* TActionList::Find(QAction* action) {
  for (TCommand& command : FCommands) {
    if (command.Action == action) return &command;
  }
  return nullptr;
}

bool TActionList::Update(QAction* action) {
  TCommand* command = Find(action);
  if (command == nullptr) throw EError("The command " + action->objectName().toStdString() + " is not in the list");
  const bool enabled = !command->Rule || command->Rule();
  // Only a change reaches the menus and buttons (each change wakes them).
  if (action->isEnabled() != enabled) action->setEnabled(enabled);
  return enabled;
}

void TActionList::UpdateAll() {
  // A rule that shows a box would let the loop go idle again inside it.
  if (FUpdating) return;
  FUpdating = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FUpdating};
  for (TCommand& command : FCommands) Update(command.Action);
}

bool TActionList::Execute(QAction* action) {
  if (!Update(action)) return false;
  Find(action)->Execute();
  return true;
}

void TActionList::Triggered(QAction* action) {
  try {
    Execute(action);
  } catch (const std::exception& e) {
    if (FReport) FReport(e);
  }
}

}  // namespace ss::console

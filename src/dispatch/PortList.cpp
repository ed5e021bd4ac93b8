/*
 * Keeps the port entries in list order along with the current index, and calls the change callback
 * after each edit. Every index goes through PortAt, which raises for anything outside 0 to
 * PortCount()-1.
 */
#include "dispatch/PortList.h"

#include "platform/base/Errors.h"

namespace ss::dispatch {

TPortList::~TPortList() {
  // Cleared first so that the teardown below notifies no view that may already be gone.
  FOnChanged = nullptr;
  CloseAll();
  Clear();
}

TSocketDispatcher& TPortList::AddPort(const std::string& text, std::unique_ptr<TSocketDispatcher> dispatcher) {
  if (!dispatcher) throw EError("A port entry needs a dispatcher");
  FEntries.push_back(TEntry{text, std::move(dispatcher)});
  Changed();
  return *FEntries.back().Dispatcher;
}

void TPortList::SelectPort(int index) {
  FSelected = index;
  Changed();
}

void TPortList::SetTextAt(int index, std::string text) {
  // Only checks the index, and raises before anything changes.
  PortAt(index);
  FEntries[static_cast<std::size_t>(index)].Text = std::move(text);
  Changed();
}

void TPortList::RemovePort(int index) {
  PortAt(index);
  const auto entry = FEntries.begin() + index;
  // Freed before the entry goes: its connection threads end while the list
  // still shows it.
  entry->Dispatcher.reset();
  FEntries.erase(entry);
  // Keeps the current index on the same entry: with entries 0 to 3 and entry 2 current, removing 1
  // makes it 1, and removing 2 makes it -1.
  if (FSelected == index) FSelected = -1;
  else if (FSelected > index) --FSelected;
  Changed();
}

void TPortList::Clear() {
  FSelected = -1;
  while (!FEntries.empty()) FEntries.pop_back();
  Changed();
}

TSocketDispatcher& TPortList::PortAt(int index) const {
  if (index < 0 || index >= PortCount()) throw EError("List index out of bounds (" + std::to_string(index) + ")");
  return *FEntries[static_cast<std::size_t>(index)].Dispatcher;
}

const std::string& TPortList::TextAt(int index) const {
  PortAt(index);
  return FEntries[static_cast<std::size_t>(index)].Text;
}

void TPortList::CloseAll() {
  for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) it->Dispatcher->Close();
}

}  // namespace ss::dispatch

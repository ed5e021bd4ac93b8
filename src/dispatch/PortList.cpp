#include "dispatch/PortList.h"

#include "platform/base/Errors.h"

namespace ss::dispatch {

TPortList::~TPortList() {
  CloseAll();
  while (!FEntries.empty()) FEntries.pop_back();
}

TSocketDispatcher& TPortList::AddPort(const std::string& text, std::unique_ptr<TSocketDispatcher> dispatcher) {
  if (!dispatcher) throw EError("A port entry needs a dispatcher");
  FEntries.push_back(TEntry{text, std::move(dispatcher)});
  return *FEntries.back().Dispatcher;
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

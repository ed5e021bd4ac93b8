// TPortList: the port list of the console, sockhost and the tests: the
// entries (text and dispatcher, owned) and the current entry. The two
// switches live in the connection rows it is given, as they do on the
// console's connection page, so that new connection threads see the
// registered-only switch. A view follows the list through OnChanged.
//
// Main thread only. Freeing the list closes and frees every dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/ConnectionRows.h"
#include "dispatch/PortSettings.h"

namespace ss::dispatch {

class TPortList final : public IPortList {
 public:
  explicit TPortList(TConnectionRows& rows) : FRows(rows) {}
  ~TPortList();
  TPortList(const TPortList&) = delete;
  TPortList& operator=(const TPortList&) = delete;

  TSocketDispatcher& AddPort(const std::string& text, std::unique_ptr<TSocketDispatcher> dispatcher) override;
  int PortCount() const override { return static_cast<int>(FEntries.size()); }
  TSocketDispatcher& PortAt(int index) const override;
  void SelectPort(int index) override;
  bool ShowHost() const override { return FRows.ShowHost(); }
  void SetShowHost(bool show) override { FRows.SetShowHost(show); }
  bool RegisteredOnly() const override { return FRows.RegisteredOnly(); }
  void SetRegisteredOnly(bool registeredOnly) override { FRows.SetRegisteredOnly(registeredOnly); }

  const std::string& TextAt(int index) const;
  void SetTextAt(int index, std::string text);
  int Selected() const noexcept { return FSelected; }
  // Removes entry index and frees its dispatcher (closing its port); the
  // current entry becomes none when it was that one.
  void RemovePort(int index);
  // Removes every entry, last first (after CloseAll: nothing waits).
  void Clear();
  // Called after every change of the entries, their texts or the current
  // entry; null: nobody follows.
  void SetOnChanged(std::function<void()> onChanged) { FOnChanged = std::move(onChanged); }
  // Closes every port, last first (the list stays).
  void CloseAll();

 private:
  struct TEntry {
    std::string Text;
    std::unique_ptr<TSocketDispatcher> Dispatcher;
  };
  TConnectionRows& FRows;
  std::vector<TEntry> FEntries;
  int FSelected = -1;
  std::function<void()> FOnChanged;

  void Changed() const {
    if (FOnChanged) FOnChanged();
  }
};

}  // namespace ss::dispatch

// TPortPageRules: the rules of the console's property page "属性", which
// edits the current port of a port list: checking the field texts, asking
// before connections are killed, closing, setting and reopening a port
// (apply); adding a port; removing one; choosing another port while changes
// are pending; and the close of the window with changes pending.
//
// The page hands in its four field texts (TPortFields) at each command; the
// rules keep no copy of them. Questions go to the operator notice; errors
// are raised with the texts the operator reads. The list and the notice are
// the caller's and must outlive the rules; the list owns every dispatcher.
//
// Main thread only (the port list's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dispatch/OperatorTexts.h"
#include "dispatch/PortList.h"
#include "dispatch/ServingContext.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::dispatch {

// What the page's numeric fields take, and the steps of their up-downs.
struct TFieldRange {
  const char* Label;  // the field's caption, named in kOutOfRange
  int Min;
  int Max;
  int Step;
};
inline constexpr TFieldRange kPortRange{"监听端口", 1, 32767, 1};
inline constexpr TFieldRange kThreadCacheRange{"线程缓存容量", 0, 1000, 1};
inline constexpr TFieldRange kTimeoutRange{"非活动超时时间长", 0, 32767, 30};

// The page's four fields as the operator left them, and whether any of them
// changed since the current port was shown.
struct TPortFields {
  std::string Port;
  std::string ThreadCacheSize;
  std::string Timeout;
  std::string InterceptGUID;
  bool Modified = false;
};

class TPortPageRules {
 public:
  // What an apply did.
  enum class EApplied { Nothing, Applied, Declined };

  TPortPageRules(TPortList& ports, TServingContext context, sys::IOperatorNotice& notice);

  // The current port, -1 when none.
  int Current() const noexcept { return FPorts.Selected(); }
  bool HasCurrent() const noexcept { return Current() != -1; }
  // The current port's settings as the fields show them (Modified false);
  // empty fields when no port is current.
  TPortFields Shown() const;

  // The three numeric fields converted in order; the first that is no
  // integer raises kNotAnInteger. Changes nothing.
  static void CheckIntegers(const TPortFields& fields);
  // The port field alone (leaving it must leave an integer).
  static void CheckPortInteger(const TPortFields& fields);

  // Whether there are pending changes to apply.
  bool CanApply(const TPortFields& fields) const noexcept { return HasCurrent() && fields.Modified; }
  // Applies pending changes to the current port: the fields are checked
  // (integers, then ranges) while the port still listens; with clients
  // connected the operator is asked first, and a No changes nothing
  // (Declined); then the port closes, takes the four settings and its new
  // text, and reopens. An open failure raises with the port closed and the
  // settings kept. Nothing pending: Nothing.
  EApplied Apply(const TPortFields& fields);

  // Makes entry index (-1 or past the end of a non-empty list: the first)
  // current. Pending changes of the port that was current are applied
  // first; an error there passes on with the current port unchanged. A No
  // drops them. Choosing the current port does nothing.
  void Select(int index, const TPortFields& fields);

  // A new port numbered one past the port field, added last and made
  // current (pending changes applied first, as by Select). The fields must
  // be integers and the new number within the port range. Returns its index.
  int Add(const TPortFields& fields);

  // Whether the current port may be removed: one other stays.
  bool CanRemove() const noexcept { return FPorts.PortCount() >= 2 && HasCurrent(); }
  // Removes and frees the current port (its connections end) and makes the
  // first one current. The fields must be integers.
  void Remove(const TPortFields& fields);

  // The window closes: pending changes are applied (a No keeps the port as
  // it was), then confirmExit (null: nothing to confirm) may refuse the
  // close, then the list and its switches are saved. Raises what applying
  // or saving raises.
  struct TClosed {
    EApplied Applied = EApplied::Nothing;
    bool Accepted = false;
  };
  TClosed SaveOnClose(const TPortFields& fields, const std::function<bool()>& confirmExit = {});
  // The ordered end: pending changes are applied only where that asks
  // nothing (a port with clients keeps its settings), then saved.
  void SaveOnStop(const TPortFields& fields);

 private:
  TPortList& FPorts;
  TServingContext FContext;
  sys::IOperatorNotice& FNotice;
};

}  // namespace ss::dispatch

/*
 * Carries out the property page's commands on the port list's current entry, using the field texts
 * passed with each call. Texts go through ToInt and then CheckRange, so a non-number raises before
 * any range test. Select, Add and both saves run Apply first.
 */
#include "dispatch/PortPageRules.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "dispatch/SocketDispatcher.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::dispatch {
namespace {

// The field's text as an integer, or kNotAnInteger.
int ToInt(const std::string& text) {
  std::int32_t value = 0;
  if (!text::TryStrToInt(text, value)) throw EError(text::Format(kNotAnInteger, text.c_str()));
  return value;
}

// Refuses an integer outside range (text: as the operator typed it).
void CheckRange(std::int64_t value, const std::string& text, const TFieldRange& range) {
  // Taken as 64-bit so that Add's widened number fits; for example "1001" in the thread cache
  // field fails its 0 to 1000 range.
  if (value < range.Min || value > range.Max)
    throw EError(text::Format(kOutOfRange, range.Label, text.c_str(), range.Min, range.Max));
}

}  // namespace

TPortPageRules::TPortPageRules(TPortList& ports, TServingContext context, sys::IOperatorNotice& notice)
    : FPorts(ports), FContext(std::move(context)), FNotice(notice) {}

TPortFields TPortPageRules::Shown() const {
  if (!HasCurrent()) return {};
  const TSocketDispatcher& port = FPorts.PortAt(Current());
  return TPortFields{std::to_string(port.Port()), std::to_string(port.ThreadCacheSize()),
                     std::to_string(port.Timeout()), port.InterceptGUID(), false};
}

void TPortPageRules::CheckIntegers(const TPortFields& fields) {
  ToInt(fields.Port);
  ToInt(fields.ThreadCacheSize);
  ToInt(fields.Timeout);
}

void TPortPageRules::CheckPortInteger(const TPortFields& fields) { ToInt(fields.Port); }

TPortPageRules::EApplied TPortPageRules::Apply(const TPortFields& fields) {
  if (!CanApply(fields)) return EApplied::Nothing;
  TSocketDispatcher& port = FPorts.PortAt(Current());
  // Everything is checked while the port still listens: a typing error
  // leaves it serving as it was.
  const int number = ToInt(fields.Port);
  const int threads = ToInt(fields.ThreadCacheSize);
  const int timeout = ToInt(fields.Timeout);
  CheckRange(number, fields.Port, kPortRange);
  CheckRange(threads, fields.ThreadCacheSize, kThreadCacheRange);
  CheckRange(timeout, fields.Timeout, kTimeoutRange);
  // The question is asked only when clients are connected; with none, the port is closed without
  // asking.
  if (port.ActiveConnections() > 0 &&
      FNotice.MessageBox(kKillConnectionsQuestion, kConfirmCaption, sys::MB_YESNO | sys::MB_ICONQUESTION) !=
          sys::IDYES) {
    return EApplied::Declined;
  }
  port.Close();
  port.SetPort(number);
  // The entry shows the field text as typed, and the list's change callback fires here while the
  // port is closed.
  FPorts.SetTextAt(Current(), fields.Port);
  port.SetThreadCacheSize(threads);
  port.SetInterceptGUID(fields.InterceptGUID);
  port.SetTimeout(timeout);
  port.Open();
  return EApplied::Applied;
}

void TPortPageRules::Select(int index, const TPortFields& fields) {
  if (index == Current()) return;
  Apply(fields);
  // An out-of-range index, such as 5 in a three-entry list, becomes 0; in an empty list it becomes
  // -1.
  if (index < 0 || index >= FPorts.PortCount()) index = FPorts.PortCount() > 0 ? 0 : -1;
  FPorts.SelectPort(index);
}

int TPortPageRules::Add(const TPortFields& fields) {
  CheckIntegers(fields);
  // Widened: the field may hold the largest integer.
  const std::int64_t next = static_cast<std::int64_t>(ToInt(fields.Port)) + 1;
  // A port field of "32767" gives 32768, which fails the 1 to 32767 range and reports the text
  // "32768"; nothing is added.
  CheckRange(next, std::to_string(next), kPortRange);
  auto dispatcher = std::make_unique<TSocketDispatcher>(FContext);
  dispatcher->SetPort(static_cast<int>(next));
  FPorts.AddPort(std::to_string(next), std::move(dispatcher));
  const int index = FPorts.PortCount() - 1;
  // The new entry is not current yet, so the Apply inside Select writes pending changes to the
  // previously current port before the switch.
  Select(index, fields);
  return index;
}

void TPortPageRules::Remove(const TPortFields& fields) {
  CheckIntegers(fields);
  if (!CanRemove()) return;
  const int index = Current();
  FPorts.SelectPort(-1);
  // Freeing it closes the port: its connections end and their rows go.
  FPorts.RemovePort(index);
  FPorts.SelectPort(0);
}

TPortPageRules::TClosed TPortPageRules::SaveOnClose(const TPortFields& fields,
                                                    const std::function<bool()>& confirmExit) {
  TClosed closed;
  closed.Applied = Apply(fields);
  // The apply result is still returned when the close is refused; nothing is saved then.
  if (confirmExit && !confirmExit()) return closed;
  SavePortSettings(FPorts);
  closed.Accepted = true;
  return closed;
}

void TPortPageRules::SaveOnStop(const TPortFields& fields) {
  // A port with clients is skipped, so this never puts a question to the operator.
  if (HasCurrent() && FPorts.PortAt(Current()).ActiveConnections() == 0) Apply(fields);
  SavePortSettings(FPorts);
}

}  // namespace ss::dispatch

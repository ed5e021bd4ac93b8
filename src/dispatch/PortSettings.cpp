/*
 * Builds the port list from the settings store and writes it back. LoadPortSettings reads the
 * process-wide reply and client limits into the serving context before any dispatcher is made from
 * that context. It then creates and opens one entry per stored section through CreatePortEntry.
 * SavePortSettings rebuilds the store from the list, carrying the stored limit values across the
 * erase of every section.
 */
#include "dispatch/PortSettings.h"

#include <exception>
#include <optional>

#include "dispatch/SettingsStore.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::dispatch {

namespace {

constexpr const char* kShowHost = "ShowHost";
constexpr const char* kRegisteredOnly = "RegisteredOnly";

}  // namespace

TSocketDispatcher& CreatePortEntry(IPortList& ports, int port, TSettingsStore& store,
                                   const TServingContext& context) {
  auto made = std::make_unique<TSocketDispatcher>(context);
  made->LoadFromStore(port, store);
  const std::string text = std::to_string(made->Port());
  // The entry is listed before Open, so a port that fails to open stays in the list; the error
  // adds the port number to the underlying message.
  TSocketDispatcher& dispatcher = ports.AddPort(text, std::move(made));
  try {
    dispatcher.Open();
  } catch (const std::exception& e) {
    throw EError(text::Format("打开 %d 端口  发生: %s 错误", dispatcher.Port(), e.what()));
  }
  return dispatcher;
}

void LoadReplyLimits(TSettingsStore& store, TServingContext& context) {
  const char* section = TSocketDispatcher::kSettingsSection;
  std::int32_t seconds = store.ReadInteger(section, kReplyStallSeconds, kDefaultReplyStallSeconds);
  // A negative value falls back to the default of 60 seconds; 0 stays and means no limit.
  if (seconds < 0) seconds = kDefaultReplyStallSeconds;
  context.ReplyStallLimit = std::chrono::seconds(seconds);
  std::int32_t mebibytes = store.ReadInteger(section, kReplyBudgetMiB, kDefaultReplyBudgetMiB);
  if (mebibytes < 0) mebibytes = kDefaultReplyBudgetMiB;
  // A budget already in the context is kept, and only its limit is set.
  if (!context.ReplyBudget) context.ReplyBudget = protocol::TReplyBudget::Process();
  // Multiplied in 64 bits: 4096 MiB gives 4294967296 bytes, past the 32-bit range.
  context.ReplyBudget->SetLimit(static_cast<std::int64_t>(mebibytes) * 1024 * 1024);
}

namespace {

// A limit of "Settings": 0 or more; negative or no number reads as the default.
std::int32_t ReadLimit(TSettingsStore& store, const char* name, std::int32_t defaultValue) {
  const std::int32_t value = store.ReadInteger(TSocketDispatcher::kSettingsSection, name, defaultValue);
  return value < 0 ? defaultValue : value;
}

}  // namespace

void LoadClientLimits(TSettingsStore& store, TServingContext& context) {
  // The context's default durations are divided by 1000 to give whole seconds, the unit the store
  // holds.
  constexpr std::int32_t kDefaultStallSeconds = TServingContext::kDefaultFrameStallLimit.count() / 1000;
  constexpr std::int32_t kDefaultFirstSeconds = TServingContext::kDefaultFirstFrameLimit.count() / 1000;
  context.FrameStallLimit = std::chrono::seconds(ReadLimit(store, kFrameStallSeconds, kDefaultStallSeconds));
  context.FirstFrameBytes = ReadLimit(store, kFirstFrameBytes, TServingContext::kDefaultFirstFrameBytes);
  context.FirstFrameLimit = std::chrono::seconds(ReadLimit(store, kFirstFrameSeconds, kDefaultFirstSeconds));
  context.MaxConnectionsPerPort =
      ReadLimit(store, kMaxConnectionsPerPort, TServingContext::kDefaultMaxConnectionsPerPort);
  // As with the reply budget, a quota already in the context is reused.
  if (!context.Connections) context.Connections = TConnectionQuota::Process();
  context.Connections->SetCap(ReadLimit(store, kMaxConnections, TServingContext::kDefaultMaxConnections));
}

void LoadPortSettings(IPortList& ports, TServingContext& context) {
  TSettingsStore store;
  LoadReplyLimits(store, context);
  LoadClientLimits(store, context);
  const std::vector<std::string> names = store.ReadSections();
  // With zero or one section, a single port is made from the "Settings" section (port -1).
  if (names.size() < 2) {
    CreatePortEntry(ports, -1, store, context);
  } else {
    for (const std::string& name : names) {
      // Sections "Settings", "211" and "212" give ports 211 and 212 in the store's order; the name
      // is matched ignoring case.
      if (text::EqualsNoCase(name, TSocketDispatcher::kSettingsSection)) continue;
      std::int32_t port = 0;
      if (!text::TryStrToInt(name, port)) throw EError(text::Format("'%s' is not a valid integer value", name.c_str()));
      CreatePortEntry(ports, port, store, context);
    }
  }
  ports.SelectPort(0);
  ports.SetShowHost(store.ReadBool(TSocketDispatcher::kSettingsSection, kShowHost, false));
  ports.SetRegisteredOnly(store.ReadBool(TSocketDispatcher::kSettingsSection, kRegisteredOnly, true));
}

void SavePortSettings(const IPortList& ports) {
  TSettingsStore store;
  // Kept as the operator wrote them, present or not.
  const char* kept[] = {kReplyStallSeconds, kReplyBudgetMiB,       kFrameStallSeconds, kFirstFrameBytes,
                        kFirstFrameSeconds, kMaxConnectionsPerPort, kMaxConnections};
  // Read before the erase below removes the "Settings" section, and kept as strings so that a
  // value that is no number survives unchanged.
  std::optional<std::string> keptValues[std::size(kept)];
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    if (store.ValueExists(TSocketDispatcher::kSettingsSection, kept[i]))
      keptValues[i] = store.ReadString(TSocketDispatcher::kSettingsSection, kept[i], "");
  }
  for (const std::string& name : store.ReadSections()) {
    if (!store.EraseSection(name)) throw EError(text::Format("Failed to delete key %s", name.c_str()));
  }
  // The switches and kept limits are written after every port's section.
  for (int i = 0; i < ports.PortCount(); ++i) ports.PortAt(i).SaveToStore(store);
  store.WriteBool(TSocketDispatcher::kSettingsSection, kShowHost, ports.ShowHost());
  store.WriteBool(TSocketDispatcher::kSettingsSection, kRegisteredOnly, ports.RegisteredOnly());
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    if (keptValues[i]) store.WriteString(TSocketDispatcher::kSettingsSection, kept[i], *keptValues[i]);
  }
}

}  // namespace ss::dispatch

#include "dispatch/PortSettings.h"

#include <exception>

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
  TSocketDispatcher& dispatcher = ports.AddPort(text, std::move(made));
  try {
    dispatcher.Open();
  } catch (const std::exception& e) {
    throw EError(text::Format("打开 %d 端口  发生: %s 错误", dispatcher.Port(), e.what()));
  }
  return dispatcher;
}

void LoadPortSettings(IPortList& ports, const TServingContext& context) {
  TSettingsStore store;
  const std::vector<std::string> names = store.ReadSections();
  if (names.size() < 2) {
    CreatePortEntry(ports, -1, store, context);
  } else {
    for (const std::string& name : names) {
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
  for (const std::string& name : store.ReadSections()) {
    if (!store.EraseSection(name)) throw EError(text::Format("Failed to delete key %s", name.c_str()));
  }
  for (int i = 0; i < ports.PortCount(); ++i) ports.PortAt(i).SaveToStore(store);
  store.WriteBool(TSocketDispatcher::kSettingsSection, kShowHost, ports.ShowHost());
  store.WriteBool(TSocketDispatcher::kSettingsSection, kRegisteredOnly, ports.RegisteredOnly());
}

}  // namespace ss::dispatch

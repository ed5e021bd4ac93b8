#include "ServingFixture.h"

#include <dlfcn.h>

#include "platform/comrt/Activation.h"
#include "platform/comrt/Apartment.h"

namespace ss::dispatch::test {

namespace {

// Registers the in-process test classes under the current machine root.
void RegisterTestClasses() {
  void* module = ::dlopen(SS_DISPATCH_TESTCLASS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto registerServer = reinterpret_cast<com::TDllRegisterServer>(::dlsym(module, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), com::S_OK);
  // The library stays loaded: activation loads it by the same path.
}

}  // namespace

void ServingFixture::SetUp() {
  FMainThread = std::make_unique<com::TMainThreadBinding>();
  com::CoInitialize(nullptr);
  RegisterTestClasses();
}

void ServingFixture::TearDown() {
  // Ports close on the main thread, serving their threads' last calls.
  FPorts.clear();
  for (const auto& box : FErrors.BoxesSoFar()) ADD_FAILURE() << "unexpected box [" << box.Caption << "] " << box.Text;
  com::CoUninitialize();
  FMainThread.reset();
}

TSocketDispatcher& ServingFixture::OpenPort(int threadCacheSize, int timeoutMinutes) {
  auto port = std::make_unique<TSocketDispatcher>(Context());
  port->SetThreadCacheSize(threadCacheSize);
  port->SetTimeout(timeoutMinutes);
  port->Open();
  FPorts.push_back(std::move(port));
  return *FPorts.back();
}

bool ServingFixture::WaitForRows(int count) {
  return ServeUntil([this, count] { return FRows.RowCount() == count; });
}

}  // namespace ss::dispatch::test

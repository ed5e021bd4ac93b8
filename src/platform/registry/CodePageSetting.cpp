/*
 * Returns the registry's ACP value when it is positive and the text layer can convert with it; a
 * missing key, a non-positive value, or any raised EError gives kDefaultAnsiCodePage.
 */
#include "platform/registry/CodePageSetting.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace ss::registry {

std::uint32_t ReadAnsiCodePage() {
  try {
    TRegistry registry(KEY_READ);
    if (!registry.OpenKeyReadOnly(kCodePageKey)) return kDefaultAnsiCodePage;
    const std::int32_t codePage = registry.ReadInteger("ACP", 0);
    if (codePage <= 0) return kDefaultAnsiCodePage;
    text::CodePageToUtf16("", static_cast<std::uint32_t>(codePage));  // raises when unknown
    return static_cast<std::uint32_t>(codePage);
  } catch (const EError&) {
    return kDefaultAnsiCodePage;
  }
}

}  // namespace ss::registry

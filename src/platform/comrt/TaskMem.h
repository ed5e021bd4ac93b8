// Task memory: the allocator through which the runtime hands out memory that
// the receiver frees (ProgIDFromCLSID's text, category descriptions). Any
// thread; memory may be freed by another thread than the one that made it.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/com/ComTypes.h"

namespace ss::com {

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* memory);

// A zero-terminated copy of text in task memory; null when memory runs out.
LPOLESTR CoTaskMemDupString(std::u16string_view text);

}  // namespace ss::com

/*
 * Task memory over the C heap: malloc and free do the work, and the string copy is built on the
 * same allocator.
 */
#include "platform/comrt/TaskMem.h"

#include <cstdlib>
#include <cstring>

namespace ss::com {

// A zero-byte request asks malloc for one byte, so a successful allocation of size zero still
// yields a non-null pointer that can be freed.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* memory) { std::free(memory); }

LPOLESTR CoTaskMemDupString(std::u16string_view text) {
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
  copy[text.size()] = u'\0';
  return copy;
}

}  // namespace ss::com

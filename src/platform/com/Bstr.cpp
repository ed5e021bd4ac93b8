// BSTR allocation. Layout of one allocation:
//   [ULONG byte length][characters ...][one zero OLECHAR]
// and the BSTR points at the first character. Allocations use malloc/free so
// strings may be handed between modules that share this library.
#include <cstdlib>
#include <cstring>

#include "platform/com/OleAuto.h"

namespace ss::com {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(ULONG);
// The largest byte length a BSTR can state (the prefix is 32 bits and callers
// read it back as UINT); longer requests fail like an out-of-memory.
constexpr std::size_t kMaxByteLength = 0xFFFFFFF0u;

BSTR AllocateBytes(const void* bytes, std::size_t byteLen) {
  if (byteLen > kMaxByteLength) return nullptr;
  // Prefix, the bytes, the terminating OLECHAR (two bytes, after an odd byte
  // count as well).
  char* block = static_cast<char*>(std::malloc(kPrefixBytes + byteLen + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const ULONG stored = static_cast<ULONG>(byteLen);
  std::memcpy(block, &stored, kPrefixBytes);
  char* data = block + kPrefixBytes;
  if (bytes != nullptr)
    std::memcpy(data, bytes, byteLen);
  else
    std::memset(data, 0, byteLen);
  data[byteLen] = 0;
  data[byteLen + 1] = 0;
  return reinterpret_cast<BSTR>(data);
}

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefixBytes; }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t len = 0;
  while (text[len] != 0) ++len;
  return AllocateBytes(text, len * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  return AllocateBytes(text, static_cast<std::size_t>(len) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLen) { return AllocateBytes(bytes, byteLen); }

int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT len) {
  if (target == nullptr) return 0;
  // text may point into the old string: copy before freeing it.
  BSTR fresh = SysAllocStringLen(text, len);
  if (fresh == nullptr) return 0;
  SysFreeString(*target);
  *target = fresh;
  return 1;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  ULONG stored = 0;
  std::memcpy(&stored, BlockOf(text), kPrefixBytes);
  return stored;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BlockOf(text));
}

}  // namespace ss::com

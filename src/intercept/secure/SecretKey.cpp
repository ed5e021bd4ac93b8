/*
 * Loads the pre-shared key from its file and holds it, wiping every buffer that held key text or
 * bytes. LoadKeyFile checks the open file's type, owner and mode. It then reads at most one byte
 * past the size limit, trims blanks and decodes exactly 64 hexadecimal digits.
 */
#include "intercept/secure/SecretKey.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Errors.h"
#include "platform/base/ScopeGuard.h"

namespace ss::intercept {
namespace {

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw EError("The key file " + path + " " + why);
}

}  // namespace

TSecretKey::~TSecretKey() { sodium_memzero(FBytes.data(), FBytes.size()); }

TSecretKey LoadKeyFile(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO or device from waiting before the regular-file check can
  // refuse it. The checks below use fstat on this descriptor, so they apply to the file actually
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) Refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
  base::TScopeGuard closeFile([fd] { ::close(fd); });
  struct stat status {};
  if (::fstat(fd, &status) != 0) Refuse(path, std::string("cannot be examined: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) Refuse(path, "is not a regular file");
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    Refuse(path, "belongs to user " + std::to_string(status.st_uid) + ", neither this process's user (" +
                     std::to_string(::geteuid()) + ") nor root; another user could change the key (chown it)");
  }
  // Any group or other permission bit refuses the file; a mode of 0640, for example, is reported
  // as "0640".
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    Refuse(path, std::string("may be used by others (mode ") + mode + "); allow its owner alone (chmod 600)");
  }

  // The buffer is one byte longer than the limit, so a full buffer proves the file is too long.
  char text[kMaxKeyFileSize + 1];
  // Whatever was read is wiped however the reading ends.
  base::TScopeGuard wipe([&text] { sodium_memzero(text, sizeof text); });
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
    // Reading stops at 4097 bytes; a shorter file ends at end of file.
    if (length == sizeof text) break;
  }
  constexpr const char* kFormat = "does not hold a key: 64 hexadecimal digits expected";
  if (length > kMaxKeyFileSize) Refuse(path, kFormat);

  std::size_t begin = 0;
  std::size_t end = length;
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // After blanks are trimmed from both ends, exactly 64 digits must remain. A blank inside the key
  // fails as a non-digit.
  if (end - begin != 2 * TSecretKey::kSize) Refuse(path, kFormat);
  std::array<std::uint8_t, TSecretKey::kSize> bytes{};
  // The decoded bytes are wiped once TSecretKey has copied them, and also on any refusal.
  base::TScopeGuard wipeBytes([&bytes] { sodium_memzero(bytes.data(), bytes.size()); });
  // Every byte is ORed in, so an all-zero key is found without a second pass.
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < TSecretKey::kSize; ++i) {
    const int high = HexDigit(text[begin + 2 * i]);
    const int low = HexDigit(text[begin + 2 * i + 1]);
    if (high < 0 || low < 0) Refuse(path, kFormat);
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    any |= bytes[i];
  }
  if (any == 0) Refuse(path, "holds a key of zeros; make one at random");
  return TSecretKey(bytes);
}

}  // namespace ss::intercept

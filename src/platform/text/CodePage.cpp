// The process's ANSI code page and conversions between UTF-16 and the bytes of
// a Windows code page. iconv does the table work; characters it cannot map are
// replaced here one at a time, as the platform's converters replace them.
#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <bit>
#include <string>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::text {
namespace {

std::atomic<std::uint32_t> GAnsiCodePage{936};

constexpr const char* kUtf16Name = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr std::size_t kChunk = 4096;

// The iconv name of a Windows code page: "CP<n>", except for the few the C
// library knows only under their standard names.
std::string IconvName(std::uint32_t codePage) {
  switch (codePage) {
    case 0: return IconvName(AnsiCodePage());  // CP_ACP
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

// One iconv descriptor, owned for the length of one conversion (descriptors
// carry state and must not be shared between threads).
class TIconv {
 public:
  TIconv(const std::string& to, const std::string& from, std::uint32_t codePage)
      : FHandle(iconv_open(to.c_str(), from.c_str())) {
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw EError(Format("Code page %u is not supported", static_cast<unsigned>(codePage)));
  }
  ~TIconv() { iconv_close(FHandle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  // Converts as much of [in, in+inLeft) as it can into out; returns errno of
  // the stop (0 when all input was consumed).
  int Convert(const char*& in, std::size_t& inLeft, std::string& out) {
    char buffer[kChunk];
    for (;;) {
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      const std::size_t rc = iconv(FHandle, const_cast<char**>(&in), &inLeft, &dst, &dstLeft);
      const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (error == E2BIG) continue;
      if (error != 0) return error;
      if (inLeft == 0) return 0;
    }
  }

  // Writes any shift sequence that ends the output.
  void Finish(std::string& out) {
    char buffer[64];
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    iconv(FHandle, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
  }

 private:
  iconv_t FHandle;
};

}  // namespace

std::uint32_t AnsiCodePage() { return GAnsiCodePage.load(std::memory_order_relaxed); }

void SetAnsiCodePage(std::uint32_t codePage) { GAnsiCodePage.store(codePage, std::memory_order_relaxed); }

std::string Utf16ToCodePage(std::u16string_view text, std::uint32_t codePage) {
  TIconv converter(IconvName(codePage), kUtf16Name, codePage);
  std::string out;
  out.reserve(text.size());
  const char* in = reinterpret_cast<const char*>(text.data());
  std::size_t inLeft = text.size() * sizeof(char16_t);
  while (inLeft > 0) {
    if (converter.Convert(in, inLeft, out) == 0) break;
    // A character the code page cannot hold (or an unpaired surrogate, or a
    // pair cut at the end): one '?' for the whole character.
    const auto* unit = reinterpret_cast<const char16_t*>(in);
    std::size_t skip = sizeof(char16_t);
    if (*unit >= 0xD800 && *unit <= 0xDBFF && inLeft >= 2 * sizeof(char16_t) && unit[1] >= 0xDC00 &&
        unit[1] <= 0xDFFF)
      skip = 2 * sizeof(char16_t);
    out.push_back('?');
    in += skip;
    inLeft -= skip;
  }
  converter.Finish(out);
  return out;
}

std::u16string CodePageToUtf16(std::string_view bytes, std::uint32_t codePage) {
  TIconv converter(kUtf16Name, IconvName(codePage), codePage);
  std::string wide;  // UTF-16 units as raw bytes
  wide.reserve(bytes.size() * 2);
  const char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  static constexpr char16_t kReplacement = 0xFFFD;
  while (inLeft > 0) {
    const int error = converter.Convert(in, inLeft, wide);
    if (error == 0) break;
    // An unreadable byte: U+FFFD for it and carry on with the next one. A
    // sequence cut at the end (EINVAL) becomes one U+FFFD.
    wide.append(reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement);
    if (error == EINVAL) break;
    ++in;
    --inLeft;
  }
  std::u16string out(wide.size() / sizeof(char16_t), u'\0');
  wide.copy(reinterpret_cast<char*>(out.data()), out.size() * sizeof(char16_t));
  return out;
}

std::string Utf8ToAnsi(std::string_view text) { return Utf16ToAnsi(Utf8ToUtf16(text)); }

std::string AnsiToUtf8(std::string_view bytes) { return Utf16ToUtf8(AnsiToUtf16(bytes)); }

}  // namespace ss::text

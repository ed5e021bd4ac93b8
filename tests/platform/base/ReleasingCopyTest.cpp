/*
 * Checks `CopyReleasingSource` in two ways. It must copy exactly the bytes asked for and leave the
 * source bytes on either side untouched. It must also give back to the system every whole page of
 * the source range, while keeping the partial pages at the two ends, which it shares with
 * neighbouring memory. Each byte holds a value derived from its offset, so any misplaced or
 * missing byte shows up as a mismatch.
 */
#include "platform/base/ReleasingCopy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace ss::base {
namespace {

constexpr std::size_t kGuard = 100;

// Because 131 is odd, any 256 consecutive offsets get 256 different values. For example, offset 0
// gives 7 and offset 1 gives 138.
std::uint8_t Pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); }

// A private mapping of its own, so that which pages are resident can be asked.
class TMapping {
 public:
  explicit TMapping(std::size_t size) : FSize(size) {
    FData = static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~TMapping() { ::munmap(FData, FSize); }
  TMapping(const TMapping&) = delete;
  TMapping& operator=(const TMapping&) = delete;
  std::uint8_t* Data() const { return FData; }
  // Pages of [begin, end) that are resident.
  std::size_t ResidentPages(std::size_t begin, std::size_t end) const {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // `mincore` fills one flag byte per page, and bit 0 marks a resident page. The start address
    // must be page aligned, which holds because the mapping is page aligned and begin is always a
    // multiple of the page size here.
    std::vector<unsigned char> flags((end - begin) / page);
    if (::mincore(FData + begin, end - begin, flags.data()) != 0) return SIZE_MAX;
    std::size_t resident = 0;
    for (unsigned char f : flags) resident += f & 1;
    return resident;
  }

 private:
  std::size_t FSize;
  std::uint8_t* FData;
};

TEST(ReleasingCopy, CopiesEveryByteAndNeverTouchesTheNeighbours) {
  // The sizes cover empty, a single byte, just under a page, either side of `kReleaseStep`, and
  // several steps with a remainder.
  const std::size_t sizes[] = {0, 1, 4095, kReleaseStep - 1, kReleaseStep, 3 * kReleaseStep + 123};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    // The source starts and ends inside pages it shares with guard bytes.
    std::vector<std::uint8_t> source(size + 2 * kGuard + 1);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = Pattern(i);
    std::vector<std::uint8_t> destination(size);
    CopyReleasingSource(destination.data(), source.data() + kGuard + 1, size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(destination[i], Pattern(i + kGuard + 1)) << i;
    for (std::size_t i = 0; i <= kGuard; ++i) ASSERT_EQ(source[i], Pattern(i)) << i;
    for (std::size_t i = kGuard + 1 + size; i < source.size(); ++i) ASSERT_EQ(source[i], Pattern(i)) << i;
  }
}

TEST(ReleasingCopy, TheSourcesWholePagesGoBackToTheSystem) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = 4 * kReleaseStep;
  // Two extra pages let the copy begin and end in the middle of a page. The range runs from page/2
  // to page/2 + size + page, so pages 1 through size/page lie wholly inside it.
  TMapping source(size + 2 * page);
  for (std::size_t i = 0; i < size + 2 * page; ++i) source.Data()[i] = Pattern(i);
  std::vector<std::uint8_t> destination(size + page);
  // From the middle of the first page to the middle of the last.
  CopyReleasingSource(destination.data(), source.Data() + page / 2, size + page);
  EXPECT_EQ(source.ResidentPages(page, size + page), 0u);
  EXPECT_EQ(source.ResidentPages(0, page), 1u) << "the page shared with what lies before stays";
  EXPECT_EQ(source.ResidentPages(size + page, size + 2 * page), 1u) << "so does the one shared with what follows";
  // The byte just before the copied range keeps its value, so the shared first page was not
  // released.
  EXPECT_EQ(source.Data()[page / 2 - 1], Pattern(page / 2 - 1));
  EXPECT_EQ(destination[0], Pattern(page / 2));
  EXPECT_EQ(destination[size + page - 1], Pattern(page / 2 + size + page - 1));
}

}  // namespace
}  // namespace ss::base

// CopyReleasingSource: copies a large buffer whose source is about to be
// discarded, giving the source's memory back to the system while the copy
// goes, so that the two never both hold all the bytes (a reply copied from
// the value it was built from, a packet from its rows). The copy runs from
// the end in steps of kReleaseStep bytes; after each step the whole pages of
// the source behind it are handed back (madvise MADV_DONTNEED). The
// destination's pages are touched only as the copy reaches them. A source
// smaller than kReleaseStep is copied plainly: it keeps its pages.
//
// REQUIRES: source is heap memory the caller owns and will free (or
// overwrite) without reading it again: afterwards its bytes are undefined
// (the pages handed back read as zeros). The ranges do not overlap. Any
// thread.
#pragma once

#include <cstddef>

namespace ss::base {

// Bytes copied between two hand-backs.
inline constexpr std::size_t kReleaseStep = 1024 * 1024;

void CopyReleasingSource(void* destination, void* source, std::size_t size) noexcept;

}  // namespace ss::base

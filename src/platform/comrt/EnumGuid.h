// IEnumGUID (also known as IEnumCLSID and IEnumCATID): an enumerator of GUIDs
// in the platform's slot order, and TEnumOver, a ready implementation over a
// snapshot of values that any enumerator interface of the same shape can use.
//
// An enumerator is used by one thread at a time; clones are independent.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/comrt/ComObject.h"
#include "platform/comrt/RuntimeTypes.h"

namespace ss::com {

// {0002E000-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumGUID{0x0002E000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IEnumGUID : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_IEnumGUID;

  // Copies up to celt items into rgelt. S_OK when all celt came, S_FALSE when
  // fewer did. pceltFetched may be null only when celt is 1.
  virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumGUID** ppenum) = 0;

 protected:
  ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

// An enumerator of interface TEnum over items of type TItem, which are copied
// out plainly (trivially copyable items only).
template <class TEnum, class TItem>
class TEnumOver final : public TComObject<TEnum> {
 public:
  explicit TEnumOver(std::vector<TItem> items)
      : FItems(std::make_shared<const std::vector<TItem>>(std::move(items))) {}

  HRESULT Next(ULONG celt, TItem* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched == nullptr && celt != 1) return E_POINTER;
    if (rgelt == nullptr && celt > 0) return E_POINTER;
    const std::size_t left = FItems->size() - FPosition;
    const ULONG count = static_cast<ULONG>(std::min<std::size_t>(celt, left));
    std::copy_n(FItems->begin() + static_cast<std::ptrdiff_t>(FPosition), count, rgelt);
    FPosition += count;
    if (pceltFetched != nullptr) *pceltFetched = count;
    return count == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    const std::size_t left = FItems->size() - FPosition;
    const std::size_t step = std::min<std::size_t>(celt, left);
    FPosition += step;
    return step == celt ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPosition = 0;
    return S_OK;
  }
  HRESULT Clone(TEnum** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    auto copy = MakeComObject<TEnumOver>(FItems, FPosition);
    *ppenum = copy.Detach();
    return S_OK;
  }

  TEnumOver(std::shared_ptr<const std::vector<TItem>> items, std::size_t position)
      : FItems(std::move(items)), FPosition(position) {}

 private:
  std::shared_ptr<const std::vector<TItem>> FItems;
  std::size_t FPosition = 0;
};

using TEnumGuid = TEnumOver<IEnumGUID, GUID>;

}  // namespace ss::com

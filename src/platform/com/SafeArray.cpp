// Safe arrays. One descriptor allocation holds a 16-byte prefix whose last
// four bytes keep the element type (FADF_HAVEVARTYPE), then the SAFEARRAY
// with room for cDims bounds. The element storage is a separate zero-filled
// allocation. Element storage is column-major: dimension 1's index varies
// fastest, and rgsabound[k] describes dimension k + 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/com/OleAuto.h"
#include "platform/com/VarTypes.h"

namespace ss::com {
namespace {

// Handed-out descriptors sit this many bytes into their block, and BlockOf undoes the shift, so
// every SAFEARRAY given to these functions must come from SafeArrayCreate.
constexpr std::size_t kPrefixBytes = 16;
// Element storage is limited to what a signed 32-bit byte count can state,
// which is also what the wire format can carry.
constexpr std::uint64_t kMaxDataBytes = 0x7FFFFFFF;
// SafeArrayLock returns E_UNEXPECTED once cLocks reaches this count.
constexpr ULONG kMaxLocks = 0xFFFF;

// SAFEARRAY already declares one bound, so only cDims - 1 more are added: three dimensions need
// two more. SafeArrayCreate rejects cDims 0 before this is reached.
std::size_t DescriptorBytes(UINT cDims) {
  return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

char* BlockOf(SAFEARRAY* psa) { return reinterpret_cast<char*>(psa) - kPrefixBytes; }

// Reads the type word that SafeArrayCreate wrote into the four bytes before the descriptor; memcpy
// avoids assuming that address is aligned.
VARTYPE StoredVartype(SAFEARRAY* psa) {
  VARTYPE vt = 0;
  std::memcpy(&vt, reinterpret_cast<char*>(psa) - sizeof(std::uint32_t), sizeof vt);
  return vt;
}

// Number of elements; false when the storage would pass kMaxDataBytes.
bool ElementCount(UINT cDims, const SAFEARRAYBOUND* bounds, std::uint64_t elementSize, std::uint64_t& count) {
  count = 0;
  for (UINT k = 0; k < cDims; ++k)
    if (bounds[k].cElements == 0) return true;  // an empty dimension empties the array
  // Each factor is below 2^32 and the running product stays below
  // kMaxDataBytes, so no step can overflow 64 bits.
  count = 1;
  for (UINT k = 0; k < cDims; ++k) {
    count *= bounds[k].cElements;
    if (count * elementSize > kMaxDataBytes) return false;
  }
  return true;
}

// Needs no limit check, because SafeArrayCreate already bounded the product.
std::uint64_t Count(SAFEARRAY* psa) {
  std::uint64_t count = 1;
  for (UINT k = 0; k < psa->cDims; ++k) count *= psa->rgsabound[k].cElements;
  return count;
}

// Frees or releases what the elements hold and zeroes them.
void ClearElements(SAFEARRAY* psa) {
  // The feature flags pick how elements are released. Each pointer slot is zeroed before Release,
  // so the slot no longer holds a reference once that reference has been given up.
  if (psa->pvData == nullptr) return;
  const std::uint64_t count = Count(psa);
  if (psa->fFeatures & FADF_BSTR) {
    BSTR* items = static_cast<BSTR*>(psa->pvData);
    for (std::uint64_t i = 0; i < count; ++i) {
      SysFreeString(items[i]);
      items[i] = nullptr;
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown** items = static_cast<IUnknown**>(psa->pvData);
    for (std::uint64_t i = 0; i < count; ++i)
      if (IUnknown* item = items[i]) {
        items[i] = nullptr;
        item->Release();
      }
  } else if (psa->fFeatures & FADF_VARIANT) {
    VARIANT* items = static_cast<VARIANT*>(psa->pvData);
    for (std::uint64_t i = 0; i < count; ++i) VariantClear(&items[i]);
  }
}

// Byte offset of the element at the index list (dimension 1 first).
HRESULT ElementOffset(SAFEARRAY* psa, const LONG* rgIndices, std::uint64_t& offset) {
  // Column-major: with dimension 1 as 3 elements from 0 and dimension 2 as 4 elements from 1,
  // indices (2, 3) give 2 + (3 - 1) * 3 = 8, times cbElements. Differences are taken in 64 bits,
  // so negative lower bounds cannot overflow.
  std::uint64_t index = 0;
  std::uint64_t stride = 1;
  for (UINT k = 0; k < psa->cDims; ++k) {
    const SAFEARRAYBOUND& b = psa->rgsabound[k];
    const std::int64_t relative = static_cast<std::int64_t>(rgIndices[k]) - b.lLbound;
    if (relative < 0 || relative >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
    index += static_cast<std::uint64_t>(relative) * stride;
    stride *= b.cElements;
  }
  offset = index * psa->cbElements;
  return S_OK;
}

// Copies one element's value from src into the zeroed or raw slot dst.
HRESULT CopyElementOut(USHORT features, ULONG size, const void* src, void* dst) {
  // dst is treated as raw and overwritten without freeing. A BSTR is copied by its byte length, so
  // embedded nulls and odd lengths survive, and a null stays null.
  if (features & FADF_BSTR) {
    BSTR text = *static_cast<const BSTR*>(src);
    BSTR copy = nullptr;
    if (text != nullptr && (copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text),
                                                         SysStringByteLen(text))) == nullptr)
      return E_OUTOFMEMORY;
    *static_cast<BSTR*>(dst) = copy;
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* object = *static_cast<IUnknown* const*>(src);
    if (object != nullptr) object->AddRef();
    *static_cast<IUnknown**>(dst) = object;
  } else if (features & FADF_VARIANT) {
    VARIANT* target = static_cast<VARIANT*>(dst);
    // VariantInit first, so that VariantCopy does not try to clear whatever bytes were already in
    // dst.
    VariantInit(target);
    return VariantCopy(target, static_cast<const VARIANT*>(src));
  } else {
    std::memcpy(dst, src, size);
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  // The element type, the dimension count and the bounds pointer are all checked before any
  // allocation is made.
  if (!detail::IsArrayElementType(vt) || cDims < 1 || cDims > kMaxSafeArrayDims || rgsabound == nullptr)
    return nullptr;
  const UINT elementSize = VarTypeElementSize(vt);
  for (UINT k = 0; k < cDims; ++k) {
    // The high bound must be a LONG as well.
    const std::int64_t high = static_cast<std::int64_t>(rgsabound[k].lLbound) + rgsabound[k].cElements - 1;
    if (high > INT32_MAX || high < static_cast<std::int64_t>(INT32_MIN)) return nullptr;
  }
  std::uint64_t count = 0;
  if (!ElementCount(cDims, rgsabound, elementSize, count)) return nullptr;
  const std::uint64_t dataBytes = count * elementSize;

  // calloc zero-fills the prefix and the descriptor together.
  char* block = static_cast<char*>(std::calloc(1, kPrefixBytes + DescriptorBytes(cDims)));
  if (block == nullptr) return nullptr;
  // Never a null data pointer, even for an empty array, so copies of zero
  // bytes always have somewhere to point.
  void* data = std::calloc(dataBytes == 0 ? 1 : dataBytes, 1);
  if (data == nullptr) {
    std::free(block);
    return nullptr;
  }
  // The type is widened to 32 bits and stored in the last four prefix bytes, where StoredVartype
  // reads it.
  const std::uint32_t typeWord = vt;
  std::memcpy(block + kPrefixBytes - sizeof typeWord, &typeWord, sizeof typeWord);
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefixBytes);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FADF_HAVEVARTYPE;
  // These kind flags steer ClearElements, CopyElementOut and SafeArrayPutElement; any other type
  // is copied byte by byte.
  switch (vt) {
    case VT_BSTR: psa->fFeatures |= FADF_BSTR; break;
    case VT_UNKNOWN: psa->fFeatures |= FADF_UNKNOWN; break;
    case VT_DISPATCH: psa->fFeatures |= FADF_DISPATCH; break;
    case VT_VARIANT: psa->fFeatures |= FADF_VARIANT; break;
    default: break;
  }
  psa->cbElements = elementSize;
  psa->cLocks = 0;
  psa->pvData = data;
  for (UINT k = 0; k < cDims; ++k) psa->rgsabound[k] = rgsabound[k];
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  // SAFEARRAYBOUND lists cElements before lLbound.
  const SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  // A locked array is refused, so that data still held through SafeArrayAccessData is not freed;
  // the elements are released before their storage is.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa);
  std::free(psa->pvData);
  std::free(BlockOf(psa));
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  // The output is cleared first, so the caller sees null on every failure after this check.
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return E_INVALIDARG;
  VARTYPE vt = 0;
  if (HRESULT hr = SafeArrayGetVartype(psa, &vt); FAILED(hr)) return hr;
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, psa->rgsabound);
  if (copy == nullptr) return E_OUTOFMEMORY;
  const std::uint64_t count = Count(psa);
  // Element types with no kind flag are copied in one memcpy; strings, interfaces and variants are
  // copied one element at a time, as deep copies or with AddRef.
  if ((psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) == 0) {
    std::memcpy(copy->pvData, psa->pvData, count * psa->cbElements);
  } else {
    const char* from = static_cast<const char*>(psa->pvData);
    char* to = static_cast<char*>(copy->pvData);
    for (std::uint64_t i = 0; i < count; ++i) {
      const HRESULT hr = CopyElementOut(psa->fFeatures, psa->cbElements, from + i * psa->cbElements,
                                        to + i * psa->cbElements);
      if (FAILED(hr)) {
        // Slots already filled are released by SafeArrayDestroy through ClearElements; the rest
        // are still zero and are skipped.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  // SafeArrayCreate always sets FADF_HAVEVARTYPE; the other branches serve descriptors that carry
  // only a kind flag.
  if (psa->fFeatures & FADF_HAVEVARTYPE)
    *pvt = StoredVartype(psa);
  else if (psa->fFeatures & FADF_BSTR)
    *pvt = VT_BSTR;
  else if (psa->fFeatures & FADF_UNKNOWN)
    *pvt = VT_UNKNOWN;
  else if (psa->fFeatures & FADF_DISPATCH)
    *pvt = VT_DISPATCH;
  else if (psa->fFeatures & FADF_VARIANT)
    *pvt = VT_VARIANT;
  else
    return E_INVALIDARG;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  // Dimensions are counted from 1 here, while rgsabound is indexed from 0.
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[nDim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
  *plUbound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayLock(psa); FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Gives a pointer straight into the storage: no lock is taken and nothing is copied.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) return E_INVALIDARG;
  std::uint64_t offset = 0;
  if (HRESULT hr = ElementOffset(psa, rgIndices, offset); FAILED(hr)) return hr;
  *ppvData = static_cast<char*>(psa->pvData) + offset;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (pv == nullptr) return E_INVALIDARG;
  void* element = nullptr;
  if (HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element); FAILED(hr)) return hr;
  // pv is treated as a raw slot, and the caller owns what lands there: a fresh BSTR, an AddRef'd
  // pointer or a copied VARIANT.
  return CopyElementOut(psa->fFeatures, psa->cbElements, element, pv);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv) {
  void* element = nullptr;
  if (HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element); FAILED(hr)) return hr;
  // For strings and interfaces, pv is the value itself, not a pointer to it, and null stores null.
  // The new copy or AddRef is made before the old value is freed, so a failed allocation leaves
  // the slot as it was, and storing the object already in the slot keeps it alive.
  if (psa->fFeatures & FADF_BSTR) {
    BSTR text = static_cast<BSTR>(const_cast<void*>(pv));
    BSTR copy = nullptr;
    if (text != nullptr && (copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text),
                                                         SysStringByteLen(text))) == nullptr)
      return E_OUTOFMEMORY;
    BSTR* slot = static_cast<BSTR*>(element);
    SysFreeString(*slot);
    *slot = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* object = static_cast<IUnknown*>(const_cast<void*>(pv));
    if (object != nullptr) object->AddRef();
    IUnknown** slot = static_cast<IUnknown**>(element);
    IUnknown* old = *slot;
    *slot = object;
    if (old != nullptr) old->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    if (pv == nullptr) return E_INVALIDARG;
    // VariantCopy replaces what the element held, so no separate clear is needed.
    return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
  } else {
    if (pv == nullptr) return E_INVALIDARG;
    std::memcpy(element, pv, psa->cbElements);
  }
  return S_OK;
}

ULONGLONG SafeArrayDataSize(SAFEARRAY* psa) {
  if (psa == nullptr) return 0;
  // Zero for a null array.
  return Count(psa) * psa->cbElements;
}

}  // namespace ss::com

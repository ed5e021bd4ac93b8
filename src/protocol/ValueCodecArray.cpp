// Arrays: the bounds, then one packed block of the array's storage or one
// complete value per element with the last dimension varying fastest.
#include <algorithm>
#include <cstring>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/ArrayLock.h"
#include "protocol/ArrayShape.h"
#include "protocol/DataBlock.h"
#include "protocol/PayloadReader.h"
#include "protocol/ValueCodec.h"
#include "protocol/VarTypeTable.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

using namespace com;

namespace {

constexpr std::int64_t kMaxBlockBytes = 0x7FFFFFFF;
// The smallest complete value is its type word.
constexpr LONG kMinValueBytes = 4;

TArrayShape ShapeOf(SAFEARRAY* array) {
  TArrayShape shape;
  const UINT dims = SafeArrayGetDim(array);
  if (dims < 1 || dims > static_cast<UINT>(TArrayShape::kMaxDims)) throw EError(kArrayCreateError);
  shape.Dims = static_cast<int>(dims);
  for (int k = 0; k < shape.Dims; ++k) {
    OleCheck(SafeArrayGetLBound(array, static_cast<UINT>(k + 1), &shape.Low[k]));
    OleCheck(SafeArrayGetUBound(array, static_cast<UINT>(k + 1), &shape.High[k]));
  }
  return shape;
}

TVariant CreateArray(VARTYPE elementType, const TArrayShape& shape) {
  SAFEARRAYBOUND bounds[TArrayShape::kMaxDims];
  shape.ToBounds(bounds);
  SAFEARRAY* array = SafeArrayCreate(elementType, static_cast<UINT>(shape.Dims), bounds);
  if (!array) throw EError(kArrayCreateError);
  TVariant result;
  result.parray = array;
  result.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  return result;
}

// Moves a decoded element into its slot of an array of the element type.
// The slot is still as the array was created (zero), so nothing is lost.
void StoreElement(void* slot, VARTYPE elementType, UINT elementSize, TVariant& element) {
  if (elementType == VT_VARIANT) {
    auto* target = static_cast<VARIANT*>(slot);
    VariantClear(target);
    *target = element.Detach();
    return;
  }
  if (element.vt != elementType) element = element.ChangeType(elementType);
  VARIANT raw = element.Detach();  // the slot takes over a string or reference
  std::memcpy(slot, &raw.llVal, std::min<UINT>(elementSize, sizeof raw.llVal));
}

}  // namespace

void TValueCodec::WriteArray(const VARIANT& value, IDataBlock& block, int depth, bool consumed) {
  const VARTYPE vt = value.vt;
  const VARTYPE elementType = vt & kBaseTypeMask;
  SAFEARRAY* array = (vt & kByRefFlag) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
  if (!array) throw EError(kNotAnArray);
  const TArrayShape shape = ShapeOf(array);

  std::uint8_t head[4 + 4 + 8 * TArrayShape::kMaxDims];
  std::uint8_t* end = head;
  const auto put = [&end](LONG field) {
    protocol::WriteLong(end, field);
    end += 4;
  };
  put(vt);
  put(shape.Dims);
  for (int k = 0; k < shape.Dims; ++k) put(shape.Low[k]);
  for (int k = 0; k < shape.Dims; ++k) put(shape.High[k]);
  block.WriteBytes(head, static_cast<LONG>(end - head));

  if (!IsPackedElementType(elementType)) {
    WriteElements(array, elementType, block, depth);
    return;
  }
  // The byte count follows the array's own storage, so the copy below
  // never reads past it.
  const std::int64_t elements = shape.ElementCount();
  const std::int64_t bytes = elements * SafeArrayGetElemsize(array);
  if (elements < 0 || bytes > kMaxBlockBytes) throw EError("Out of memory while expanding memory stream");
  std::uint8_t count[4];
  protocol::WriteLong(count, static_cast<LONG>(bytes));
  block.WriteBytes(count, sizeof count);
  // Only storage the array owns alone may be handed back: not memory it
  // borrows (auto, static) nor one someone else holds locked.
  const bool ownsStorage = (array->fFeatures & (FADF_AUTO | FADF_STATIC)) == 0 && array->cLocks == 0;
  auto* own = consumed && ownsStorage && bytes >= kReleasingBytes ? dynamic_cast<TDataBlock*>(&block) : nullptr;
  TArrayData data(array);
  if (own) {
    own->WriteBytesReleasing(data.Data(), static_cast<LONG>(bytes));
  } else {
    block.WriteBytes(data.Data(), static_cast<LONG>(bytes));
  }
}

void TValueCodec::WriteElements(SAFEARRAY* array, VARTYPE elementType, IDataBlock& block, int depth) {
  const TArrayShape shape = ShapeOf(array);
  if (shape.ElementCount() == 0) throw EError(kArrayIndexError);  // the first access fails
  const UINT elementSize = SafeArrayGetElemsize(array);
  TArrayLock lock(array);
  std::array<LONG, TArrayShape::kMaxDims> index = shape.Low;
  do {
    void* slot = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(array, index.data(), &slot))) throw EError(kArrayIndexError);
    if (elementType == VT_VARIANT) {
      Write(*static_cast<const VARIANT*>(slot), block, depth + 1);
    } else {
      // A borrowed view of the element as a value of the element type.
      VARIANT item{};
      std::memcpy(&item.llVal, slot, std::min<UINT>(elementSize, sizeof item.llVal));
      item.vt = elementType;
      Write(item, block, depth + 1);
    }
  } while (shape.NextIndex(index.data()));
}

void TValueCodec::ReadArray(TPayloadReader& reader, VARTYPE elementType, TVariant& value, int depth) {
  TArrayShape shape;
  const LONG dims = reader.ReadLong();
  if (dims < 1 || dims > TArrayShape::kMaxDims || !IsValidArrayElementType(elementType)) {
    throw EError(kArrayCreateError);
  }
  if (dims > reader.Remaining() / 8) TPayloadReader::RaiseTruncated();
  shape.Dims = dims;
  for (int k = 0; k < dims; ++k) shape.Low[k] = reader.ReadLong();
  for (int k = 0; k < dims; ++k) shape.High[k] = reader.ReadLong();
  const std::int64_t elements = shape.ElementCount();
  if (elements < 0) throw EError(kArrayCreateError);

  TVariant result;
  if (IsPackedElementType(elementType)) {
    const std::int64_t bytes = elements * VarTypeElementSize(elementType);
    const LONG declared = reader.ReadLong();
    if (bytes > kMaxBlockBytes || declared != bytes) {
      throw EError(text::Format("Invalid data packet: an array of %lld bytes declares %d bytes of data",
                                static_cast<long long>(bytes), declared));
    }
    if (bytes > reader.Remaining()) TPayloadReader::RaiseTruncated();
    result = CreateArray(elementType, shape);
    TArrayData data(result.parray);
    reader.ReadExact(data.Data(), bytes);
  } else {
    if (elements > reader.Remaining() / kMinValueBytes) TPayloadReader::RaiseTruncated();
    result = CreateArray(elementType, shape);
    if (elements == 0) throw EError(kArrayIndexError);  // the first access fails
    SAFEARRAY* array = result.parray;
    const UINT elementSize = SafeArrayGetElemsize(array);
    TArrayLock lock(array);
    std::array<LONG, TArrayShape::kMaxDims> index = shape.Low;
    do {
      TVariant element;
      Read(reader, element, depth + 1);
      void* slot = nullptr;
      if (FAILED(SafeArrayPtrOfIndex(array, index.data(), &slot))) throw EError(kArrayIndexError);
      StoreElement(slot, elementType, elementSize, element);
    } while (shape.NextIndex(index.data()));
  }
  value = std::move(result);
}

}  // namespace ss::protocol

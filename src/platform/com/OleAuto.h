// OLE Automation values: BSTR, VARIANT and SAFEARRAY with the platform's C
// layout and the usual C functions over them, so code in other shared
// libraries can hold and exchange them.
//
// Ownership follows the platform's rules: a VARIANT owns what it holds
// (strings, arrays, a counted interface reference) unless VT_BYREF is set, in
// which case it only points at storage owned elsewhere. VariantClear frees
// what a VARIANT owns. The functions are thread-safe in the sense that
// different values may be used on different threads at once; one value is
// used by one thread at a time.
//
// Functions return HRESULTs as the platform's do. Our own C++ code usually goes
// through the throwing wrappers in Variant.h instead.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

// ---- Variant types -------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// ---- BSTR ----------------------------------------------------------------
// A BSTR points at the first character; the 32-bit byte length stands in the
// four bytes before it and a zero character follows the last one. Embedded
// zeros are allowed. A null BSTR is the empty string.
BSTR SysAllocString(const OLECHAR* text);               // up to the first zero
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);  // text may be null: zero-filled
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLen);
int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT len);  // TRUE (1) on success
UINT SysStringLen(BSTR text);      // characters
UINT SysStringByteLen(BSTR text);  // bytes
void SysFreeString(BSTR text);

// ---- SAFEARRAY -----------------------------------------------------------
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// Element storage is column-major: the first index varies fastest.
// rgsabound[k] describes dimension k + 1 (dimension 1 first), and the
// structure is allocated with room for cDims bounds.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

inline constexpr UINT kMaxSafeArrayDims = 64;

// 1 to 64 dimensions; bounds listed dimension 1 first. Null when the element
// type is not valid for an array (valid: 2 to 13 and 16 to 19, plus the
// 64-bit integer types), the dimension count is out of range, the total size
// overflows, or memory runs out. The storage is zero-filled.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // DISP_E_ARRAYISLOCKED while locked
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);  // nDim from 1
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);  // locks
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);                 // unlocks
// rgIndices lists dimension 1's index first. GetElement copies out (a string is
// duplicated, an interface AddRef'd, a variant VariantCopy'd); PutElement copies
// in and frees what the element held. DISP_E_BADINDEX when an index is out of
// bounds. As on the platform, for arrays of VT_BSTR, VT_UNKNOWN and
// VT_DISPATCH PutElement's pv is the string or interface pointer itself;
// otherwise it points at the value. GetElement's pv is raw storage: what it
// held before is not freed.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
// Total element storage in bytes (product of counts times element size).
ULONGLONG SafeArrayDataSize(SAFEARRAY* psa);

// ---- VARIANT -------------------------------------------------------------
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        struct {
          void* pvRecord;
          void* pRecInfo;
        } brecVal;
      };
    };
    DECIMAL decVal;
  };
};
static_assert(sizeof(VARIANT) == 24);

void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// Like VariantCopy, but a VT_BYREF source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc);

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Converts between empty, null, I1, UI1, I2, UI2, I4, UI4, I8, UI8, INT, UINT,
// R4, R8, CY, DATE, BSTR, BOOL, ERROR (and from DISPATCH: always fails).
// pvargDest may equal pvarSrc. Results: S_OK, DISP_E_TYPEMISMATCH,
// DISP_E_OVERFLOW, DISP_E_BADVARTYPE, E_OUTOFMEMORY. On failure the
// destination is left unchanged.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);

// Size in bytes of one array element of the type, 0 for an invalid one.
UINT VarTypeElementSize(VARTYPE vt);
// Readable name of a type for messages: "Integer", "OleStr", "Array Byte", …
std::string VarTypeName(VARTYPE vt);

}  // namespace ss::com

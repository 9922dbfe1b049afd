// One-dimensional safe arrays of doubles, and the variants that hold them.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "com_compat.h"

namespace {

// A safe array is allocated with its element type in front of the
// descriptor, as Windows keeps it (FADF_HAVEVARTYPE).
struct ArrayBlock {
  VARTYPE vt;
  SAFEARRAY array;
};

// Steps back from the descriptor that callers hold to the start of its allocation. The result is
// meaningful only for arrays made by SafeArrayCreate, so callers test is_ours first.
ArrayBlock* block_of(SAFEARRAY* a) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(a) - offsetof(ArrayBlock, array));
}

// The flag tells that an element type stands in front of the descriptor, which block_of relies on.
bool is_ours(const SAFEARRAY* a) {
  return a != nullptr && a->cDims == 1 && (a->fFeatures & FADF_HAVEVARTYPE) != 0;
}

// Offset of element *index from the start of the data, or -1 outside the bounds.
int64_t element_offset(const SAFEARRAY* a, const LONG* index) {
  if (index == nullptr) return -1;
  // The difference is taken in 64 bits, since two LONGs can lie further apart than a LONG can
  // hold. With lower bound 1 and 3 elements, index 3 gives 2, while index 0 gives -1 and index 4
  // gives 3, both refused.
  const int64_t i = static_cast<int64_t>(*index) - a->rgsabound[0].lLbound;
  if (i < 0 || i >= static_cast<int64_t>(a->rgsabound[0].cElements)) return -1;
  return i;
}

}  // namespace

extern "C" {

// Makes two allocations, the block and the data, which SafeArrayDestroy gives back together.
// calloc supplies the zero fill.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (vt != VT_R8 || dims != 1 || bounds == nullptr) return nullptr;
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
  if (block == nullptr) return nullptr;
  const std::size_t n = bounds[0].cElements;
  // An empty array still gets a data pointer, so that accessing it is valid.
  void* data = std::calloc(n > 0 ? n : 1, sizeof(double));
  if (data == nullptr) {
    std::free(block);
    return nullptr;
  }
  block->vt = vt;
  SAFEARRAY* a = &block->array;
  a->cDims = 1;
  a->fFeatures = FADF_HAVEVARTYPE;
  a->cbElements = sizeof(double);
  a->cLocks = 0;
  a->pvData = data;
  a->rgsabound[0] = bounds[0];
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!is_ours(a) || data == nullptr) return E_INVALIDARG;
  // Accesses are counted, so each successful one needs its own SafeArrayUnaccessData. The ceiling
  // keeps the count from wrapping to 0, which would let SafeArrayDestroy free data in use.
  if (a->cLocks == UINT32_MAX) return E_UNEXPECTED;
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  if (!is_ours(a)) return E_INVALIDARG;
  // Taking 1 from a count of 0 would wrap to the largest value and leave the array locked.
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  // Null counts as success, so VariantClear can empty an array variant that holds no array.
  if (a == nullptr) return S_OK;
  if (!is_ours(a)) return E_INVALIDARG;
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // The data goes first, because the pointer to it lives in the block.
  std::free(a->pvData);
  std::free(block_of(a));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a == nullptr ? 0 : a->cDims; }

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!is_ours(a) || bound == nullptr) return E_INVALIDARG;
  // Dimensions are counted from 1, not 0.
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = a->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!is_ours(a) || bound == nullptr) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  // upper = lower + count - 1 (lower - 1 for an empty array)
  *bound = static_cast<LONG>(static_cast<int64_t>(a->rgsabound[0].lLbound) +
                             static_cast<int64_t>(a->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!is_ours(a) || vt == nullptr) return E_INVALIDARG;
  *vt = block_of(a)->vt;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* index, void* value) {
  if (!is_ours(a) || value == nullptr) return E_INVALIDARG;
  const int64_t i = element_offset(a, index);
  if (i < 0) return DISP_E_BADINDEX;
  std::memcpy(value, static_cast<double*>(a->pvData) + i, sizeof(double));
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* index, void* value) {
  if (!is_ours(a) || value == nullptr) return E_INVALIDARG;
  // Writing an element is refused while the data is accessed; SafeArrayGetElement reads regardless
  // of locks.
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  const int64_t i = element_offset(a, index);
  if (i < 0) return DISP_E_BADINDEX;
  std::memcpy(static_cast<double*>(a->pvData) + i, value, sizeof(double));
  return S_OK;
}

// Releases nothing, so a string, array or object that the variant already owns would be lost;
// VariantClear is for that case.
void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if ((v->vt & VT_BYREF) != 0) {
    // A reference owns nothing.
  } else if (v->vt == (VT_ARRAY | VT_R8)) {
    const HRESULT hr = SafeArrayDestroy(v->parray);
    // Returning before the type is reset keeps the array owned, so the clear can be repeated once
    // it is unlocked.
    if (FAILED(hr)) return hr;
  } else if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if (v->vt == VT_UNKNOWN) {
    if (v->punkVal != nullptr) v->punkVal->Release();
  } else if (v->vt != VT_EMPTY && v->vt != VT_I4 && v->vt != VT_R8) {
    return DISP_E_BADVARTYPE;
  }
  // The union keeps its old pointer; the empty type is what stops a second clear from freeing it
  // again.
  v->vt = VT_EMPTY;
  return S_OK;
}

}  // extern "C"

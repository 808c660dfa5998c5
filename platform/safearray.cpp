#include "platform/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// What Windows keeps in front of the descriptor: the element type and, for records, the
// description. The descriptor's bounds run on past the block.
struct ArrayBlock {
  IRecordInfo* recordInfo;
  VARTYPE vt;
  SAFEARRAY array;
};

constexpr size_t kMaxDataBytes = size_t{1} << 31;

ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

bool KnowsItsType(const SAFEARRAY* array) { return (array->fFeatures & (FADF_HAVEVARTYPE | FADF_RECORD)) != 0; }

ULONG ElementSize(VARTYPE vt, IRecordInfo* info) {
  switch (vt) {
    case VT_UI1: return 1;
    case VT_I2: return 2;
    case VT_I4:
    case VT_INT: return 4;
    case VT_R8: return 8;
    case VT_RECORD: {
      ULONG size = 0;
      return info != nullptr && info->GetSize(&size) == S_OK ? size : 0;
    }
    default: return 0;
  }
}

// The number of elements of all dimensions, or false past the data limit.
bool CountElements(const SAFEARRAY* array, size_t elementSize, size_t* count) {
  size_t n = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    const size_t e = array->rgsabound[d].cElements;
    if (e != 0 && n > kMaxDataBytes / e) return false;
    n *= e;
  }
  if (elementSize != 0 && n > kMaxDataBytes / elementSize) return false;
  *count = n;
  return true;
}

}  // namespace

SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds, void* extra) {
  if (dims == 0 || dims > 64 || bounds == nullptr) return nullptr;
  auto* info = vt == VT_RECORD ? static_cast<IRecordInfo*>(extra) : nullptr;
  if (vt == VT_RECORD && info == nullptr) return nullptr;
  const ULONG size = ElementSize(vt, info);
  if (size == 0) return nullptr;
  const size_t bytes = sizeof(ArrayBlock) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, bytes));
  if (block == nullptr) return nullptr;
  SAFEARRAY* array = &block->array;
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = vt == VT_RECORD ? FADF_RECORD : FADF_HAVEVARTYPE;
  array->cbElements = size;
  for (UINT d = 0; d < dims; ++d) array->rgsabound[d] = bounds[dims - 1 - d];
  size_t count = 0;
  if (!CountElements(array, size, &count)) {
    std::free(block);
    return nullptr;
  }
  array->pvData = std::calloc(count > 0 ? count : 1, size);
  if (array->pvData == nullptr) {
    std::free(block);
    return nullptr;
  }
  block->vt = vt;
  if (info != nullptr) {
    info->AddRef();
    block->recordInfo = info;
  }
  return array;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  return SafeArrayCreateEx(vt, dims, bounds, nullptr);
}

SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lowerBound, ULONG elements, void* extra) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreateEx(vt, 1, &bound, extra);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  return SafeArrayCreateVectorEx(vt, lowerBound, elements, nullptr);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  if (!KnowsItsType(array)) return E_INVALIDARG;  // not one of ours
  ArrayBlock* block = BlockOf(array);
  if (block->recordInfo != nullptr) {
    size_t count = 0;
    CountElements(array, array->cbElements, &count);
    auto* element = static_cast<char*>(array->pvData);
    for (size_t i = 0; i < count; ++i, element += array->cbElements) block->recordInfo->RecordClear(element);
    block->recordInfo->Release();
  }
  std::free(array->pvData);
  std::free(block);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array != nullptr ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array != nullptr ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  if (!KnowsItsType(array)) return E_INVALIDARG;
  *vt = (array->fFeatures & FADF_RECORD) != 0 ? VARTYPE{VT_RECORD} : BlockOf(array)->vt;
  return S_OK;
}

HRESULT SafeArrayGetRecordInfo(SAFEARRAY* array, IRecordInfo** info) {
  if (array == nullptr || info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if ((array->fFeatures & FADF_RECORD) == 0) return E_INVALIDARG;
  IRecordInfo* held = BlockOf(array)->recordInfo;
  if (held == nullptr) return E_INVALIDARG;
  held->AddRef();
  *info = held;
  return S_OK;
}

/*
 * Makes, locks, inspects and destroys arrays whose descriptor lies 16 bytes into a zeroed heap
 * block, with the data in a second block. The creating calls all end in SafeArrayCreateEx, which
 * writes the type information in front of the descriptor; the getters and SafeArrayDestroy read it
 * back as fFeatures directs. The lock count links the calls: access raises it, unaccess lowers it,
 * and destruction is refused until it is 0.
 */
#include "platform/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The descriptor follows a hidden block of 16 bytes: room for an IID, of which a record
// description pointer takes the last 8 and a VARTYPE the last 4. Values there are copied
// in and out, as a caller's own block need not be aligned for them.
constexpr size_t kHiddenBytes = 16;
constexpr size_t kRecordInfoOffset = 8;  // bytes before the descriptor
constexpr size_t kVartypeOffset = 4;

constexpr size_t kMaxDataBytes = size_t{1} << 31;

char* Hidden(SAFEARRAY* array, size_t offset) { return reinterpret_cast<char*>(array) - offset; }

IRecordInfo* HiddenRecordInfo(SAFEARRAY* array) {
  IRecordInfo* info = nullptr;
  std::memcpy(&info, Hidden(array, kRecordInfoOffset), sizeof info);
  return info;
}

bool KnowsItsType(const SAFEARRAY* array) {
  return (array->fFeatures & (FADF_HAVEVARTYPE | FADF_RECORD | FADF_HAVEIID)) != 0;
}

// Such memory did not come from calloc here, so SafeArrayDestroy must not pass it to free.
bool MemoryIsTheCallers(const SAFEARRAY* array) {
  return (array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) != 0;
}

// A result of 0 means the elements cannot be stored, and SafeArrayCreateEx then returns null. A
// record whose GetSize fails ends the same way.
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
    // Dividing instead of multiplying keeps the test itself from overflowing. For 0x10000 by
    // 0x10000 elements, the second round compares 65536 with 2^31 / 65536 = 32768 and gives up. A
    // dimension of 0 skips the division and makes the count 0.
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
  // SAFEARRAY already holds one bound, so only the others are added: two dimensions take 16 + 32 +
  // 8 = 56 bytes.
  const size_t bytes = kHiddenBytes + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<char*>(std::calloc(1, bytes));
  if (block == nullptr) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kHiddenBytes);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = vt == VT_RECORD ? FADF_RECORD : FADF_HAVEVARTYPE;
  array->cbElements = size;
  // Stored in reverse: bounds[0] goes to rgsabound[dims - 1], where the bound getters look for
  // dimension 1.
  for (UINT d = 0; d < dims; ++d) array->rgsabound[d] = bounds[dims - 1 - d];
  size_t count = 0;
  if (!CountElements(array, size, &count)) {
    std::free(block);
    return nullptr;
  }
  // calloc may return null for a size of 0, which would look like a failure, so an empty array
  // still gets room for one element.
  array->pvData = std::calloc(count > 0 ? count : 1, size);
  if (array->pvData == nullptr) {
    std::free(block);
    return nullptr;
  }
  // The reference is taken only when nothing can fail any more, so the error returns above have
  // none to give back. SafeArrayDestroy releases it.
  if (info != nullptr) {
    info->AddRef();
    std::memcpy(Hidden(array, kRecordInfoOffset), &info, sizeof info);
  } else {
    const DWORD type = vt;
    std::memcpy(Hidden(array, kVartypeOffset), &type, sizeof type);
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
  if (!KnowsItsType(array) || MemoryIsTheCallers(array)) return E_INVALIDARG;  // not one of ours
  if ((array->fFeatures & FADF_RECORD) != 0) {
    if (IRecordInfo* info = HiddenRecordInfo(array)) {
      size_t count = 0;
      CountElements(array, array->cbElements, &count);
      auto* element = static_cast<char*>(array->pvData);
      // Clearing needs both the data and the description, so it comes before the Release and the
      // frees.
      for (size_t i = 0; i < count; ++i, element += array->cbElements) info->RecordClear(element);
      info->Release();
    }
  }
  std::free(array->pvData);
  // The block starts at the hidden bytes, and free needs that address, not the descriptor's.
  std::free(Hidden(array, kHiddenBytes));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // One more lock would wrap the count to 0 and make a locked array look unlocked.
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
  // With two dimensions, dimension 1 is rgsabound[1] and dimension 2 is rgsabound[0].
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // The sum is formed in 64 bits, as it can pass the LONG range before the 1 comes off. A lower
  // bound of -1 with 3 elements gives 1; an empty dimension gives one less than its lower bound.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  // The order matters when flags are combined: the 4 bytes of the VARTYPE overlap the record
  // pointer and the IID, so they are read only when neither is there.
  if ((array->fFeatures & FADF_RECORD) != 0) {
    *vt = VT_RECORD;
  } else if ((array->fFeatures & FADF_HAVEIID) != 0) {
    *vt = (array->fFeatures & FADF_DISPATCH) != 0 ? VT_DISPATCH : VT_UNKNOWN;
  } else if ((array->fFeatures & FADF_HAVEVARTYPE) != 0) {
    DWORD type = 0;
    std::memcpy(&type, Hidden(array, kVartypeOffset), sizeof type);
    *vt = static_cast<VARTYPE>(type);
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayGetRecordInfo(SAFEARRAY* array, IRecordInfo** info) {
  if (array == nullptr || info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if ((array->fFeatures & FADF_RECORD) == 0) return E_INVALIDARG;
  IRecordInfo* held = HiddenRecordInfo(array);
  if (held == nullptr) return E_INVALIDARG;
  // The caller gets a reference of its own, which stays valid after the array is destroyed.
  held->AddRef();
  *info = held;
  return S_OK;
}

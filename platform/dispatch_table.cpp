/*
 * Serves IDispatch from a static member table. DispatchGetIDsOfNames turns a name into a DISPID;
 * DispatchInvoke finds the member, checks the argument count and the declared types, and fills one
 * slot per parameter. In arguments pass through ValueOf and Convert, while out slots point at the
 * caller's storage and a retval slot at its own value. The member's thunk then reads and writes
 * through the DispatchCall accessors, and the outcome becomes either the result or an EXCEPINFO.
 */
#include "platform/dispatch_table.h"

#include <cstring>
#include <limits>

#include "platform/record_info.h"
#include "platform/text.h"

namespace {

// VT_BOOL is not counted, so a boolean does not convert to a number.
bool IsInteger(VARTYPE t) {
  switch (t) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// int64_t holds the full range of both the signed and the unsigned 32-bit types, so no value
// changes before the range check. The 0 for other types is no error signal; callers test IsInteger
// first.
int64_t IntegerOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    default: return 0;
  }
}

// Records are accepted only as in arguments with a description, which ConvertRecord dereferences
// without a check.
bool IsDeclarable(const DispatchParam& p) {
  if (p.type == VT_RECORD) return p.record != nullptr && p.kind == ParamKind::In;
  switch (p.type) {
    case VT_BSTR:
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_I2:
    case VT_BOOL:
    case VT_R8:
    case VT_DATE:
      return true;
    default:
      return false;
  }
}

// The argument by value: through a VARIANT by reference, then through one VT_BYREF.
// Borrowed: nothing is copied or owned.
HRESULT ValueOf(const VARIANT& arg, VARIANT* out) {
  const VARIANT* v = &arg;
  // Only one VARIANT is followed: if the inner one is again a VARIANT by reference, it falls to
  // the default case below and is a type mismatch.
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (v->pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
    v = v->pvarVal;
  }
  if ((v->vt & VT_BYREF) == 0) {
    *out = *v;
    return S_OK;
  }
  // A record by reference points at its data the same way as by value.
  if (v->vt == (VT_BYREF | VT_RECORD)) {
    *out = *v;
    out->vt = VT_RECORD;
    return S_OK;
  }
  if (v->byref == nullptr) return DISP_E_TYPEMISMATCH;
  // Zeroes the whole payload first, because Convert copies all eight bytes even when the value
  // read here is narrower.
  VariantInit(out);
  out->vt = static_cast<VARTYPE>(v->vt & ~VT_BYREF);
  switch (out->vt) {
    case VT_I1: out->cVal = *v->pcVal; break;
    case VT_I2: out->iVal = *v->piVal; break;
    case VT_I4: out->lVal = *v->plVal; break;
    case VT_INT: out->intVal = *v->pintVal; break;
    case VT_UI1: out->bVal = *v->pbVal; break;
    case VT_UI2: out->uiVal = *v->puiVal; break;
    case VT_UI4: out->ulVal = *v->pulVal; break;
    case VT_UINT: out->uintVal = *v->puintVal; break;
    case VT_BOOL: out->boolVal = *v->pboolVal; break;
    case VT_R8: out->dblVal = *v->pdblVal; break;
    case VT_DATE: out->date = *v->pdate; break;
    case VT_BSTR: out->bstrVal = *v->pbstrVal; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

template <typename T>
bool Fits(int64_t n) {
  // The limits of T widen to int64_t, so the comparison stays signed for unsigned types too: -1
  // does not fit uint32_t.
  return n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
}

// A record argument whose description is that of `record`.
HRESULT ConvertRecord(const VARIANT& value, const RecordDescription& record, VARIANT* out) {
  if (value.vt != VT_RECORD || value.brecVal.pvRecord == nullptr || value.brecVal.pRecInfo == nullptr) {
    return DISP_E_TYPEMISMATCH;
  }
  GUID guid{};
  ULONG size = 0;
  // Both the GUID and the size must agree, since the method will read the caller's memory as the
  // declared record.
  if (value.brecVal.pRecInfo->GetGuid(&guid) != S_OK || guid != record.guid ||
      value.brecVal.pRecInfo->GetSize(&size) != S_OK || size != record.size) {
    return DISP_E_TYPEMISMATCH;
  }
  out->brecVal = value.brecVal;
  return S_OK;
}

// `value` as the declared type of `param`, into `out`.
HRESULT Convert(const VARIANT& value, const DispatchParam& param, VARIANT* out) {
  const VARTYPE type = param.type;
  VariantInit(out);
  out->vt = type;
  // Records go first: their payload is two pointers, more than the llVal copy below would carry.
  if (type == VT_RECORD) return ConvertRecord(value, *param.record, out);
  // For a BSTR this copies just the pointer, so the string still belongs to the caller and the
  // slot must not be cleared.
  if (value.vt == type) {
    out->llVal = value.llVal;
    return S_OK;
  }
  const bool integer = IsInteger(value.vt);
  switch (type) {
    case VT_I4:
    case VT_INT:
      if (!integer) break;
      // A VT_UI4 of 3000000000 is above 2147483647 and overflows here, while a VT_UI4 of 7 becomes
      // 7.
      if (!Fits<int32_t>(IntegerOf(value))) return DISP_E_OVERFLOW;
      out->lVal = static_cast<int32_t>(IntegerOf(value));
      return S_OK;
    case VT_UI4:
      if (!integer) break;
      if (!Fits<uint32_t>(IntegerOf(value))) return DISP_E_OVERFLOW;
      out->ulVal = static_cast<uint32_t>(IntegerOf(value));
      return S_OK;
    case VT_I2:
      if (!integer) break;
      if (!Fits<int16_t>(IntegerOf(value))) return DISP_E_OVERFLOW;
      out->iVal = static_cast<int16_t>(IntegerOf(value));
      return S_OK;
    case VT_R8:
    case VT_DATE:
      // Both types keep a double in the same storage, so a date and a number pass for each other
      // unchanged.
      if (value.vt == VT_R8 || value.vt == VT_DATE) {
        out->dblVal = value.dblVal;
        return S_OK;
      }
      if (value.vt == VT_R4) {
        out->dblVal = value.fltVal;
        return S_OK;
      }
      if (!integer) break;
      out->dblVal = static_cast<double>(IntegerOf(value));
      return S_OK;
    default:
      break;
  }
  return DISP_E_TYPEMISMATCH;
}

// Without an EXCEPINFO the thread's error object is not fetched at all. The strings written here
// pass to the caller, who frees them.
void FillException(EXCEPINFO* exception, HRESULT hr) {
  if (exception == nullptr) return;
  *exception = EXCEPINFO{};
  exception->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->Release();
  }
}

// Getter and setter may share a DISPID, so the flags choose between them. When the flags allow
// several kinds, the first match in table order wins.
const DispatchMember* Find(const DispatchTable& table, DISPID id, WORD flags) {
  for (const DispatchMember& m : table.members) {
    if (m.dispid == id && (m.kind & flags) != 0) return &m;
  }
  return nullptr;
}

}  // namespace

const DispatchCall::Slot* DispatchCall::In(size_t i, VARTYPE a, VARTYPE b) const {
  // A target marks an out or retval slot, which has no in value to read.
  if (i >= count_ || slots_[i].target != nullptr) return nullptr;
  return slots_[i].type == a || slots_[i].type == b ? &slots_[i] : nullptr;
}

void* DispatchCall::Out(size_t i, VARTYPE a, VARTYPE b) {
  if (i >= count_) return nullptr;
  return slots_[i].type == a || slots_[i].type == b ? slots_[i].target : nullptr;
}

BSTR DispatchCall::Bstr(size_t i) const {
  const Slot* s = In(i, VT_BSTR, VT_BSTR);
  return s != nullptr ? s->value.bstrVal : nullptr;
}
// VT_I4 and VT_INT share 32-bit storage, so one accessor serves both. A wrong index or type reads
// as 0.
int32_t DispatchCall::I4(size_t i) const {
  const Slot* s = In(i, VT_I4, VT_INT);
  return s != nullptr ? s->value.lVal : 0;
}
uint32_t DispatchCall::UI4(size_t i) const {
  const Slot* s = In(i, VT_UI4, VT_UI4);
  return s != nullptr ? s->value.ulVal : 0;
}
int16_t DispatchCall::I2(size_t i) const {
  const Slot* s = In(i, VT_I2, VT_I2);
  return s != nullptr ? s->value.iVal : 0;
}
VARIANT_BOOL DispatchCall::Bool(size_t i) const {
  const Slot* s = In(i, VT_BOOL, VT_BOOL);
  return s != nullptr ? s->value.boolVal : VARIANT_FALSE;
}
double DispatchCall::R8(size_t i) const {
  const Slot* s = In(i, VT_R8, VT_DATE);
  return s != nullptr ? s->value.dblVal : 0.0;
}
const void* DispatchCall::Record(size_t i) const {
  const Slot* s = In(i, VT_RECORD, VT_RECORD);
  return s != nullptr ? s->value.brecVal.pvRecord : nullptr;
}
GUID DispatchCall::Guid(size_t i) const {
  const Slot* s = In(i, VT_RECORD, VT_RECORD);
  GUID guid{};
  // The record is known by the address of its description, not by comparing contents.
  // ConvertRecord has already refused a null data pointer.
  if (s != nullptr && s->record == &kGuidRecord) std::memcpy(&guid, s->value.brecVal.pvRecord, sizeof guid);
  return guid;
}

BSTR* DispatchCall::OutBstr(size_t i) { return static_cast<BSTR*>(Out(i, VT_BSTR, VT_BSTR)); }
int32_t* DispatchCall::OutI4(size_t i) { return static_cast<int32_t*>(Out(i, VT_I4, VT_INT)); }
uint32_t* DispatchCall::OutUI4(size_t i) { return static_cast<uint32_t*>(Out(i, VT_UI4, VT_UI4)); }
int16_t* DispatchCall::OutI2(size_t i) { return static_cast<int16_t*>(Out(i, VT_I2, VT_I2)); }
VARIANT_BOOL* DispatchCall::OutBool(size_t i) { return static_cast<VARIANT_BOOL*>(Out(i, VT_BOOL, VT_BOOL)); }
double* DispatchCall::OutR8(size_t i) { return static_cast<double*>(Out(i, VT_R8, VT_DATE)); }

HRESULT DispatchGetIDsOfNames(const DispatchTable& table, REFIID riid, char16_t** names, UINT count, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  HRESULT hr = S_OK;
  ids[0] = DISPID_UNKNOWN;
  if (names[0] != nullptr) {
    for (const DispatchMember& m : table.members) {
      if (text::EqualsIgnoreAsciiCase(names[0], m.name)) {
        ids[0] = m.dispid;
        break;
      }
    }
  }
  if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  // One further name makes the whole answer DISP_E_UNKNOWNNAME, though ids[0] keeps the member's
  // DISPID if it was found.
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const DispatchTable& table, void* face, DISPID member, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const DispatchMember* m = Find(table, member, flags);
  if (m == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (params == nullptr) return E_INVALIDARG;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
  if (m->kind == DISPATCH_PROPERTYPUT) {
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  // Guards the fixed slots_ array, which the loop below indexes by parameter.
  if (m->params.size() > DispatchCall::kMaxParams) return DISP_E_BADPARAMCOUNT;
  // The retval is not among the caller's arguments: two BSTRs and a VT_I4 retval need cArgs 2.
  // Declarations and count are checked before the loop may clear a caller's variant.
  UINT visible = 0;
  for (const DispatchParam& p : m->params) {
    if (!IsDeclarable(p)) return DISP_E_BADVARTYPE;
    if (p.kind != ParamKind::RetVal) ++visible;
  }
  if (params->cArgs != visible) return DISP_E_BADPARAMCOUNT;

  DispatchCall call;
  call.count_ = m->params.size();
  DispatchCall::Slot* retval = nullptr;
  UINT position = 0;  // among the caller's arguments, in declaration order
  for (size_t i = 0; i < m->params.size(); ++i) {
    const DispatchParam& p = m->params[i];
    DispatchCall::Slot& slot = call.slots_[i];
    slot.type = p.type;
    slot.record = p.record;
    if (p.kind == ParamKind::RetVal) {
      VariantInit(&slot.value);
      // Tagging the value before the call gives the result its type and lets VariantClear free a
      // BSTR if the call fails. The target points into this same slot, so `call` must stay in
      // place until the thunk returns.
      slot.value.vt = p.type;
      slot.target = &slot.value.llVal;
      retval = &slot;
      continue;
    }
    // Arguments arrive in reverse: with cArgs 2, the first declared one is rgvarg[1] and the
    // second rgvarg[0]. An error reports this index, not the declared position.
    const UINT index = params->cArgs - 1 - position++;
    VARIANT& arg = params->rgvarg[index];
    HRESULT hr = S_OK;
    if (p.kind == ParamKind::Out) {
      if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr) {
        VARIANT* inner = arg.pvarVal;
        // Frees what the variant held, since the method will overwrite it, and zeroes the payload
        // before the new type is set.
        hr = VariantClear(inner);
        if (SUCCEEDED(hr)) {
          inner->vt = p.type;
          slot.target = &inner->llVal;
        }
      } else if (arg.vt == (VT_BYREF | p.type) && arg.byref != nullptr) {
        // The method writes straight into the caller's variable; what it held before is not freed
        // here.
        slot.target = arg.byref;
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
    } else {
      VARIANT value;
      hr = ValueOf(arg, &value);
      if (SUCCEEDED(hr)) hr = Convert(value, p, &slot.value);
    }
    if (FAILED(hr)) {
      if (argumentError != nullptr) *argumentError = index;
      return hr;
    }
  }

  const HRESULT hr = m->call(face, call);
  if (FAILED(hr)) {
    // The method may have set its retval before failing; nobody else would free it. `result` is
    // left untouched.
    if (retval != nullptr) VariantClear(&retval->value);
    FillException(exception, hr);
    return DISP_E_EXCEPTION;
  }
  if (result != nullptr) {
    // The bitwise copy hands a returned BSTR to the caller, so the slot is not cleared afterwards.
    if (retval != nullptr) {
      *result = retval->value;
    } else {
      VariantInit(result);
    }
  } else if (retval != nullptr) {
    // The caller wants no result, so a returned BSTR has to be freed here.
    VariantClear(&retval->value);
  }
  // Success codes other than S_OK, such as S_FALSE, reach the caller unchanged.
  return hr;
}

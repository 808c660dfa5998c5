/*
 * Initializes and clears VARIANTs, releasing a payload according to its type tag, so the tag must
 * match what the union holds.
 */
#include "platform/dispatch.h"

void VariantInit(VARIANT* v) {
  *v = VARIANT{};
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // By-reference data belongs to someone else, so only the tag and pointer are reset. An unknown
  // type returns before VariantInit and stays intact.
  if ((v->vt & VT_BYREF) == 0) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_UNKNOWN:
        if (v->punkVal != nullptr) v->punkVal->Release();
        break;
      case VT_DISPATCH:
        if (v->pdispVal != nullptr) v->pdispVal->Release();
        break;
      case VT_EMPTY:
      case VT_NULL:
      case VT_I2:
      case VT_I4:
      case VT_R4:
      case VT_R8:
      case VT_DATE:
      case VT_ERROR:
      case VT_BOOL:
      case VT_I1:
      case VT_UI1:
      case VT_UI2:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  VariantInit(v);
  return S_OK;
}

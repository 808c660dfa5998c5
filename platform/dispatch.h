// OLE Automation's late binding: IDispatch, VARIANT (the types the module's dual interfaces
// carry), DISPPARAMS and EXCEPINFO, laid out as on 64-bit Windows. There is no type library
// and no ITypeInfo: GetTypeInfoCount answers 0, and the objects serve Invoke from tables of
// their own (platform/dispatch_table.h).
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/error_info.h"
#include "platform/ole_date.h"

inline constexpr IID IID_IDispatch = MakeGuid("00020400-0000-0000-c000-000000000046");
inline constexpr IID IID_NULL = GUID_NULL;

using VARTYPE = uint16_t;
using DISPID = int32_t;
using SCODE = int32_t;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23,
  VT_RECORD = 36,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0fff,
};

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct IDispatch;
struct ITypeInfo;  // never handed out
struct IRecordInfo;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    DATE* pdate;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
    char* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    void* byref;
    struct {
      void* pvRecord;
      IRecordInfo* pRecInfo;
    } brecVal;
  };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 24, "the VARIANT of 64-bit Windows");

struct DISPPARAMS {
  VARIANTARG* rgvarg;          // the arguments, last one first
  DISPID* rgdispidNamedArgs;   // the ids of the first cNamedArgs of them
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, char16_t** names, UINT count, LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// VT_EMPTY, everything else zero.
void VariantInit(VARIANT* v);
// Frees what the variant owns (its BSTR, its interface reference; nothing through VT_BYREF)
// and leaves it VT_EMPTY. DISP_E_BADVARTYPE, changing nothing, for a type it does not know.
HRESULT VariantClear(VARIANT* v);

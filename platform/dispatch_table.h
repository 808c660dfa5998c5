// IDispatch served from a table of the interface's members, in place of a type library's
// ITypeInfo::Invoke: each member has its name, DISPID, kind (method, property get or put)
// and declared parameter types, and a thunk that calls the vtable method.
//
//   constexpr DispatchParam kAuthorizeParams[] = {{VT_BSTR}, {VT_BSTR}, {VT_I4, ParamKind::RetVal}};
//   const DispatchMember kMembers[] = {{u"Authorize", 0x60020000, DISPATCH_METHOD, kAuthorizeParams,
//       [](void* face, DispatchCall& c) {
//         return static_cast<IAuthorize*>(face)->Authorize(c.Bstr(0), c.Bstr(1), c.OutI4(2)); }}};
//   extern const DispatchTable kAuthorizeDispatch{kMembers};
//   class CManager : public IDispatchImpl<IAuthorize, kAuthorizeDispatch>, ...
//
// What Invoke does as the type library's dispatch would: arguments come last one first, a
// property put takes its value as the one named argument DISPID_PROPERTYPUT, an [out]
// argument must be passed by reference, the [out, retval] one comes back in the result.
// In arguments are taken as their declared type, through one level of VT_BYREF or a
// VARIANT by reference; integers convert among the integer types when the value fits
// (DISP_E_OVERFLOW when not), to VT_R8 and VT_DATE as well; nothing else converts
// (DISP_E_TYPEMISMATCH with the argument's index). A record argument (a GUID, for one) is a
// VT_RECORD whose IRecordInfo gives the declared record's GUID and size. A failing method gives
// DISP_E_EXCEPTION with its HRESULT in EXCEPINFO.scode, and the thread's error object's
// source and description when there is one. No names of parameters, no optional ones.
#pragma once

#include <span>

#include "platform/dispatch.h"

enum class ParamKind : uint8_t { In, Out, RetVal };

struct DispatchTable;
struct RecordDescription;

struct DispatchParam {
  // VT_BSTR, VT_I4, VT_INT, VT_UI4, VT_I2, VT_BOOL, VT_R8, VT_DATE, or VT_RECORD for an in
  // argument of the record `record` (taken by value or through VT_BYREF, with its
  // IRecordInfo, which must describe that record).
  VARTYPE type;
  ParamKind kind = ParamKind::In;
  const RecordDescription* record = nullptr;
};

// The arguments of one call, in declaration order. The in values are borrowed from the
// caller (a BSTR is not copied); the out accessors give where the method writes, null when
// the parameter is not of that type.
class DispatchCall {
 public:
  static constexpr size_t kMaxParams = 16;

  BSTR Bstr(size_t i) const;
  int32_t I4(size_t i) const;  // VT_I4, VT_INT
  uint32_t UI4(size_t i) const;
  int16_t I2(size_t i) const;
  VARIANT_BOOL Bool(size_t i) const;
  double R8(size_t i) const;  // VT_R8, VT_DATE
  // A record argument's data, borrowed; null when the parameter is not a record.
  const void* Record(size_t i) const;
  // A GUID passed as its record; GUID_NULL when the parameter is not one.
  GUID Guid(size_t i) const;

  BSTR* OutBstr(size_t i);
  int32_t* OutI4(size_t i);  // VT_I4, VT_INT (also a BOOL)
  uint32_t* OutUI4(size_t i);
  int16_t* OutI2(size_t i);
  VARIANT_BOOL* OutBool(size_t i);
  double* OutR8(size_t i);  // VT_R8, VT_DATE

 private:
  friend HRESULT DispatchInvoke(const DispatchTable&, void*, DISPID, REFIID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                UINT*);
  struct Slot {
    VARTYPE type = VT_EMPTY;
    VARIANT value{};      // an in value, or the retval's storage
    void* target = nullptr;  // where an out or retval is written
    const RecordDescription* record = nullptr;
  };
  const Slot* In(size_t i, VARTYPE a, VARTYPE b) const;
  void* Out(size_t i, VARTYPE a, VARTYPE b);

  Slot slots_[kMaxParams];
  size_t count_ = 0;
};

struct DispatchMember {
  const char16_t* name;
  DISPID dispid;
  WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  std::span<const DispatchParam> params;
  HRESULT (*call)(void* face, DispatchCall& call);
};

struct DispatchTable {
  std::span<const DispatchMember> members;
};

// Names compare ignoring ASCII case. Only member names are known: every further name (a
// parameter's) is DISPID_UNKNOWN and the answer DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const DispatchTable& table, REFIID riid, char16_t** names, UINT count, DISPID* ids);
HRESULT DispatchInvoke(const DispatchTable& table, void* face, DISPID member, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

// The IDispatch half of a dual interface `Face` over its table; the object supplies
// IUnknown.
template <class Face, const DispatchTable& kTable>
class IDispatchImpl : public Face {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID riid, char16_t** names, UINT count, LCID, DISPID* ids) override {
    return DispatchGetIDsOfNames(kTable, riid, names, count, ids);
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return DispatchInvoke(kTable, static_cast<Face*>(this), member, riid, flags, params, result, exception,
                          argumentError);
  }

 protected:
  ~IDispatchImpl() = default;
};

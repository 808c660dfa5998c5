/*
 * Drives a table-built IDispatch through GetIDsOfNames, GetTypeInfoCount and Invoke, as a
 * late-bound client would. Two small dual interfaces each describe their members in an array of
 * names, ids, call kinds, parameter lists and thunks; IDispatchImpl turns an Invoke into a
 * DispatchCall, from which the thunk draws typed arguments for the virtual method. The helper Call
 * lays out arguments the way IDispatch expects them, so the tests can list them in declaration
 * order. Further cases cover the failure codes, the error object behind an exception,
 * VariantClear, and GUIDs passed as records.
 */
#include "platform/dispatch_table.h"

#include <gtest/gtest.h>

#include "platform/record_info.h"

#include <string>
#include <vector>

namespace {

// A dual interface of three members, enough to show each kind of argument.
struct ISample : IDispatch {
  // Joins the text and the number; fails with the number when it is negative.
  virtual HRESULT Join(BSTR text, INT number, BSTR* joined) = 0;
  // Truncates the value toward zero into an out argument and returns its sign, which gives one
  // member with both an Out and a RetVal parameter.
  virtual HRESULT Split(double value, LONG* whole, VARIANT_BOOL* negative) = 0;
  virtual HRESULT get_Level(INT* level) = 0;
  virtual HRESULT put_Level(INT level) = 0;
};

// One entry for each C++ parameter, in declaration order and with the return value included,
// because the thunks below fetch arguments by these same indexes. An entry without a kind is an in
// argument.
constexpr DispatchParam kJoinParams[] = {{VT_BSTR}, {VT_I4}, {VT_BSTR, ParamKind::RetVal}};
constexpr DispatchParam kSplitParams[] = {{VT_R8}, {VT_I4, ParamKind::Out}, {VT_BOOL, ParamKind::RetVal}};
constexpr DispatchParam kGetLevelParams[] = {{VT_I4, ParamKind::RetVal}};
constexpr DispatchParam kPutLevelParams[] = {{VT_I4}};

// The cast back from void* is valid only if the pointer was an ISample* when it became void*,
// since static_cast makes no adjustment or check here.
ISample* Face(void* face) { return static_cast<ISample*>(face); }

// Each index and accessor in a thunk must agree with the parameter list beside it: Join reads 0 as
// text and 1 as a number, and writes its result through 2. Level appears twice under one id, and
// the call kind tells its get from its put.
const DispatchMember kSampleMembers[] = {
    {u"Join", 0x60020000, DISPATCH_METHOD, kJoinParams,
     [](void* f, DispatchCall& c) { return Face(f)->Join(c.Bstr(0), c.I4(1), c.OutBstr(2)); }},
    {u"Split", 0x60020001, DISPATCH_METHOD, kSplitParams,
     [](void* f, DispatchCall& c) { return Face(f)->Split(c.R8(0), c.OutI4(1), c.OutBool(2)); }},
    {u"Level", 0x60020002, DISPATCH_PROPERTYGET, kGetLevelParams,
     [](void* f, DispatchCall& c) { return Face(f)->get_Level(c.OutI4(0)); }},
    {u"Level", 0x60020002, DISPATCH_PROPERTYPUT, kPutLevelParams,
     [](void* f, DispatchCall& c) { return Face(f)->put_Level(c.I4(0)); }},
};
// IDispatchImpl takes the table itself as a template argument, so the table has to be a named
// object with static storage.
extern const DispatchTable kSampleDispatch;
const DispatchTable kSampleDispatch{kSampleMembers};

// The tests keep this object on the stack, so the reference count is a constant and Release
// deletes nothing. The Level value is public so that a test can check a put without going through
// a get.
class Sample final : public IDispatchImpl<ISample, kSampleDispatch> {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT Join(BSTR text, INT number, BSTR* joined) override {
    // A negative number is a failing HRESULT, so returning it unchanged lets a caller choose the
    // failure code through an ordinary argument.
    if (number < 0) return number;
    if (joined == nullptr) return E_POINTER;
    // A null BSTR stands for empty text by COM convention, and building a string from a null
    // pointer would be undefined.
    std::u16string s = text != nullptr ? std::u16string(text) : u"";
    // Only non-negative numbers get this far, so the text is plain ASCII digits and widening each
    // char is exact.
    for (char c : std::to_string(number)) s += static_cast<char16_t>(c);
    *joined = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT Split(double value, LONG* whole, VARIANT_BOOL* negative) override {
    *whole = static_cast<LONG>(value);
    *negative = value < 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Level(INT* level) override {
    *level = level_;
    return S_OK;
  }
  HRESULT put_Level(INT level) override {
    level_ = level;
    return S_OK;
  }

  INT level_ = 0;
};

// The variant borrows the string it is given. It must be cleared only when it is the owner, as in
// the VariantClear test; elsewhere a CComBSTR keeps the ownership.
VARIANT Bstr(BSTR s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = s;
  return v;
}
VARIANT I4(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// Calls `id` with the arguments in declaration order, as a client does (last one first).
HRESULT Call(IDispatch& object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             EXCEPINFO* exception = nullptr, UINT* argumentError = nullptr) {
  // DISPPARAMS holds its arguments last first: {text, 42} is sent as [42, text]. An argument index
  // reported by Invoke refers to this reversed array.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // A property put passes its new value as an argument named DISPID_PROPERTYPUT. The flags are
  // compared for equality, so a combination of flags sends no named argument.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                    static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  return object.Invoke(id, IID_NULL, 0, flags, &params, result, exception, argumentError);
}

// Lookups are made one name at a time, and "jOIN" still finds Join. Asking for two names treats
// the second as a parameter of the first, so "level" stays unknown there even though it is a
// member, while the id of Join is still filled in.
TEST(Dispatch, NamesFindTheirIdsIgnoringCase) {
  Sample sample;
  char16_t join[] = u"jOIN";
  char16_t level[] = u"level";
  char16_t unknown[] = u"Merge";
  char16_t* names[] = {join, level, unknown};
  DISPID ids[3] = {};
  EXPECT_EQ(sample.GetIDsOfNames(IID_NULL, &names[0], 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 0x60020000);
  EXPECT_EQ(sample.GetIDsOfNames(IID_NULL, &names[1], 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 0x60020002);
  EXPECT_EQ(sample.GetIDsOfNames(IID_NULL, &names[2], 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  // No parameter names are known.
  EXPECT_EQ(sample.GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 0x60020000);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(sample.GetIDsOfNames(IID_IUnknown, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
  // Starting from 7 shows that the call really writes the zero.
  UINT count = 7;
  EXPECT_EQ(sample.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

// Text and number have different types, so a swapped order could not pass unnoticed: "page " and
// 42 must come back as "page 42". The result is a string owned by the caller, hence the
// VariantClear.
TEST(Dispatch, ArgumentsArriveInDeclarationOrderAndTheRetvalComesBack) {
  Sample sample;
  CComBSTR text(u"page ");
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(sample, 0x60020000, DISPATCH_METHOD, {Bstr(text), I4(42)}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"page 42");
  VariantClear(&result);
}

// Split is called with -7.5: the whole part comes back through the reference as -7, truncated
// toward zero, and the sign comes back as the call's result.
TEST(Dispatch, OutArgumentsArePassedByReferenceOnly) {
  Sample sample;
  LONG whole = 0;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &whole;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  value.dblVal = -7.5;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(sample, 0x60020001, DISPATCH_METHOD, {value, byRef}, &result), S_OK);
  EXPECT_EQ(whole, -7);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);

  // The same out argument as a variant by reference gets the declared type.
  VARIANT holder = I4(99);
  VARIANT viaVariant;
  VariantInit(&viaVariant);
  viaVariant.vt = VT_BYREF | VT_VARIANT;
  viaVariant.pvarVal = &holder;
  ASSERT_EQ(Call(sample, 0x60020001, DISPATCH_METHOD, {value, viaVariant}, &result), S_OK);
  EXPECT_EQ(holder.vt, VT_I4);
  EXPECT_EQ(holder.lVal, -7);

  // By value, an out argument has nowhere to go.
  UINT bad = 99;
  EXPECT_EQ(Call(sample, 0x60020001, DISPATCH_METHOD, {value, I4(0)}, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
  // The refused argument is the second of two, which is position 0 in the reversed array.
  EXPECT_EQ(bad, 0u) << "the index counts from the last argument";
}

// Each case supplies the number for Join. A 16-bit integer widens, directly or by reference;
// 0x80000000 is 2147483648, one more than a signed 32-bit integer holds, so it overflows. The
// double 5.0 is refused for its type although its value is whole, and so is text.
TEST(Dispatch, InArgumentsConvertOnlyWhereNothingIsLost) {
  Sample sample;
  CComBSTR text(u"x");
  VARIANT result;
  VariantInit(&result);
  struct Case {
    VARIANT number;
    HRESULT expected;
  };
  VARIANT small;
  VariantInit(&small);
  small.vt = VT_I2;
  small.iVal = 5;
  VARIANT big;
  VariantInit(&big);
  big.vt = VT_UI4;
  big.ulVal = 0x80000000u;
  VARIANT real;
  VariantInit(&real);
  real.vt = VT_R8;
  real.dblVal = 5.0;
  SHORT referenced = 6;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I2;
  byRef.piVal = &referenced;
  const Case cases[] = {
      {small, S_OK}, {byRef, S_OK}, {big, DISP_E_OVERFLOW}, {real, DISP_E_TYPEMISMATCH}, {Bstr(text), DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    UINT bad = 99;
    EXPECT_EQ(Call(sample, 0x60020000, DISPATCH_METHOD, {Bstr(text), c.number}, &result, nullptr, &bad), c.expected)
        << "type " << c.number.vt;
    // The number is the last argument, hence index 0. The index is checked only for refused calls.
    if (c.expected != S_OK) {
      EXPECT_EQ(bad, 0u);
    }
    // Successful cases leave an allocated string in the result, which must be freed before the
    // next case reuses the variant.
    VariantClear(&result);
  }
}

TEST(Dispatch, PropertiesGetAndPutThroughOneId) {
  Sample sample;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(sample, 0x60020002, DISPATCH_PROPERTYPUT, {I4(3)}, nullptr), S_OK);
  EXPECT_EQ(sample.level_, 3);
  // Clients that cannot tell a property read from a call without arguments send both flags
  // together; the entry declared only as a get must still match.
  ASSERT_EQ(Call(sample, 0x60020002, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 3);

  // A put must name its value.
  VARIANT three = I4(3);
  // The same value as in the put above, but with no named argument, so the call is refused
  // although the argument count is right.
  DISPPARAMS unnamed{&three, nullptr, 1, 0};
  EXPECT_EQ(sample.Invoke(0x60020002, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
}

// Covers too few arguments, an unknown id, a put on a method, a wrong interface id and a named
// argument. One result variant is shared by them all, and its final check shows that none of these
// calls left a value in it.
TEST(Dispatch, RefusesWrongCallsBeforeTheMethodRuns) {
  Sample sample;
  CComBSTR text(u"x");
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(Call(sample, 0x60020000, DISPATCH_METHOD, {Bstr(text)}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(sample, 0x60020009, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(sample, 0x60020000, DISPATCH_PROPERTYPUT, {Bstr(text), I4(1)}, &result), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(sample.Invoke(0x60020002, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // Written by hand in reversed order because Call has no way to name an ordinary argument.
  VARIANT args[2] = {I4(1), Bstr(text)};
  DISPID named = 0;
  DISPPARAMS withNames{args, &named, 2, 1};
  EXPECT_EQ(sample.Invoke(0x60020000, IID_NULL, 0, DISPATCH_METHOD, &withNames, &result, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  EXPECT_EQ(result.vt, VT_EMPTY);
}

// E_ACCESSDENIED is negative as a signed number, so Join returns it as its own failure. Invoke
// then answers DISP_E_EXCEPTION and moves the real code to scode, with the texts taken from the
// thread's error object.
TEST(Dispatch, AFailingMethodIsReportedAsAnExceptionWithItsResult) {
  Sample sample;
  CComBSTR text(u"x");
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  // Join sets no error object itself, so the test leaves one on the thread before the call.
  SetThreadErrorRecords({ErrorRecord{GUID_NULL, u"brenvik.sample", u"no such page", u"", 0}}, false);
  EXPECT_EQ(Call(sample, 0x60020000, DISPATCH_METHOD, {Bstr(text), I4(E_ACCESSDENIED)}, &result, &exception),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_ACCESSDENIED);
  ASSERT_NE(exception.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(exception.bstrDescription), u"no such page");
  EXPECT_EQ(std::u16string(exception.bstrSource), u"brenvik.sample");
  EXPECT_EQ(result.vt, VT_EMPTY);
  // The strings in an EXCEPINFO belong to the caller, who has to free them.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
}

TEST(Variant, ClearFreesWhatItOwnsAndNothingByReference) {
  VARIANT owned = Bstr(SysAllocString(u"owned"));
  EXPECT_EQ(VariantClear(&owned), S_OK);
  EXPECT_EQ(owned.vt, VT_EMPTY);
  CComBSTR kept(u"kept");
  // Copies the pointer, not the text: the variant refers to k, while the string still belongs to
  // kept. Had the clear freed it, kept would be left with a dangling pointer.
  BSTR k = kept.m_str;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_BSTR;
  byRef.pbstrVal = &k;
  EXPECT_EQ(VariantClear(&byRef), S_OK);
  EXPECT_EQ(kept.view(), u"kept");
  VARIANT odd;
  VariantInit(&odd);
  odd.vt = 0x0fff;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

// A member that takes a GUID, which a dual interface receives as a record.
struct IPolicyFace : IDispatch {
  virtual HRESULT Pick(GUID policy, VARIANT_BOOL on) = 0;
};
// A record parameter also names the description that an incoming record must match; the plain
// VT_BOOL needs none.
constexpr DispatchParam kPickParams[] = {{VT_RECORD, ParamKind::In, &kGuidRecord}, {VT_BOOL}};
const DispatchMember kPolicyMembers[] = {
    {u"Pick", 0x60020000, DISPATCH_METHOD, kPickParams,
     [](void* f, DispatchCall& c) { return static_cast<IPolicyFace*>(f)->Pick(c.Guid(0), c.Bool(1)); }},
};
extern const DispatchTable kPolicyDispatch;
const DispatchTable kPolicyDispatch{kPolicyMembers};

class PolicyFace final : public IDispatchImpl<IPolicyFace, kPolicyDispatch> {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Pick(GUID policy, VARIANT_BOOL on) override {
    picked = policy;
    this->on = on;
    return S_OK;
  }
  GUID picked{};
  VARIANT_BOOL on = VARIANT_FALSE;
};

// The variant type alone does not identify a record, so the call must also compare the description
// its IRecordInfo carries. Both the by-value and the by-reference form are accepted.
TEST(Dispatch, AGuidArrivesAsARecordOfItsOwnDescriptionOnly) {
  constexpr GUID kPolicy = MakeGuid("7d3e1f0a-2b4c-4d6e-8f10-123456789abc");
  GUID data = kPolicy;
  IRecordInfo* guidInfo = nullptr;
  ASSERT_EQ(GetRecordInfoFromDescription(kGuidRecord, &guidInfo), S_OK);
  static constexpr RecordField kWideFields[] = {{u"a", VT_UI4, 0}};
  // This record has the same size as a GUID but another id, ending in d instead of c, so a check
  // of the size alone would let it through.
  static constexpr RecordDescription kWide{MakeGuid("7d3e1f0a-2b4c-4d6e-8f10-123456789abd"), u"Wide", sizeof(GUID),
                                    kWideFields};
  IRecordInfo* otherInfo = nullptr;
  ASSERT_EQ(GetRecordInfoFromDescription(kWide, &otherInfo), S_OK);
  // The records point at the local GUID and borrow the info pointer without a reference, so these
  // variants are never cleared.
  auto record = [&](IRecordInfo* info, VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.brecVal.pvRecord = &data;
    v.brecVal.pRecInfo = info;
    return v;
  };
  VARIANT on;
  VariantInit(&on);
  on.vt = VT_BOOL;
  on.boolVal = VARIANT_TRUE;
  for (VARTYPE vt : {VARTYPE{VT_RECORD}, VARTYPE(VT_RECORD | VT_BYREF)}) {
    // A new object for each form starts with an empty GUID, so the second pass cannot succeed on
    // what the first one stored.
    PolicyFace face;
    ASSERT_EQ(Call(face, 0x60020000, DISPATCH_METHOD, {record(guidInfo, vt), on}, nullptr), S_OK);
    EXPECT_EQ(face.picked, kPolicy);
    EXPECT_EQ(face.on, VARIANT_TRUE);
  }
  PolicyFace face;
  UINT bad = 99;
  EXPECT_EQ(Call(face, 0x60020000, DISPATCH_METHOD, {record(otherInfo, VT_RECORD), on}, nullptr, nullptr, &bad),
            DISP_E_TYPEMISMATCH);
  // The record is the first of two arguments, which is index 1 once they are reversed.
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(Call(face, 0x60020000, DISPATCH_METHOD, {record(nullptr, VT_RECORD), on}, nullptr), DISP_E_TYPEMISMATCH);
  CComBSTR text(u"{7D3E1F0A-2B4C-4D6E-8F10-123456789ABC}");
  EXPECT_EQ(Call(face, 0x60020000, DISPATCH_METHOD, {Bstr(text), on}, nullptr), DISP_E_TYPEMISMATCH);
  // This object saw only the three refused calls, so its GUID must still have its initial value.
  EXPECT_EQ(face.picked, GUID_NULL);
  guidInfo->Release();
  otherInfo->Release();
}

}  // namespace

/*
 * Checks record descriptions and the arrays built on them, using one small record with a string in
 * it. The first tests cover lookup by GUID and version, the vtable order and the members that are
 * not implemented. The array tests then follow creation, locking and destruction, read the bytes
 * in front of the descriptor directly, and hand the calls descriptors laid out on the stack.
 * Arrays the tests create are destroyed by them, while references handed out are either adopted by
 * a ComPtr or released by hand.
 */
#include "platform/safearray.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// The BSTR gives RecordClear something to free; the number shows that plain fields start at zero.
struct Pair {
  INT number;
  BSTR text;
};

constexpr RecordField kPairFields[] = {{u"number", VT_INT, offsetof(Pair, number)},
                                       {u"text", VT_BSTR, offsetof(Pair, text)}};
constexpr RecordDescription kPair{MakeGuid("0b9ad2c4-5f0e-4d5b-9a61-3c2d8e7f6a15"), u"Pair", sizeof(Pair),
                                  kPairFields};
// Has the fields and size of kPair but another GUID and name, so a match cannot rest on the layout
// alone. It is left out of kRecords, which makes it the record the library does not find.
constexpr RecordDescription kOther{MakeGuid("0b9ad2c4-5f0e-4d5b-9a61-3c2d8e7f6a16"), u"Other", sizeof(Pair),
                                   kPairFields};
constexpr const RecordDescription* kRecords[] = {&kPair};
constexpr TypeLibraryDescription kLibrary{MakeGuid("0b9ad2c4-5f0e-4d5b-9a61-3c2d8e7f6a17"), 1, 0, kRecords};

// The description comes back with a reference for the caller; the ComPtr takes it over, so the
// tests need no Release for it.
ComPtr<IRecordInfo> InfoOf(const RecordDescription& record) {
  IRecordInfo* info = nullptr;
  EXPECT_EQ(GetRecordInfoFromDescription(record, &info), S_OK);
  return ComPtr<IRecordInfo>::Adopt(info);
}

TEST(RecordInfo, TheTypeLibraryGivesItsRecordsByGuidAndVersion) {
  IRecordInfo* info = nullptr;
  // Only the minor version differs from the library's 1.0, and that is enough for a refusal. The
  // next call has the right version but a GUID the library does not list.
  EXPECT_EQ(GetRecordInfoFromGuids(kLibrary, 1, 1, 0, kPair.guid, &info), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(GetRecordInfoFromGuids(kLibrary, 1, 0, 0, kOther.guid, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);
  ASSERT_EQ(GetRecordInfoFromGuids(kLibrary, 1, 0, 0, kPair.guid, &info), S_OK);
  ComPtr<IRecordInfo> found = ComPtr<IRecordInfo>::Adopt(info);
  ULONG size = 0;
  GUID guid{};
  CComBSTR name;
  EXPECT_EQ(found->GetSize(&size), S_OK);
  EXPECT_EQ(size, sizeof(Pair));
  EXPECT_EQ(found->GetGuid(&guid), S_OK);
  EXPECT_EQ(guid, kPair.guid);
  EXPECT_EQ(found->GetName(&name), S_OK);
  EXPECT_EQ(name.view(), u"Pair");
  EXPECT_TRUE(found->IsMatchingType(InfoOf(kPair).get()));
  EXPECT_FALSE(found->IsMatchingType(InfoOf(kOther).get()));
  EXPECT_FALSE(found->IsMatchingType(nullptr));
}

// The vtable slot of a virtual member, from its pointer-to-member (Itanium C++ ABI: one plus
// the slot's byte offset), counting from IUnknown's QueryInterface.
template <class Member>
size_t SlotOf(Member member) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  // Stops the build where a pointer-to-member is not the pair of words this reading relies on.
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &member, sizeof r);
  // With 8-byte pointers, slot 2 lies at byte offset 16 and is represented as 17, so (17 - 1) / 8
  // gives 2 again.
  return (r.pointer - 1) / sizeof(void*);
}

// A caller's own record description was called through the wrong slots while members were
// left out: GetGuid, GetSize and IsMatchingType moved up.
TEST(RecordInfo, HasEverySlotOfOleAutomationInItsOrder) {
  struct Slot {
    const char* name;
    size_t slot;
  };
  // The order of the rows is the expectation itself: row i must be in slot i + 3, after the three
  // members of IUnknown. A member left out or moved shifts those behind it and fails by name.
  const Slot slots[] = {
      {"RecordInit", SlotOf(&IRecordInfo::RecordInit)},
      {"RecordClear", SlotOf(&IRecordInfo::RecordClear)},
      {"RecordCopy", SlotOf(&IRecordInfo::RecordCopy)},
      {"GetGuid", SlotOf(&IRecordInfo::GetGuid)},
      {"GetName", SlotOf(&IRecordInfo::GetName)},
      {"GetSize", SlotOf(&IRecordInfo::GetSize)},
      {"GetTypeInfo", SlotOf(&IRecordInfo::GetTypeInfo)},
      {"GetField", SlotOf(&IRecordInfo::GetField)},
      {"GetFieldNoCopy", SlotOf(&IRecordInfo::GetFieldNoCopy)},
      {"PutField", SlotOf(&IRecordInfo::PutField)},
      {"PutFieldNoCopy", SlotOf(&IRecordInfo::PutFieldNoCopy)},
      {"GetFieldNames", SlotOf(&IRecordInfo::GetFieldNames)},
      {"IsMatchingType", SlotOf(&IRecordInfo::IsMatchingType)},
      {"RecordCreate", SlotOf(&IRecordInfo::RecordCreate)},
      {"RecordCreateCopy", SlotOf(&IRecordInfo::RecordCreateCopy)},
      {"RecordDestroy", SlotOf(&IRecordInfo::RecordDestroy)},
  };
  EXPECT_EQ(SlotOf(&IRecordInfo::Release), 2u);
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].slot, i + 3) << slots[i].name;
}

TEST(RecordInfo, MembersNoCallerNeedsAnswerNotImplemented) {
  ComPtr<IRecordInfo> info = InfoOf(kPair);
  Pair pair{}, copy{};
  // Not null at the start, so that RecordCreateCopy is seen to reset it although it fails.
  void* made = &copy;
  EXPECT_EQ(info->RecordCopy(&pair, &copy), E_NOTIMPL);
  EXPECT_EQ(info->RecordCreate(), nullptr);
  EXPECT_EQ(info->RecordCreateCopy(&pair, &made), E_NOTIMPL);
  EXPECT_EQ(made, nullptr);
  ULONG names = 0;
  EXPECT_EQ(info->GetFieldNames(&names, nullptr), E_NOTIMPL);
}

TEST(SafeArray, ARecordVectorStartsZeroedAndFreesItsStringsWhenDestroyed) {
  ComPtr<IRecordInfo> info = InfoOf(kPair);
  SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, 3, info.get());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(Pair));
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_RECORD);
  IRecordInfo* held = nullptr;
  ASSERT_EQ(SafeArrayGetRecordInfo(array, &held), S_OK);
  EXPECT_TRUE(held->IsMatchingType(info.get()));
  held->Release();
  // Neither expected bound is -1, so a getter that reports S_OK without writing is noticed.
  LONG low = -1, high = -1;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 2);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 0, &high), DISP_E_BADINDEX);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  auto* pairs = static_cast<Pair*>(data);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pairs[i].number, 0);
    EXPECT_EQ(pairs[i].text, nullptr);
    pairs[i].number = i;
    // From here the string belongs to the array: the test never frees it, and SafeArrayDestroy
    // must do so through RecordClear.
    pairs[i].text = SysAllocString(u"owned by the array");
  }
  // The lock from SafeArrayAccessData is still held. The refusal must leave the array whole, as
  // the test goes on to unlock and destroy it.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The count is already 0, and lowering it again would wrap it to the largest ULONG.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  // The sanitizer build finds the strings if they are not freed here.
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, ArraysOfOtherTypesHaveNoRecordDescription) {
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 1, 4);
  ASSERT_NE(numbers, nullptr);
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(numbers, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_EQ(SafeArrayGetElemsize(numbers), 4u);
  IRecordInfo* info = nullptr;
  EXPECT_EQ(SafeArrayGetRecordInfo(numbers, &info), E_INVALIDARG);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(SafeArrayDestroy(numbers), S_OK);

  // A descriptor filled in by hand says nothing of its elements.
  Pair pair{};
  // fFeatures stays 0, and no hidden bytes were set up in front of this local. The calls must
  // therefore decide from the flags before they look there.
  SAFEARRAY byHand{};
  byHand.cDims = 1;
  byHand.cbElements = sizeof(Pair);
  byHand.pvData = &pair;
  byHand.rgsabound[0] = {1, 0};
  EXPECT_EQ(SafeArrayGetVartype(&byHand, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetRecordInfo(&byHand, &info), E_INVALIDARG);
}

// What 64-bit Windows keeps in front of the descriptor, read from the bytes there.
template <class T>
T Before(SAFEARRAY* array, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(array) - offset, sizeof value);
  return value;
}

TEST(SafeArray, KeepsTheRecordDescriptionAndTheTypeWhereWindowsDoes) {
  ComPtr<IRecordInfo> info = InfoOf(kPair);
  SAFEARRAY* records = SafeArrayCreateVectorEx(VT_RECORD, 0, 2, info.get());
  ASSERT_NE(records, nullptr);
  // Compared for equality, not as a bit test: a record array carries FADF_RECORD alone, without
  // FADF_HAVEVARTYPE.
  EXPECT_EQ(records->fFeatures, FADF_RECORD);
  // The stored pointer is the very one passed in, not that of an equal description.
  EXPECT_EQ(Before<IRecordInfo*>(records, 8), info.get());
  EXPECT_EQ(SafeArrayDestroy(records), S_OK);
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I2, 0, 2);
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->fFeatures, FADF_HAVEVARTYPE);
  EXPECT_EQ(Before<DWORD>(numbers, 4), DWORD{VT_I2});
  EXPECT_EQ(SafeArrayDestroy(numbers), S_OK);
}

// A descriptor a caller laid out by hand, with the 16 bytes that precede it.
struct alignas(16) HandLaidArray {
  // These two members must stay adjacent and in this order. Sixteen bytes leave no padding before
  // the descriptor, so an offset back from it lands in `hidden`.
  unsigned char hidden[16] = {};
  SAFEARRAY descriptor{};

  template <class T>
  void PutBefore(size_t offset, const T& value) {
    // The offset counts back from the descriptor: 4 fills hidden[12] to hidden[15], 8 starts at
    // hidden[8], and 16 starts at the front.
    std::memcpy(hidden + sizeof hidden - offset, &value, sizeof value);
  }
};

TEST(SafeArray, ReadsWhatADescriptorLaidOutByHandSaysOfItsElements) {
  ComPtr<IRecordInfo> info = InfoOf(kPair);
  struct Case {
    USHORT features;
    HRESULT hr;
    VARTYPE vt;
  };
  // Each row has a flag that makes the memory the caller's, so SafeArrayDestroy must refuse them
  // all. The last row has no type flag, and its VT_EMPTY shows that a failing call leaves the
  // output as it was.
  const Case cases[] = {
      {FADF_RECORD | FADF_STATIC, S_OK, VT_RECORD},
      {FADF_HAVEVARTYPE | FADF_AUTO, S_OK, VT_I4},
      {FADF_HAVEIID | FADF_DISPATCH | FADF_EMBEDDED, S_OK, VT_DISPATCH},
      {FADF_HAVEIID | FADF_UNKNOWN | FADF_STATIC, S_OK, VT_UNKNOWN},
      {FADF_STATIC, E_INVALIDARG, VT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    HandLaidArray array;
    array.descriptor.cDims = 1;
    array.descriptor.fFeatures = c.features;
    if ((c.features & FADF_RECORD) != 0) array.PutBefore(8, info.get());
    if ((c.features & FADF_HAVEVARTYPE) != 0) array.PutBefore(4, DWORD{VT_I4});
    // Both IID rows get the same IID, yet one expects VT_DISPATCH and the other VT_UNKNOWN: the
    // flag decides, not the bytes.
    if ((c.features & FADF_HAVEIID) != 0) array.PutBefore(16, IID_IDispatch);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(&array.descriptor, &vt), c.hr);
    EXPECT_EQ(vt, c.vt);
    IRecordInfo* held = nullptr;
    const HRESULT got = SafeArrayGetRecordInfo(&array.descriptor, &held);
    EXPECT_EQ(got, c.vt == VT_RECORD ? S_OK : E_INVALIDARG);
    EXPECT_EQ(held, c.vt == VT_RECORD ? info.get() : nullptr);
    if (held != nullptr) held->Release();
    EXPECT_EQ(SafeArrayDestroy(&array.descriptor), E_INVALIDARG) << "the caller's memory is left alone";
  }
}

TEST(SafeArray, RefusesWhatItCannotDescribeOrHold) {
  const SAFEARRAYBOUND one{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, &one), nullptr) << "a record array needs its description";
  EXPECT_EQ(SafeArrayCreate(VT_BSTR, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
  // 0x10000 times 0x10000 is 2^32 elements of 8 bytes. The count is refused before any data is
  // allocated.
  const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr) << "32 GiB of data";
  // The first dimension runs from 1 to 2, the second from -1 to 1. Were they swapped, the two
  // bounds checked below would be -1 and 2 instead of 1 and 1.
  const SAFEARRAYBOUND matrix[] = {{2, 1}, {3, -1}};
  SAFEARRAY* array = SafeArrayCreate(VT_I2, 2, matrix);
  ASSERT_NE(array, nullptr);
  LONG bound = 0;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  ASSERT_EQ(SafeArrayGetUBound(array, 2, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace

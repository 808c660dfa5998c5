// OLE Automation's record descriptions (IRecordInfo), which arrays and variants of records
// carry so that their elements can be told apart, set up and freed. In place of a type
// library's ITypeInfo a record is described by a table of its own (name, GUID, size and
// fields), and a type library by the table of its records: GetRecordInfoFromGuids takes that
// table, compiled into the caller, where Windows finds the registered library by its LIBID.
//
// IRecordInfo has every slot of OLE Automation's, in its order, so that a caller's own
// record description is called through the slots it fills. The descriptions made here answer
// E_NOTIMPL (RecordCreate: null) for the members no caller of the module needs: copying,
// the type information, fields by name through VARIANTs, and records of their own memory.
#pragma once

#include <cstddef>
#include <span>

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dispatch.h"

struct RecordField {
  const char16_t* name;
  VARTYPE type;   // VT_BSTR fields are owned by the record; others are plain bytes
  size_t offset;  // from the start of the record
  size_t count = 1;  // elements of a fixed array
};

struct RecordDescription {
  GUID guid;
  const char16_t* name;
  ULONG size;
  std::span<const RecordField> fields;
};

struct TypeLibraryDescription {
  GUID libid;
  WORD majorVersion;
  WORD minorVersion;
  std::span<const RecordDescription* const> records;
};

struct IRecordInfo : IUnknown {
  // Zeroes a record of this type.
  virtual HRESULT RecordInit(void* record) = 0;
  // Frees what the record owns (its BSTRs) and leaves those fields null; the record's
  // memory stays the caller's.
  virtual HRESULT RecordClear(void* record) = 0;
  virtual HRESULT RecordCopy(void* existing, void* copy) = 0;
  virtual HRESULT GetGuid(GUID* guid) = 0;
  virtual HRESULT GetName(BSTR* name) = 0;
  virtual HRESULT GetSize(ULONG* size) = 0;
  virtual HRESULT GetTypeInfo(ITypeInfo** typeInfo) = 0;
  virtual HRESULT GetField(void* record, const char16_t* fieldName, VARIANT* field) = 0;
  virtual HRESULT GetFieldNoCopy(void* record, const char16_t* fieldName, VARIANT* field, void** dataArray) = 0;
  virtual HRESULT PutField(ULONG flags, void* record, const char16_t* fieldName, VARIANT* field) = 0;
  virtual HRESULT PutFieldNoCopy(ULONG flags, void* record, const char16_t* fieldName, VARIANT* field) = 0;
  virtual HRESULT GetFieldNames(ULONG* count, BSTR* names) = 0;
  // TRUE when `other` describes the same record type.
  virtual BOOL IsMatchingType(IRecordInfo* other) = 0;
  virtual void* RecordCreate() = 0;
  virtual HRESULT RecordCreateCopy(void* source, void** copy) = 0;
  virtual HRESULT RecordDestroy(void* record) = 0;

 protected:
  ~IRecordInfo() = default;
};

inline constexpr IID IID_IRecordInfo = MakeGuid("0000002f-0000-0000-c000-000000000046");

inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801D);

// A new description object of `record` (the table must outlive it).
HRESULT GetRecordInfoFromDescription(const RecordDescription& record, IRecordInfo** info);

// The record `typeInfo` of the type library `library` in version major.minor:
// TYPE_E_LIBNOTREGISTERED for another version, TYPE_E_ELEMENTNOTFOUND for a GUID the
// library does not describe. The locale is not looked at.
HRESULT GetRecordInfoFromGuids(const TypeLibraryDescription& library, ULONG majorVersion, ULONG minorVersion,
                               LCID locale, REFGUID typeInfo, IRecordInfo** info);

// The record GUID stands for, as a dual interface's IDispatch takes a GUID argument: a
// VT_RECORD of this description (made here).
inline constexpr RecordField kGuidRecordFields[] = {
    {u"Data1", VT_UI4, 0}, {u"Data2", VT_UI2, 4}, {u"Data3", VT_UI2, 6}, {u"Data4", VT_UI1, 8, 8}};
inline constexpr RecordDescription kGuidRecord{MakeGuid("84e49111-d7a3-4575-9a1b-5ca8aa3bf457"), u"GUID",
                                               sizeof(GUID), kGuidRecordFields};

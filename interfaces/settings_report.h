// What an import of the settings face did, for its caller. When ImportPolicyFromFile,
// ImportPolicyFromString or ImportListsFromFile succeeds, the thread's error object holds one
// record a fact (GetErrorInfo right after the call, then its IErrorRecords), as an OLE DB
// provider leaves its warnings beside a success: a record's ERRORINFO.hrError says what the
// record reports, its dwMinor the number that goes with it, its GUID is IID_ISettings and its
// description says the same in words. Counts come first, then the skips in document order.
#pragma once

#include "platform/hresult.h"

// dwMinor: how many policies of the document were stored as new policies.
inline constexpr HRESULT IMPORT_S_POLICIES_IMPORTED = MakeHresult(0x00040300);
// dwMinor: how many existing policies the document overwrote.
inline constexpr HRESULT IMPORT_S_POLICIES_UPDATED = MakeHresult(0x00040301);
// A "policy" element that stored nothing; dwMinor: its position in the document, from 1.
// It has no usable "id"; its policy exists and overwriting was not asked for; its "known" or
// "unknown" action is missing, 0 or less.
inline constexpr HRESULT IMPORT_S_POLICY_WITHOUT_ID = MakeHresult(0x00040310);
inline constexpr HRESULT IMPORT_S_POLICY_EXISTS = MakeHresult(0x00040311);
inline constexpr HRESULT IMPORT_S_POLICY_WITHOUT_ACTION = MakeHresult(0x00040312);
// dwMinor: how many entries the list file stored, black and white together.
inline constexpr HRESULT IMPORT_S_ENTRIES_STORED = MakeHresult(0x00040320);
// A line of the list file that stored nothing; dwMinor: its number, from 1. It holds text but
// no comma; its address is empty. (A blank line is no entry and is not reported.)
inline constexpr HRESULT IMPORT_S_LINE_WITHOUT_COMMA = MakeHresult(0x00040330);
inline constexpr HRESULT IMPORT_S_LINE_WITHOUT_ADDRESS = MakeHresult(0x00040331);

// The source of the report's records.
inline constexpr const char16_t* kImportReportSource = u"brenvik.import";

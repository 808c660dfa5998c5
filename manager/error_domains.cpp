// The error domains (USysTable36), a queue of domain names that other processes of the
// product save once and read in one text with the id of the last row read, then mark
// reported or delete up to that id; and the error addresses (USysTable37), a list of IPv4
// addresses replaced whole. Both tables are plain text.
#include <cstdint>
#include <string>

#include "database/policy_limits.h"
#include "database/sql_values.h"
#include "manager/face_method.h"
#include "support/sql_helpers.h"

namespace {

// A name is kept and compared with at most this many characters.
constexpr int kMaxErrorDomainChars = 511;
// One read returns at most this many characters of names; the rest wait for the next read,
// after the caller has marked or deleted the rows up to the last id it was given.
constexpr int kMaxErrorDomainsText = 1 << 20;

// The unsigned decimal number at the start of a stored address (white space before it
// skipped); 0 without digits, all bits set for a number past 32 bits.
UINT ParseAddress(const CString& text) {
  int i = 0;
  while (i < text.GetLength() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  uint64_t value = 0;
  for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<UINT>(value);
}

}  // namespace

HRESULT CManager::SaveErrorDomain(BSTR domain, BOOL* bSuccess) {
  if (bSuccess == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  constexpr const char16_t* kPrefix = u"[SaveErrorDomain]: ";
  return RunFaceMethod({kPrefix, kPrefix, kPrefix}, OnFailure::kRollBack, [&] {
    *bSuccess = 0;
    CString name = BstrText(domain);
    if (name.GetLength() > kMaxErrorDomainChars) name = name.LeftOnCharBoundary(kMaxErrorDomainChars);
    session_.BeginTrans();
    QEB::OLEDB::OLEDBRecordTable<CErrorDomainAccessor> row(&session_);
    QEB::OLEDB::SetWideText(row.Field2, name.GetString(), static_cast<size_t>(name.GetLength()));
    InsertErrorDomainIfAbsent(row);
    session_.CommitTrans();
    *bSuccess = kBoolResultTrue;
    return S_OK;
  });
}

HRESULT CManager::GetErrorDomains(BSTR* pDomains, LONG* pIdLast) {
  if (pDomains == nullptr || pIdLast == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  constexpr const char16_t* kPrefix = u"[GetErrorDomains]: ";
  return RunFaceMethod({kPrefix, kPrefix, u"Ошибка GetErrorDomains:"}, OnFailure::kNothing, [&]() -> HRESULT {
    *pIdLast = 0;
    std::u16string joined;
    int32_t last = 0;
    QEB::OLEDB::OLEDBRecordSet<CErrorDomainAccessor> rows(&session_, kUnreportedErrorDomainsSql);
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      const std::u16string_view name(rows.Field2.value);
      if (last != 0 && joined.size() + 1 + name.size() > static_cast<size_t>(kMaxErrorDomainsText)) break;
      if (last != 0) joined += u';';
      joined += name;
      last = rows.Field1.value;
    }
    if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
    BSTR text = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    if (text == nullptr) return E_OUTOFMEMORY;
    *pDomains = text;
    *pIdLast = last;
    return S_OK;
  });
}

HRESULT CManager::UpdateErrorDomains(LONG idLast) {
  constexpr const char16_t* kPrefix = u"[UpdateErrorDomains]: ";
  return RunFaceMethod({kPrefix, kPrefix, kPrefix}, OnFailure::kRollBack, [&] {
    session_.BeginTrans();
    QEB::OLEDB::OLEDBRecordTable<CErrorDomainAccessor> rows(&session_);
    // A name marked already keeps its mark: the queue's reported history is not written again.
    RunWithId(rows, u"UPDATE USysTable36 SET Field3=1 WHERE Field1<=?ID AND Field3=0", u"?ID", idLast);
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::ClearErrorDomains(LONG idLast) {
  constexpr const char16_t* kPrefix = u"[ClearErrorDomains]: ";
  return RunFaceMethod({kPrefix, kPrefix, kPrefix}, OnFailure::kRollBack, [&] {
    session_.BeginTrans();
    QEB::OLEDB::OLEDBRecordTable<CErrorDomainAccessor> rows(&session_);
    RunWithId(rows, u"DELETE FROM USysTable36 WHERE Field1<=?ID", u"?ID", idLast);
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::SaveErrorIP(INT* nIPs, UINT* ips) {
  if (nIPs == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  constexpr const char16_t* kPrefix = u"[SaveErrorIP]: ";
  return RunFaceMethod({kPrefix, kPrefix, kPrefix}, OnFailure::kRollBack, [&]() -> HRESULT {
    const INT count = *nIPs;
    if (count > 0 && ips == nullptr) return E_INVALIDARG;
    session_.BeginTrans();
    QEB::OLEDB::OLEDBRecordTable<CErrorIPAccessor> rows(&session_);
    rows.Open(u"DELETE FROM USysTable37", false);
    for (INT i = 0; i < count; ++i) {
      CString text;
      text.Format(u"%u", ips[i]);
      rows.Open(SqlText{u"INSERT INTO USysTable37 (Field2) VALUES(:ADDRESS)", {}}.Bind(":ADDRESS", text), false);
    }
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::GetCountErrorIP(INT* nItems) {
  if (nItems == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  constexpr const char16_t* kPrefix = u"[GetCountErrorIP]: ";
  return RunFaceMethod({kPrefix, kPrefix, kPrefix}, OnFailure::kNothing, [&] {
    *nItems = GetRecordCount(session_, u"USysTable37");
    return S_OK;
  });
}

HRESULT CManager::GetErrorIP(INT* nIPs, UINT* ips) {
  if (nIPs == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  constexpr const char16_t* kPrefix = u"[GetErrorIP]: ";
  return RunFaceMethod({kPrefix, kPrefix, kPrefix}, OnFailure::kNothing, [&]() -> HRESULT {
    const INT capacity = *nIPs;
    if (capacity < 1) return S_OK;
    if (ips == nullptr) return E_POINTER;
    INT filled = 0;
    QEB::OLEDB::OLEDBRecordSet<CErrorIPAccessor> rows(&session_, kAllErrorAddressesSql);
    for (bool row = rows.MoveFirst(); row && filled < capacity; row = rows.MoveNext() == S_OK) {
      ips[filled++] = ParseAddress(CString(rows.Field2.value));
    }
    if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
    *nIPs = filled;
    return S_OK;
  });
}

// The tray's texts: a user's policy and statistics, from the templates of the module's string
// table, in the database's language (ModuleTextsInEnglish of the object's Locality).
//
// The tray only reads, and begins no transaction: a failure leaves whatever another method
// has open on the session alone. Every failure of the database or the cipher writes its
// entry.
#include "database/groups_users.h"
#include "database/settings_row.h"
#include "database/tray_info.h"
#include "manager/face_method.h"
#include "manager/services/string_table.h"

namespace {

// A "started" text is written with the user's SID before any lookup; the "failed" and "crypto"
// texts are prefixes for the entry of a call that breaks off.
constexpr const char16_t* kPolicyInfoStarted = u"Получение данных о политике для пользователя: ";
constexpr const char16_t* kNoPolicyForUser = u"Ошибка получения политики для пользователя";
constexpr const char16_t* kPolicyInfoFailed = u"Ошибка получения данных о политике для пользователя: ";
constexpr const char16_t* kPolicyInfoCrypto =
    u"Криптографическая ошибка получения данных о политике для пользователя: ";
constexpr const char16_t* kStatInfoStarted = u"Получение статистики для пользователя: ";
constexpr const char16_t* kStatInfoFailed = u"Ошибка получения статистики для пользователя: ";
constexpr const char16_t* kStatInfoCrypto = u"Криптографическая ошибка получения статистики для пользователя: ";
constexpr const char16_t* kLocalityFailed = u"Ошибка чтения языка из БД: ";
constexpr const char16_t* kLocalityCrypto = u"Криптографическая ошибка чтения языка из БД: ";

// What the policy-information row gives the tray.
struct PolicyTexts {
  CString name;
  CString known;
  CString unknown;
  bool cookiesAllowed = true;  // a policy without its row shows cookies allowed
};

// Gives the policy's texts in one language, the last argument of the query being 0 for English and
// 1 for Russian. A policy without a row is no error: the defaults of PolicyTexts come back, empty
// texts and cookies allowed.
PolicyTexts ReadPolicyTexts(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId, bool english) {
  OLEDBCryptoRecordSet<CPolicyInfoAccessor> row(&session, SelectPolicyInfoForTray(policyId, english ? 0 : 1), &cipher);
  PolicyTexts texts;
  if (!row.MoveFirst()) {
    // MoveFirst is false both for an empty result and for a failed step; StepError tells them
    // apart. Without this test a broken database would show as a policy with empty texts.
    if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
    return texts;
  }
  texts.name = cipher.DecryptStr(row.name.value);
  texts.known = cipher.DecryptStr(row.descriptionKnown.value);
  texts.unknown = cipher.DecryptStr(row.descriptionUnknown.value);
  texts.cookiesAllowed = cipher.DecryptValue<int32_t>(row.allowCookies.value) != 0;
  return texts;
}

// Works on 64 bits so that large traffic sums stay whole, such as 4300000001, which no 32-bit
// integer holds.
CString Decimal(int64_t value) { return CString::FromUtf8(std::to_string(value)); }

// Both texts into the caller's arguments, or neither: E_OUTOFMEMORY leaves them as passed.
HRESULT HandOutTexts(const CString& first, BSTR* firstOut, const CString& second, BSTR* secondOut) {
  // The length is passed explicitly, so an empty text still gives a non-null BSTR and null can
  // only mean that memory ran out.
  BSTR a = SysAllocStringLen(first.GetString(), static_cast<UINT>(first.GetLength()));
  BSTR b = SysAllocStringLen(second.GetString(), static_cast<UINT>(second.GetLength()));
  if (a == nullptr || b == nullptr) {
    // SysFreeString accepts null, so whichever of the two was allocated is freed without a further
    // test.
    SysFreeString(a);
    SysFreeString(b);
    return E_OUTOFMEMORY;
  }
  *firstOut = a;
  *secondOut = b;
  return S_OK;
}

}  // namespace

HRESULT CManager::PolicyInfo(BSTR usid, BSTR* info, BSTR* fullInfo) {
  // Both pointers are tested before anything is read or logged; without a login the answer is
  // kNotLoggedIn even for a null pointer.
  if (info == nullptr || fullInfo == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kPolicyInfoFailed, kPolicyInfoCrypto, u""}, OnFailure::kNothing, [&]() -> HRESULT {
    const CString sid = BstrTextToNul(usid);
    // Written before the lookup, so the log names the requested user even when the call then
    // fails.
    eventLog_.Report(EventLogEntry(kPolicyInfoStarted + sid, kEventInformation, false, GetCurrentUserSid()));
    int32_t policyId = 0;
    bool userFound = false;
    {
      // The enclosing block closes this record set before ReadPolicyTexts opens its own on the
      // same session; only the policy id and the found flag leave it.
      OLEDBCryptoRecordSet<CCheckAllowForUserAccessor> row(
          &session_, MakeCheckAllowForUserSql(services_.checkAllowTexts, sid, cipher_).GetString(), &cipher_);
      if (!row.MoveFirst()) {
        if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
        // No row means that not even a default policy applies. This is a plain result, not an
        // exception, so it writes its own fixed entry and returns with both outputs as passed.
        ReportError(kNoPolicyForUser);
        return E_FAIL;
      }
      policyId = row.idPolicy.value;
      // -1 is the query's "true"; any other value counts as not found and brings the
      // default-policy notice.
      userFound = row.userIsFound.value == -1;
    }
    // Uses the locality the object holds, not a fresh read: a changed settings row shows here only
    // after the held value is refreshed, as GetLocalityImpl does.
    const bool english = ModuleTextsInEnglish(settings_.locality);
    CString textTemplate = ModuleString(kTrayPolicyTemplate, english);
    // The notice goes in front of the template before the filling; it has no placeholders of its
    // own.
    if (!userFound) textTemplate = ModuleString(kTrayDefaultPolicyNotice, english) + textTemplate;
    const PolicyTexts policy = ReadPolicyTexts(session_, cipher_, policyId, english);
    const CString cookies = ModuleString(policy.cookiesAllowed ? kTrayYes : kTrayNo, english);
    const CString text = FillTemplate(textTemplate, {{u"?POLICY", policy.name},
                                                     {u"?ACTKNOWN", policy.known},
                                                     {u"?ACTUNKNOWN", policy.unknown},
                                                     {u"?COOKIES", cookies}});
    // The short text is deliberately empty and the policy goes into `fullInfo` alone. Both are new
    // BSTRs that pass to the caller.
    return HandOutTexts(CString(), info, text, fullInfo);
  });
}

HRESULT CManager::StatInfo(BSTR usid, BSTR* info, BSTR* fullInfo) {
  if (info == nullptr || fullInfo == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kStatInfoFailed, kStatInfoCrypto, u""}, OnFailure::kNothing, [&]() -> HRESULT {
    const CString sid = BstrTextToNul(usid);
    eventLog_.Report(EventLogEntry(kStatInfoStarted + sid, kEventInformation, false, GetCurrentUserSid()));
    const bool english = ModuleTextsInEnglish(settings_.locality);
    CString userName;
    {
      CString sql;
      SelectUserBySid(sql, sid, cipher_);
      OLEDBCryptoRecordSet<CUserAccessor> user(&session_, sql.GetString(), &cipher_);
      if (!user.MoveFirst()) {
        if (FAILED(user.StepError())) throw QEB::OLEDB::ExceptionDB(user.StepError());
        // For an unknown SID only `info` is written and `fullInfo` stays as passed, so a caller
        // must set it beforehand.
        return CopyText(ModuleString(kTrayUserNotFound, english), info);
      }
      // The log totals are looked up by this decrypted name, not by the SID, so they follow the
      // name the user row holds now.
      userName = cipher_.DecryptStr(user.Field4.value);
    }
    // All reading ends here, before any output is made; a failure in it leaves both arguments
    // untouched.
    const UserLogTotals totals = ReadUserLogTotals(session_, userName);
    const CString unblocked = Decimal(totals.unblocked);
    const CString blocked = Decimal(totals.blocked);
    const CString traffic = Decimal(totals.traffic);
    const CString shortText =
        FillTemplate(ModuleString(kTrayShortStatisticsTemplate, english),
                     {{u"?UNBLOCKED", unblocked}, {u"?BLOCKED", blocked}, {u"?TRAFFIC", traffic}});
    const CString terms = Decimal(totals.terms);
    const CString fullText =
        FillTemplate(ModuleString(kTrayStatisticsTemplate, english),
                     {{u"?UNBLOCKED", unblocked}, {u"?BLOCKED", blocked}, {u"?TRAFFIC", traffic}, {u"?TERMS", terms}});
    return HandOutTexts(shortText, info, fullText, fullInfo);
  });
}

HRESULT CManager::GetLocalityImpl(LONG* Locality) {
  if (Locality == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kLocalityFailed, kLocalityCrypto, u""}, OnFailure::kNothing, [&]() -> HRESULT {
    OLEDBCryptoRecordSet<CManagerTRVLongAccessor<int32_t>> row(&session_, &cipher_);
    if (!row.MoveFirst()) {
      if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
      // A missing settings row fails without changing the output or the held locality.
      return E_FAIL;
    }
    // The fresh value is kept in the object as well, which switches the language of later
    // PolicyInfo and StatInfo calls. Decryption comes first, so a failure there leaves the old
    // language in force.
    settings_.locality = cipher_.DecryptValue<int32_t>(row.value.value);
    *Locality = settings_.locality;
    return S_OK;
  });
}

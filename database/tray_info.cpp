/*
 * Builds the queries for a policy's name and descriptions and for the verdict on a user's access,
 * and reads a user's log totals. The verdict query is filled in two stages: the cipher text of
 * "true" goes in once and is kept in a CheckAllowTextStore, then each call puts its own SID into a
 * copy. InitCheckAllowForUserSql therefore comes first; while the store has no filled text,
 * MakeCheckAllowForUserSql returns an empty string. The log totals come from two tables, with one
 * aggregate query for each.
 */
#include "database/tray_info.h"

#include <memory>
#include <string>

#include "database/filled_texts.h"
#include "database/policy_of_user.h"
#include "database/sql_values.h"
#include "database/statistics.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// The policy's name in the settings row's language; a missing name leaves the row in place.
#define TRAY_NAME                                                                                     \
  u"(SELECT USysTable32.Field4 FROM USysTable32 WHERE USysTable32.Field2=USysTable4.Field4 AND"       \
  u" USysTable32.Field3=(SELECT Field6 FROM USysTable1 ORDER BY Field1 LIMIT 1) ORDER BY USysTable32.Field1" \
  u" LIMIT 1)"

// USysTable5 is joined twice, through Field2 as Known and through Field3 as Unknown. Both are
// inner joins, so a policy that lacks either row gives no result at all.
#define TRAY_FROM                                                                                      \
  u" FROM USysTable4 INNER JOIN USysTable5 AS Known ON Known.Field1=USysTable4.Field2 INNER JOIN USysTable5" \
  u" AS Unknown ON Unknown.Field1=USysTable4.Field3 WHERE USysTable4.Field1=?POLICY"

constexpr const char16_t kPolicyInfoSql[] =
    u"SELECT " TRAY_NAME u" AS Name,USysTable4.Field6 AS DenyBanner,USysTable4.Field7 AS AllowCookies,Known.Field4"
    u" AS DescriptionKnown,Unknown.Field4 AS DescriptionUnknown" TRAY_FROM;

// Has the same five columns in the same order as the text above, but takes Field5 of the two
// descriptions where that takes Field4.
constexpr const char16_t kPolicyInfoLocalizedSql[] =
    u"SELECT " TRAY_NAME u" AS NameLoc,USysTable4.Field6 AS DenyBanner,USysTable4.Field7 AS AllowCookies,"
    u"Known.Field5 AS DescriptionKnownLoc,Unknown.Field5 AS DescriptionUnknownLoc" TRAY_FROM;

// A flag that is NULL counts as not ?TRUE: the comparison is then not true.
constexpr const char16_t kCheckAllowPrefix[] =
    u"SELECT USysTable4.Field1 AS IdPolicy,(CASE WHEN EXISTS(SELECT 1 FROM USysTable10 WHERE Field2='?USID') THEN -1"
    u" ELSE 0 END) AS UserIsFound,USysTable4.Field7 AS AllowCookies,(CASE WHEN USysTable5.Field7='?TRUE' THEN (CASE"
    u" WHEN USysTable5.Field3='?TRUE' THEN 6 ELSE 7 END) WHEN USysTable5.Field2='?TRUE' THEN (CASE WHEN"
    u" USysTable5.Field3='?TRUE' THEN 3 ELSE 4 END) WHEN USysTable5.Field3='?TRUE' THEN 1 ELSE 2 END) AS Verdict,"
    u"USysTable4.Field9 AS IndefiniteAction FROM USysTable4 INNER JOIN USysTable5 ON"
    u" USysTable5.Field1=USysTable4.Field2 WHERE USysTable4.Field1 IN ";

// Built on first use and then left unchanged, so the accessor's static pointers into it stay
// valid. Its verdict tests USysTable5.Field7 first, then Field2, and Field3 picks one of two
// numbers: Field7 and Field3 true give 6, Field2 alone gives 4, none true gives 2.
const std::u16string& CheckAllowTemplate() {
  static const std::u16string text = std::u16string(kCheckAllowPrefix) + kPolicyOfUserSubquery;
  return text;
}

std::shared_ptr<const CString> FillCheckAllow(CFieldCipher&, const CString& yes) {
  // ?USID stays in the stored text, because it differs from call to call.
  auto sql = std::make_shared<CString>(CheckAllowTemplate());
  ReplacePlaceholder(*sql, u"?TRUE", yes);
  return sql;
}

}  // namespace

const char16_t* const CPolicyInfoAccessor::kDefaultText = kPolicyInfoSql;
const char16_t* const CPolicyInfoAccessor::kStoredQuery = kPolicyInfoSql;
const char16_t* const CCheckAllowForUserAccessor::kDefaultText = CheckAllowTemplate().c_str();
const char16_t* const CCheckAllowForUserAccessor::kStoredQuery = CheckAllowTemplate().c_str();

CString SelectPolicyInfoForTray(int32_t policyId, int32_t localized) {
  CString sql(localized != 0 ? kPolicyInfoLocalizedSql : kPolicyInfoSql);
  // The accessor's default text still contains ?POLICY, so a policy's query has to come from here.
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  return sql;
}

CheckAllowTextStore::CheckAllowTextStore() : FilledTexts<CString>(FillCheckAllow) {}

// The returned text is dropped; the call is made to fill the store.
void InitCheckAllowForUserSql(CheckAllowTextStore& store, CFieldCipher& cipher) { store.For(cipher); }

CString MakeCheckAllowForUserSql(CheckAllowTextStore& store, const CString& userSid, CFieldCipher& cipher) {
  const std::shared_ptr<const CString> filled = store.ForOnceFilled(cipher);
  if (filled == nullptr) return CString();
  // Works on a copy, since the stored text is shared and must keep its ?USID for the next user.
  CString sql = *filled;
  ReplacePlaceholder(sql, u"?USID", EncryptedStrText(cipher, userSid));
  return sql;
}

namespace {

class CUserLogTotalsAccessor : public CKRDViewAccessor<CUserLogTotalsAccessor> {
 public:
  // Each comparison yields 1 or 0, so SUM counts the rows where it holds, and a NULL Field7 counts
  // as 0. Rows with 1, 0 and NULL give 1 unblocked and 2 blocked. The outer IFNULL covers a user
  // without rows, for whom SUM is NULL.
  static constexpr const char16_t* kDefaultText =
      u"SELECT IFNULL(SUM(IFNULL(Field7,0)<>0),0),IFNULL(SUM(IFNULL(Field7,0)=0),0),IFNULL(SUM(Field8),0) FROM"
      u" USysTable12 WHERE Field2=:NAME";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I8Column unblocked;
  QEB::OLEDB::I8Column blocked;
  QEB::OLEDB::I8Column traffic;
  COLUMN_MAP(unblocked, blocked, traffic)
};

class CUserTermsCountAccessor : public CKRDViewAccessor<CUserTermsCountAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT COUNT(*) FROM USysTable13 WHERE Field2=:NAME";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I8Column terms;
  COLUMN_MAP(terms)
};

template <class A>
void RequireRow(QEB::OLEDB::IOLEDBRecordSet<A>& set) {
  // An aggregate query gives a row even when nothing matches, so a missing row means failure: the
  // step's own error code if it has one, else E_FAIL.
  if (!set.MoveFirst()) throw QEB::OLEDB::ExceptionDB(FAILED(set.StepError()) ? set.StepError() : E_FAIL);
}

}  // namespace

UserLogTotals ReadUserLogTotals(CSessionWrapper& session, const CString& userName) {
  UserLogTotals totals;
  {
    // The inner block closes this record set before the second query opens. The name is cut to the
    // limit of this table; the other one has its own.
    QEB::OLEDB::OLEDBRecordSet<CUserLogTotalsAccessor> urls(
        &session, SqlText{CUserLogTotalsAccessor::kDefaultText, {}}.Bind(":NAME", userName.Left(kMaxLogUrlUserChars)));
    RequireRow(urls);
    totals.unblocked = urls.unblocked.value;
    totals.blocked = urls.blocked.value;
    totals.traffic = urls.traffic.value;
  }
  QEB::OLEDB::OLEDBRecordSet<CUserTermsCountAccessor> terms(
      &session, SqlText{CUserTermsCountAccessor::kDefaultText, {}}.Bind(":NAME", userName.Left(kMaxLogTermsUserChars)));
  RequireRow(terms);
  totals.terms = terms.terms.value;
  return totals;
}

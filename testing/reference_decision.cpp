/*
 * Builds the URL decision as one SQL statement from nested macros, joined at compile time into a
 * template. FillReference fills in the constants for a cipher; MakeCheckAllowForKnownUrlSql copies
 * that text and writes in the host list, its ranking and the SID. The statement joins one chosen
 * row (TType) with one policy (Policy) and computes a numeric verdict from them. Stored values are
 * compared as cipher text, so the texts written in must come from a cipher with the database's
 * key.
 */
#include "testing/reference_decision.h"

#include <memory>
#include <string>
#include <vector>

#include "database/decision_query.h"
#include "database/filled_texts.h"
#include "database/sql_values.h"
#include "database/url_host.h"
#include "support/sql_helpers.h"

namespace {

// The statement's parts, as the system writes them. U is the policy of the user: the
// group's when the SID has a user row with a group, else the default policy.
#define DQ_U                                                                                                   \
  u"(SELECT (CASE WHEN EXISTS(SELECT 1 FROM USysTable10,USysTable3 WHERE USysTable10.Field3=USysTable3.Field1" \
  u" AND USysTable10.Field2='?USID') THEN (SELECT USysTable3.Field2 FROM USysTable10,USysTable3 WHERE"         \
  u" USysTable10.Field3=USysTable3.Field1 AND USysTable10.Field2='?USID') ELSE Field1 END) FROM USysTable9)"

// ORD puts ?ALLOWNO rows first (-1), from the cache or a list, then other list rows (0), other
// cache rows (1) and the not-found row (2). It outranks nearness: an ?ALLOWNO row of a parent
// beats another type on the host itself.
#define DQ_CACHE_ROWS                                                                                  \
  u"SELECT Field1 AS Id,Field2 AS Url,Field4 AS Type,(CASE WHEN Field4='?ALLOWNO' THEN -1 ELSE 1 END) AS ORD" \
  u" FROM USysTable15 WHERE Field2 IN (?URL)"

#define DQ_LIST_ROWS                                                                                   \
  u"SELECT 0 AS Id,Field2 AS Url,Field3 AS Type,(CASE WHEN Field3='?ALLOWNO' THEN -1 ELSE 0 END) AS ORD" \
  u" FROM USysTable17 WHERE Field2 IN (?URL) AND Field6=" DQ_U

// Keeps TType from being empty, which would leave the join with Policy without a row for an
// unlisted host. The bare 2 lands in ORD, as a UNION takes its column names from the first SELECT.
#define DQ_NOT_FOUND u"SELECT -1 AS Id,' ' AS Url,'?URLNOTFOUND' AS Type,2"

// Ties among equal ranks: the host's own row first, then nearer parents (?URLRANK), then the
// row id, so that the answer never depends on the engine's order.
#define DQ_TTYPE                                                                               \
  u"(SELECT Id,Url,Type FROM (" DQ_CACHE_ROWS u" UNION " DQ_LIST_ROWS u" UNION " DQ_NOT_FOUND \
  u") AS TUrls ORDER BY ORD,(CASE Url ?URLRANK ELSE 999999 END),Id LIMIT 1) AS TType"

// Source 0 sorts ahead of 1, so a group's policy hides the default one. With neither, the whole
// statement gives no row.
#define DQ_POLICY                                                                                            \
  u"(SELECT Source,PolicyID FROM (SELECT 0 AS Source, USysTable3.Field2 AS PolicyID FROM USysTable10,USysTable3" \
  u" WHERE USysTable10.Field3=USysTable3.Field1 AND USysTable10.Field2 = '?USID' UNION SELECT 1 AS"            \
  u" Source,Field1 AS PolicyID FROM USysTable9) ORDER BY Source LIMIT 1) AS Policy"

// The parts of the verdict, written over a policy id (PID), the policy U, the chosen row
// (TTYPE) and the host list (URLS), so that both forms of the statement share them.
#define DQ_L(PID)                                                                                      \
  u"EXISTS(SELECT 1 FROM USysTable5 WHERE Field3='?TRUE' AND Field1=(SELECT Field2 FROM USysTable4 WHERE" \
  u" Field1=" PID u"))"

#define DQ_LOGGED(PID, YES, NO) u"(CASE WHEN " DQ_L(PID) u" THEN " YES u" ELSE " NO u" END)"

// Looks only at the chosen row's categories, and only at those present in USysTable7;
// DQ_CATEGORIES_VERDICT takes those of all cache rows of the host list.
#define DQ_CONFIDENCE_OUTSIDE(PID, TTYPE)                                                            \
  u"EXISTS(SELECT 1 FROM USysTable7 WHERE Field1 NOT IN (SELECT Field2 FROM USysTable6 WHERE Field1=" PID \
  u") AND Field1 IN (SELECT Field2 FROM USysTable16 WHERE Field1=" TTYPE u".Id))"

#define DQ_HAS_CATEGORIES(URLS) \
  u"EXISTS(SELECT 2 FROM USysTable16, USysTable15 WHERE USysTable16.Field1=USysTable15.Field1 AND USysTable15.Field2 IN (" URLS u"))"

// One category missing from USysTable6 for the policy is enough for 1 or 2. Without an action row
// the subquery gives NULL.
#define DQ_CATEGORIES_VERDICT(PID, U, URLS)                                                                   \
  u"(SELECT (CASE WHEN EXISTS(SELECT 1 FROM USysTable16, USysTable15 WHERE USysTable16.Field1=USysTable15.Field1" \
  u" AND USysTable15.Field2 IN (" URLS u") AND NOT USysTable16.Field2 IN (SELECT Field2 FROM USysTable6 WHERE"     \
  u" Field1=" PID u")) THEN (CASE WHEN USysTable5.Field3='?TRUE' THEN 1 ELSE 2 END) ELSE (CASE WHEN"             \
  u" USysTable5.Field3='?TRUE' THEN 3 ELSE 4 END) END) FROM USysTable5 WHERE Field1 IN (SELECT Field2 FROM"       \
  u" USysTable4 WHERE Field1=" U u"))"

#define DQ_ACTION_VERDICT(ACTION, U, ALLOW_LOG, ALLOW, BLOCK_LOG, BLOCK)                                    \
  u"(SELECT (CASE WHEN TAllow.Field2='?TRUE' THEN (CASE WHEN TAllow.Field3='?TRUE' THEN " ALLOW_LOG u" ELSE " \
  ALLOW u" END) ELSE (CASE WHEN TAllow.Field3='?TRUE' THEN " BLOCK_LOG u" ELSE " BLOCK u" END) END) FROM"    \
  u" (SELECT Field2,Field3 FROM USysTable5 WHERE Field1 IN (SELECT " ACTION u" FROM USysTable4 WHERE Field1=" U \
  u" )) AS TAllow)"

// The first WHEN that holds decides, so the order of the tests is part of the result. Odd verdicts
// are those where the action's Field3 is ?TRUE. Example: a host without cache or list rows has
// TType.Id -1, so the policy's Field9 names the action; with Field2 ?TRUE and Field3 not, the
// verdict is 24.
#define DQ_VERDICT(PID, U, TTYPE, URLS)                                                                       \
  u"(CASE WHEN " TTYPE u".Type='?ALLOWNO' THEN " DQ_LOGGED(PID, u"1", u"2") u" WHEN " TTYPE                 \
  u".Type='?ALLOWYES' THEN " DQ_LOGGED(PID, u"3", u"4") u" WHEN " TTYPE u".Type='?CONFIDENCE' THEN (CASE WHEN " \
  DQ_CONFIDENCE_OUTSIDE(PID, TTYPE) u" THEN " DQ_LOGGED(PID, u"1", u"2") u" ELSE " DQ_LOGGED(PID, u"3", u"4")  \
  u" END) WHEN " DQ_HAS_CATEGORIES(URLS) u" THEN " DQ_CATEGORIES_VERDICT(PID, U, URLS) u" WHEN " TTYPE         \
  u".Id=-1 THEN " DQ_ACTION_VERDICT(u"Field9", U, u"23", u"24", u"21", u"22") u" ELSE "                      \
  DQ_ACTION_VERDICT(u"Field3", U, u"13", u"14", u"11", u"12") u" END)"

constexpr const char16_t kTemplate[] = u"SELECT " DQ_VERDICT(u"Policy.PolicyID", DQ_U, u"TType", u"?URL")
    u",TType.Type,Policy.Source,Policy.PolicyID FROM " DQ_TTYPE u"," DQ_POLICY;


constexpr const char16_t kCategoriesTemplate[] =
    u"SELECT DISTINCT USysTable7.Field2 FROM USysTable7 INNER JOIN (USysTable15 INNER JOIN USysTable16 ON"
    u" USysTable15.Field1=USysTable16.Field1) ON USysTable7.Field1=USysTable16.Field2 WHERE ((USysTable15.Field2 IN"
    u" (?URL)))";

std::shared_ptr<const CString> FillReference(CFieldCipher& cipher, const CString& yes) {
  auto text = std::make_shared<CString>(kTemplate);
  FillDecisionConstants(*text, yes, cipher);
  return text;
}

// Never destroyed, so code that runs during process exit can still use it.
FilledTexts<CString>& ReferenceTexts() {
  static auto* texts = new FilledTexts<CString>(FillReference);
  return *texts;
}

}  // namespace

const char16_t* const CCheckAllowForKnownUrlAccessor::kDefaultText = kTemplate;
const char16_t* const CCheckAllowForKnownUrlAccessor::kStoredQuery = kTemplate;
const char16_t* const CCacheCategortCuidAccessor::kDefaultText = kCategoriesTemplate;
const char16_t* const CCacheCategortCuidAccessor::kStoredQuery = kCategoriesTemplate;

CString MakeCheckAllowForKnownUrlSql(const CString& userSid, const CString& host, CFieldCipher& cipher) {
  CString sql = *ReferenceTexts().For(cipher);
  CString rank;
  int i = 0;
  // The first text of HostAndParents gets rank 0, the next 1, and so on. A Url outside the list,
  // such as that of the not-found row, falls to 999999.
  for (const CString& h : HostAndParents(host)) {
    rank.AppendFormat(u" WHEN '%s' THEN %d", EncryptedStrText(cipher, h).GetString(), i++);
  }
  // ?URLRANK goes before ?URL: the shorter name is its beginning, so replacing that first could
  // break up the longer one.
  ReplacePlaceholder(sql, u"?URLRANK", rank);
  ReplacePlaceholder(sql, u"?URL", MakeEncryptedDomainList(host, cipher));
  ReplacePlaceholder(sql, u"?USID", EncryptedStrText(cipher, userSid));
  return sql;
}

CString MakeUrlCategoriesSql(const CString& host, CFieldCipher& cipher) {
  // This text holds no encrypted constants, so it needs no filled copy from ReferenceTexts.
  CString sql(kCategoriesTemplate);
  ReplacePlaceholder(sql, u"?URL", MakeEncryptedDomainList(host, cipher));
  return sql;
}

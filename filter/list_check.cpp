#include "filter/list_check.h"

#include "database/filter_queries.h"
#include "database/url_types.h"

namespace {

int32_t DecryptInt(CFieldCipher& cipher, const char* text) {
  int32_t value = 0;
  cipher.Decrypt(text, &value, sizeof value);
  return value;
}

void WriteOutcome(_CHECK_PARAMS& params, int32_t listType, bool wildcard) {
  if (listType == kUrlTypeBlocked) {
    params.typeDomain = wildcard ? 18 : 12;
    params.bCheckSuccess = VARIANT_FALSE;
  } else if (listType == kUrlTypeAllowed) {
    params.typeDomain = wildcard ? 19 : 13;
    params.bCheckSuccess = VARIANT_TRUE;
  } else {
    params.typeDomain = listType;
  }
}

// The two passes over the rows of one policy: `exact` finds the row of the whole address,
// `all` gives every row of the policy.
void CheckList(const CString& exact, const CString& all, const CString& url, _CHECK_PARAMS& params,
               CSessionWrapper& session, CFieldCipher& cipher, DecryptedTextCache* patterns) {
  {
    OLEDBCryptoRecordSet<CListUrlAccessor> row(&session, exact.GetString(), &cipher);
    if (row.MoveFirst()) {
      WriteOutcome(params, DecryptInt(cipher, row.Field3.value), false);
      return;
    }
  }
  OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, all.GetString(), &cipher);
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
    if (MatchListUrlPattern(url, params, rows, cipher, patterns)) return;
  }
}

}  // namespace

void PresetCheckParams(_CHECK_PARAMS& params) {
  params.bCheckSuccess = VARIANT_TRUE;
  params.bMonitoring = VARIANT_TRUE;
  params.bUrlIsProccess = VARIANT_TRUE;
  params.typeDomain = kUrlTypeNotFound;
}

bool MatchListUrlPattern(const CString& url, _CHECK_PARAMS& params, const CListUrlAccessor& row, CFieldCipher& cipher,
                         DecryptedTextCache* patterns) {
  const CString p = patterns != nullptr ? patterns->Get(cipher, row.Field2.value) : cipher.DecryptStr(row.Field2.value);
  const int n = p.GetLength();
  const bool starts = n > 0 && p[0] == u'*';
  const bool ends = n > 0 && p[n - 1] == u'*';
  bool match = false;
  if (starts && ends) {
    const CString middle = n <= 2 ? CString() : p.Mid(1, n - 2);
    match = middle.IsEmpty() || url.Find(middle.GetString()) >= 0;
  } else if (starts) {
    const CString tail = p.Mid(1);
    match = url.GetLength() >= tail.GetLength() && url.Right(tail.GetLength()) == tail;
  } else if (ends) {
    const CString head = p.Left(n - 1);
    match = url.Left(head.GetLength()) == head && url.GetLength() >= head.GetLength();
  }
  if (match) WriteOutcome(params, DecryptInt(cipher, row.Field3.value), true);
  return match;
}

void CheckListUrlByUser(const CString& usid, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                        CFieldCipher& cipher, DecryptedTextCache* patterns) {
  CheckList(MakeListUrlOfUserSql(url, usid, cipher), MakeListUrlsOfUserSql(usid, cipher), url, params, session, cipher,
            patterns);
}

void CheckListUrlByPolicy(int32_t policyId, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                          CFieldCipher& cipher, DecryptedTextCache* patterns) {
  CheckList(MakeListUrlOfPolicySql(url, policyId, cipher), MakeListUrlsOfPolicySql(policyId), url, params, session,
            cipher, patterns);
}

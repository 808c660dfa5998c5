#include "filter/list_check.h"

#include "database/filter_queries.h"

namespace {

void WriteOutcome(_CHECK_PARAMS& params, int32_t listType, bool wildcard) {
  if (listType == kUrlTypeBlocked) {
    params.typeDomain = wildcard ? kPatternBlocked : kExactBlocked;
    params.bCheckSuccess = VARIANT_FALSE;
  } else if (listType == kUrlTypeAllowed) {
    params.typeDomain = wildcard ? kPatternAllowed : kExactAllowed;
    params.bCheckSuccess = VARIANT_TRUE;
  } else {
    params.typeDomain = listType;
  }
}

// The exact pass: true when a row of the whole address answered.
bool CheckExact(const SqlText& exact, _CHECK_PARAMS& params, CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordSet<CListUrlAccessor> row(&session, exact, &cipher);
  if (!row.MoveFirst()) return false;
  WriteOutcome(params, cipher.DecryptValue<int32_t>(row.Field3.value), false);
  return true;
}

// Tests one wildcard row; on a match writes the outcome and returns true.
bool MatchListUrlPattern(const CString& url, _CHECK_PARAMS& params, const CListUrlAccessor& row, CFieldCipher& cipher,
                         ListPatternCache* patterns) {
  const auto matches = [&](const ListPattern& pattern) { return pattern.Matches(url); };
  const bool match = patterns != nullptr ? patterns->Visit(cipher, row.Field2.value, matches)
                                         : matches(ListPattern(cipher.DecryptStr(row.Field2.value)));
  if (match) WriteOutcome(params, cipher.DecryptValue<int32_t>(row.Field3.value), true);
  return match;
}

// The wildcard pass over every row of the policy, `all`.
void CheckPatterns(const CString& all, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                   CFieldCipher& cipher, ListPatternCache* patterns) {
  OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, all.GetString(), &cipher);
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
    if (MatchListUrlPattern(url, params, rows, cipher, patterns)) return;
  }
}

}  // namespace

ListPattern::ListPattern(const CString& entry) {
  const std::u16string& p = entry.str();
  const bool starts = !p.empty() && p.front() == u'*';
  const bool ends = !p.empty() && p.back() == u'*';
  if (starts && ends) {
    kind_ = Kind::kInside;
    core_ = p.size() <= 2 ? std::u16string() : p.substr(1, p.size() - 2);
  } else if (starts) {
    kind_ = Kind::kSuffix;
    core_ = p.substr(1);
  } else if (ends) {
    kind_ = Kind::kPrefix;
    core_ = p.substr(0, p.size() - 1);
  } else {
    kind_ = Kind::kNone;
  }
}

bool ListPattern::Matches(std::u16string_view url) const {
  switch (kind_) {
    case Kind::kInside:
      return url.find(core_) != std::u16string_view::npos;
    case Kind::kSuffix:
      return url.ends_with(core_);
    case Kind::kPrefix:
      return url.starts_with(core_);
    case Kind::kNone:
      break;
  }
  return false;
}

void PresetCheckParams(_CHECK_PARAMS& params) {
  params.bCheckSuccess = VARIANT_TRUE;
  params.bMonitoring = VARIANT_TRUE;
  params.bUrlIsProccess = VARIANT_TRUE;
  params.typeDomain = kUrlTypeNotFound;
}

void CheckListUrlByUser(const CString& encryptedSid, const CString& url, _CHECK_PARAMS& params,
                        CSessionWrapper& session, CFieldCipher& cipher, ListPatternCache* patterns) {
  if (CheckExact(MakeListUrlOfUserSql(url, encryptedSid, cipher), params, session, cipher)) return;
  CheckPatterns(MakeListUrlsOfUserSql(encryptedSid), url, params, session, cipher, patterns);
}

void CheckListUrlByPolicy(int32_t policyId, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                          CFieldCipher& cipher, ListPatternCache* patterns) {
  if (CheckExact(MakeListUrlOfPolicySql(url, policyId, cipher), params, session, cipher)) return;
  CheckPatterns(MakeListUrlsOfPolicySql(policyId), url, params, session, cipher, patterns);
}

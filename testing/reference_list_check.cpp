/*
 * Decides a URL against a policy's list rows, an exact entry before any pattern with a star.
 * ReferenceListCheck takes entries as they are stored; ReferenceListCheckInNormalForm puts each
 * entry into normal form first and expects url in that form already. Both stop at the first
 * matching row and hand its decrypted type to Outcome; without a match the outcome stays as
 * constructed.
 */
#include "testing/reference_list_check.h"

#include <algorithm>

#include "database/normal_address.h"
#include "database/sql_values.h"
#include "database/url_lists.h"
#include "support/record_set.h"
#include "support/string_helpers.h"

namespace {

// A wildcard match adds 6 to the exact code: -1 gives 12 or 18, 0 gives 13 or 19. Another type is
// copied through and leaves allowed as it was.
void Outcome(ReferenceListOutcome& out, int32_t listType, bool wildcard) {
  out.matched = true;
  out.wildcard = wildcard;
  if (listType == -1) {
    out.type = wildcard ? 18 : 12;
    out.allowed = false;
  } else if (listType == 0) {
    out.type = wildcard ? 19 : 13;
    out.allowed = true;
  } else {
    out.type = listType;
  }
}

// The star rules as written: both ends, the start only, the end only; none matches nothing.
bool Matches(const std::u16string& p, const std::u16string& url) {
  const bool starts = !p.empty() && p.front() == u'*';
  const bool ends = !p.empty() && p.back() == u'*';
  if (starts && ends) {
    // A lone star, or two, leaves empty text, which is found in any URL, so such an entry matches
    // everything.
    const std::u16string m = p.size() <= 2 ? std::u16string() : p.substr(1, p.size() - 2);
    return url.find(m) != std::u16string::npos;
  }
  // The size test comes first: for a URL shorter than the text after the star, the subtraction
  // would wrap and compare would throw.
  if (starts) return url.size() >= p.size() - 1 && url.compare(url.size() - (p.size() - 1), p.size() - 1, p, 1) == 0;
  if (ends) return url.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0 && url.size() >= p.size() - 1;
  return false;
}

// A star after digits and dots, a dot among them, at most four labels of three digits (the
// last of which the star may go on): a range of IPv4 addresses, which only the dotted
// spelling of an IPv4 host meets.
bool IsAddressRange(const std::u16string& p) {
  if (p.size() < 2 || p.back() != u'*' || p.front() == u'*') return false;
  const std::u16string start = p.substr(0, p.size() - 1);
  size_t labels = 0;
  // Runs for at equal to the size too, so that a start ending in a dot yields a last, empty label:
  // 1.2.* has three labels and is a range, while 12* has one and is not.
  for (size_t at = 0; at <= start.size();) {
    const size_t dot = std::min(start.find(u'.', at), start.size());
    const std::u16string label = start.substr(at, dot - at);
    const bool last = dot == start.size();  // the label the star goes on with may be empty
    if ((label.empty() && !last) || label.size() > 3 ||
        label.find_first_not_of(u"0123456789") != std::u16string::npos) {
      return false;
    }
    ++labels;
    at = dot + 1;
  }
  return labels >= 2 && labels <= 4;
}

bool MatchesEither(const std::u16string& p, const CString& url, const CString* dotted) {
  const bool onDotted = dotted != nullptr && Matches(p, dotted->str());
  // A range without a dotted form matches nothing, so 1.2.* does not take in a host name that
  // merely begins with 1.2.
  return IsAddressRange(p) ? onDotted : Matches(p, url.str()) || onDotted;
}

}  // namespace

ReferenceListOutcome ReferenceListCheck(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId,
                                        const CString& url, const CString* policySql, const CString* dotted) {
  // policySql takes the place of policyId and follows IN, so it must bring its own parentheses.
  const CString policy = policySql != nullptr ? u"IN " + *policySql : u"=" + IntToDecimalStr(policyId);
  ReferenceListOutcome out;
  const CString exact = u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field2='" +
                        EncryptedStrText(cipher, url) + u"' AND Field6 " + policy;
  {
    OLEDBCryptoRecordSet<CListUrlAccessor> row(&session, exact.GetString(), &cipher);
    if (row.MoveFirst()) {
      Outcome(out, cipher.DecryptValue<int32_t>(row.Field3.value), false);
      return out;
    }
  }
  const CString all = u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field6 " + policy;
  OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, all.GetString(), &cipher);
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
    if (!MatchesEither(cipher.DecryptStr(rows.Field2.value).str(), url, dotted)) continue;
    Outcome(out, cipher.DecryptValue<int32_t>(rows.Field3.value), true);
    return out;
  }
  return out;
}

ReferenceListOutcome ReferenceListCheckInNormalForm(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId,
                                                    const CString& url, const CString* dotted) {
  ReferenceListOutcome out;
  const CString all = u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field6=" +
                      IntToDecimalStr(policyId) + u" ORDER BY Field1";
  const std::string encrypted = EncryptedStrText(cipher, url).ToUtf8();
  {
    OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, all.GetString(), &cipher);
    for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
      std::u16string plain;
      const std::string_view stored(rows.Field2.value);
      // Equal cipher text spares the decryption; an entry that DecryptExactStr fails on is passed
      // over in this pass.
      const bool equal = stored == encrypted || (cipher.DecryptExactStr(stored, &plain) &&
                                                 NormalizeListEntry(plain).text == url);
      if (!equal) continue;
      Outcome(out, cipher.DecryptValue<int32_t>(rows.Field3.value), false);
      return out;
    }
  }
  // A second pass over the same rows, so that an exact entry wins over a pattern with a lower key:
  // with *ab at key 3 and cab at key 7, the URL cab is decided by row 7.
  OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, all.GetString(), &cipher);
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
    const CString plain = cipher.DecryptStr(rows.Field2.value);
    if (!MatchesEither(NormalizeListEntry(plain.str()).text.str(), url, dotted)) continue;
    Outcome(out, cipher.DecryptValue<int32_t>(rows.Field3.value), true);
    return out;
  }
  return out;
}

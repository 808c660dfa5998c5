// The error domains and error addresses of the Manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/policy_limits.h"
#include "manager/settings_session_fixture.h"

namespace {

using testing_support::SettingsSession;

// A start value with bits in the upper half: a result written to the low 16 bits only would still
// carry 0x7FFF above them.
constexpr BOOL kUntouched = 0x7FFF0000;

// Wraps the manager's calls so that each test states only names, ids and addresses; the helpers
// for successful calls check S_OK themselves.
class ErrorLists : public SettingsSession {
 protected:
  BOOL Save(const CString& name) {
    CComBSTR text(name.str());
    BOOL saved = kUntouched;
    EXPECT_EQ(manager_->SaveErrorDomain(text, &saved), S_OK);
    return saved;
  }
  std::pair<CString, LONG> Unreported() {
    BSTR text = nullptr;
    // No valid answer, so it shows whether the method wrote the id; an empty queue must give 0.
    LONG last = -5;
    EXPECT_EQ(manager_->GetErrorDomains(&text, &last), S_OK);
    EXPECT_NE(text, nullptr) << "an empty string, never a null one";
    std::pair<CString, LONG> answer{BstrText(text), last};
    SysFreeString(text);
    return answer;
  }
  // Looks the name up in the table without going through the manager; 0 means that it is not
  // stored.
  LONG IdOf(const CString& name) {
    QEB::OLEDB::OLEDBRecordSet<CErrorDomainAccessor> rows(&db_.session(), kAllErrorDomainsSql);
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      if (CString(rows.Field2.value) == name) return rows.Field1.value;
    }
    return 0;
  }
  std::vector<UINT> Addresses(INT capacity, INT* count) {
    // One element more than the capacity, all preset to 12345, so a write past the end changes the
    // last one.
    std::vector<UINT> buffer(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, 12345);
    *count = capacity;
    EXPECT_EQ(manager_->GetErrorIP(count, buffer.data()), S_OK);
    EXPECT_EQ(buffer.back(), 12345u) << "nothing past the capacity";
    // With a capacity below 1 GetErrorIP leaves the count as it was, so a negative one must not
    // reach the iterator arithmetic.
    return std::vector<UINT>(buffer.begin(), buffer.begin() + (*count > 0 ? *count : 0));
  }
  HRESULT SaveAddresses(std::vector<UINT> ips) {
    INT count = static_cast<INT>(ips.size());
    return manager_->SaveErrorIP(&count, ips.data());
  }
};

TEST_F(ErrorLists, ADomainIsSavedOnceAndKeepsItsFlag) {
  EXPECT_EQ(Save(u"bad.example"), kBoolResultTrue) << "written whole";
  EXPECT_EQ(Save(u"bad.example"), kBoolResultTrue);
  EXPECT_EQ(db_.Count("USysTable36"), 1);
  ASSERT_EQ(manager_->UpdateErrorDomains(IdOf(u"bad.example")), S_OK);
  // The name is already there, so saving it again must not add an unreported row or clear the
  // mark.
  Save(u"bad.example");
  EXPECT_EQ(Unreported().first, u"") << "a reported name stays reported";

  const CString longName(u'n', 600);
  Save(longName);
  Save(longName);
  EXPECT_EQ(IdOf(longName.Left(511)) > 0, true) << "kept as its first 511 characters";
  // One row for bad.example and one for the long name: the second save is cut to 511 characters
  // before the comparison, so it matches the first.
  EXPECT_EQ(db_.Count("USysTable36"), 2) << "and found again cut the same way";
  // The quote must arrive as part of the name, not end a text in the SQL.
  Save(u"o'quote.example");
  EXPECT_GT(IdOf(u"o'quote.example"), 0);
  EXPECT_EQ(manager_->SaveErrorDomain(nullptr, nullptr), E_POINTER);
}

TEST_F(ErrorLists, UnreportedNamesAreReadInIdOrderWithTheLastId) {
  EXPECT_EQ(Unreported(), (std::pair<CString, LONG>{u"", 0}));
  // Ids go in as 10, 4, 7, 5 to show that the answer follows the id and not the order of
  // insertion; row 5 is already marked and is left out.
  db_.Exec("INSERT INTO USysTable36(Field1,Field2,Field3) VALUES(10,'third.example',0)");
  db_.Exec("INSERT INTO USysTable36(Field1,Field2,Field3) VALUES(4,'first.example',0)");
  db_.Exec("INSERT INTO USysTable36(Field1,Field2,Field3) VALUES(7,'second.example',0)");
  db_.Exec("INSERT INTO USysTable36(Field1,Field2,Field3) VALUES(5,'reported.example',1)");
  EXPECT_EQ(Unreported(), (std::pair<CString, LONG>{u"first.example;second.example;third.example", 10}));
  ASSERT_EQ(manager_->UpdateErrorDomains(10), S_OK);
  EXPECT_EQ(Unreported(), (std::pair<CString, LONG>{u"", 0}));
  Save(u"later.example");
  EXPECT_EQ(Unreported(), (std::pair<CString, LONG>{u"later.example", IdOf(u"later.example")}));
  // Removes rows 4, 5, 7 and 10 whatever their mark; later.example has a greater id and stays.
  ASSERT_EQ(manager_->ClearErrorDomains(10), S_OK);
  EXPECT_EQ(db_.Count("USysTable36"), 1) << "reported and unreported up to the id";
  ASSERT_EQ(manager_->UpdateErrorDomains(IdOf(u"later.example")), S_OK);
  ASSERT_EQ(manager_->UpdateErrorDomains(IdOf(u"later.example")), S_OK) << "marked again";
  EXPECT_EQ(db_.Count("USysTable36 WHERE Field3=1"), 1);
}

TEST_F(ErrorLists, AReadStopsAtItsBoundAndTheRestComesNext) {
  // More names of 511 characters than one read carries.
  db_.Exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<2100) "
           "INSERT INTO USysTable36(Field2,Field3) SELECT printf('%0511d', n),0 FROM c");
  // With separators, k names of 511 characters take 512 * k - 1. The bound of 1048576 admits 2048
  // names (1048575 characters), and one more would need 1049087, so the first read ends at id
  // 2048.
  const auto [first, firstLast] = Unreported();
  EXPECT_LE(first.GetLength(), 1 << 20);
  EXPECT_GT(firstLast, 2000);
  EXPECT_LT(firstLast, 2100);
  // Without this mark the next read would start with the same names again.
  ASSERT_EQ(manager_->UpdateErrorDomains(firstLast), S_OK);
  const auto [rest, restLast] = Unreported();
  EXPECT_EQ(restLast, 2100);
  // Adding 1 makes up for the separator the last name lacks: 1048576 / 512 = 2048 and 26624 / 512
  // = 52, together 2100.
  EXPECT_EQ((first.GetLength() + 1) / 512 + (rest.GetLength() + 1) / 512, 2100) << "every name once";
}

TEST_F(ErrorLists, AddressesAreReplacedWholeAndReadWithinTheCapacity) {
  ASSERT_EQ(SaveAddresses({258}), S_OK);
  EXPECT_EQ(db_.StoredRow("USysTable37")[1], "258");
  INT count = 0;
  EXPECT_EQ(Addresses(4, &count), std::vector<UINT>{258});
  EXPECT_EQ(count, 1);
  // The middle value has its top bit set, so it survives only when written and read as unsigned.
  ASSERT_EQ(SaveAddresses({1, 0xFFFFFFFF, 3}), S_OK);
  INT size = 0;
  ASSERT_EQ(manager_->GetCountErrorIP(&size), S_OK);
  EXPECT_EQ(size, 3);
  // Three addresses are stored, but the capacity of 1 ends the read after the first.
  EXPECT_EQ(Addresses(1, &count), std::vector<UINT>{1});
  EXPECT_EQ(Addresses(10, &count), (std::vector<UINT>{1, 0xFFFFFFFF, 3}));
  count = 0;
  UINT untouched = 9;
  EXPECT_EQ(manager_->GetErrorIP(&count, &untouched), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(untouched, 9u) << "a capacity of 0 touches nothing";
  INT none = 0;
  // A null array is accepted here because nothing is to be read from it; the delete still runs.
  ASSERT_EQ(manager_->SaveErrorIP(&none, nullptr), S_OK);
  EXPECT_EQ(db_.Count("USysTable37"), 0) << "a count of 0 empties the list";
}

TEST_F(ErrorLists, StoredAddressesAreReadAsTheirLeadingNumber) {
  // Put in directly, since SaveErrorIP writes plain decimal numbers only. White space is skipped
  // and reading stops at the first non-digit, giving 42; no digits give 0; 99999999999 is past 32
  // bits and becomes all bits set, the same result as the largest value that fits.
  for (const char* text : {"  42abc", "abc", "99999999999", "4294967295"}) {
    db_.Exec(std::string("INSERT INTO USysTable37(Field2) VALUES('") + text + "')");
  }
  INT count = 0;
  EXPECT_EQ(Addresses(4, &count), (std::vector<UINT>{42, 0, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST_F(ErrorLists, AFailedReplaceKeepsTheOldList) {
  ASSERT_EQ(SaveAddresses({7}), S_OK);
  // By the time 9 is refused, the old list has been deleted and 8 inserted in the same
  // transaction, so only the rollback can bring 7 back.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable37 WHEN NEW.Field2='9' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_NE(SaveAddresses({8, 9}), S_OK);
  INT count = 0;
  EXPECT_EQ(Addresses(4, &count), std::vector<UINT>{7});
  EXPECT_TRUE(LoggedPrefix(u"[SaveErrorIP]: "));
  INT two = 2;
  // Refused before the transaction begins, so the delete never runs and the list stays.
  EXPECT_EQ(manager_->SaveErrorIP(&two, nullptr), E_INVALIDARG);
  EXPECT_EQ(Addresses(4, &count), std::vector<UINT>{7});
}

}  // namespace

/*
 * Checks that a manager's replacement of work times and filter times removes the old rows and puts
 * day, start and end in the right columns. The fixture seeds rows with direct SQL, the test calls
 * the manager, and the tables are then read back through separate record sets and decrypted, so
 * the comparison does not rely on the manager's own reading.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "database/time_windows.h"
#include "manager/manager.h"
#include "platform/com_object.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace {

using testing_support::TestDatabase;
using Window = std::tuple<int32_t, int32_t, int32_t>;  // day, start, end

constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";

// A manager logged in on a database with two policies' work times and a filter-time list.
class TimeReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value this insert returns goes into the settings row, so the server row comes first.
    const int64_t server = db_.Exec("INSERT INTO USysTable14(Field2,Field3,Field4) VALUES('gmb.test.invalid',80,1)");
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    IAuthorize* manager = nullptr;
    ASSERT_EQ(
        CreateComObject<CManager>(IID_IAuthorize, reinterpret_cast<void**>(&manager), testing_support::Services()),
        S_OK);
    manager_ = ComPtr<IAuthorize>::Adopt(manager);
    CComBSTR user(u"S-1-5-21-10-20-30-1001"), id(kGui);
    BOOL accepted = 0;
    ASSERT_EQ(manager_->Authorize(user, id, &accepted), S_OK);
    // Success of the call does not say the user was accepted, so the flag is checked too; it
    // starts at 0.
    ASSERT_NE(accepted, 0);
    // Both policies get the same window, so policy 2 can show that a replacement for policy 1 left
    // it alone.
    for (int policy : {1, 2}) {
      db_.Exec("INSERT INTO USysTable2(Field2,Field3,Field4,Field5) VALUES(" + std::to_string(policy) + "," +
               db_.EncInt(3) + "," + db_.EncInt(100) + "," + db_.EncInt(200) + ")");
    }
    db_.Exec("INSERT INTO USysTable25(Field2,Field3,Field4) VALUES(" + db_.EncInt(4) + "," + db_.EncInt(5) + "," +
             db_.EncInt(6) + ")");
  }
  // The cast holds because SetUp created the object as a CManager.
  CManager& manager() { return *static_cast<CManager*>(manager_.get()); }

  // Field2 holds the policy id, so day, start and end are in Field3 to Field5.
  std::vector<Window> WorkTimes(int policy) {
    std::vector<Window> out;
    OLEDBCryptoRecordSet<CWorkTimesAccessor> rows(&db_.session(), &db_.cipher());
    for (bool row = rows.Requery(policy); row; row = rows.MoveNext() == S_OK) {
      out.emplace_back(db_.DecInt(rows.Field3.value), db_.DecInt(rows.Field4.value), db_.DecInt(rows.Field5.value));
    }
    return out;
  }
  // Without a policy column the same values sit one field lower, in Field2 to Field4.
  std::vector<Window> FilterTimes() {
    std::vector<Window> out;
    OLEDBCryptoRecordSet<CFilterTimesAccessor> rows(&db_.session(), &db_.cipher());
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      out.emplace_back(db_.DecInt(rows.Field2.value), db_.DecInt(rows.Field3.value), db_.DecInt(rows.Field4.value));
    }
    return out;
  }

  // Declared before manager_, so the manager is released while the database still exists.
  TestDatabase db_;
  ComPtr<IAuthorize> manager_;
};

TEST_F(TimeReplacement, WorkTimesOfOnePolicyAreReplacedInTheirColumnsAndOthersStay) {
  const WORKTIME windows[] = {{6, 3600, 7200}, {0, 0, 86400}};
  manager().ReplaceWorkTimes(1, 2, windows);
  EXPECT_EQ(WorkTimes(1), (std::vector<Window>{{6, 3600, 7200}, {0, 0, 86400}}));
  EXPECT_EQ(WorkTimes(2), (std::vector<Window>{{3, 100, 200}})) << "another policy's windows";

  manager().ReplaceWorkTimes(1, 0, nullptr);
  EXPECT_TRUE(WorkTimes(1).empty()) << "no windows leaves none";
  // The old rows are deleted before the loop, which ends at once for 0 or -1 and never reads the
  // null pointer.
  manager().ReplaceWorkTimes(2, -1, nullptr);
  EXPECT_TRUE(WorkTimes(2).empty()) << "a negative count is none";
}

TEST_F(TimeReplacement, FilterTimesAreReplacedWholeInTheirColumns) {
  const WORKTIME windows[] = {{6, 3600, 7200}, {1, 28800, 43200}};
  manager().ReplaceFilterTimes(2, windows);
  EXPECT_EQ(FilterTimes(), (std::vector<Window>{{6, 3600, 7200}, {1, 28800, 43200}}));
  manager().ReplaceFilterTimes(0, nullptr);
  EXPECT_TRUE(FilterTimes().empty());
}

}  // namespace

/*
 * Checks how file types, their extensions, service ports and the rows tying them to policies are
 * written, read back and deleted, against a test database. The fixture's helpers insert a row and
 * hand back its identity, which a test then passes on as the key of a dependent row or as a
 * requery parameter. Encrypted columns are compared after decryption by the fixture, while the
 * effect of a delete is counted by SQL on the tables themselves. The links and the file-type rows
 * of policies use policy ids that have no policy row behind them.
 */
#include "database/file_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/localized_strings.h"
#include "database/sql_values.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using QEB::OLEDB::DBSTATUS_S_IGNORE;

class FileTypes : public ::testing::Test {
 protected:
  // The view of file type names depends on the language in this row, and a test later switches it
  // in place through USysTable1.Field6.
  void SetUp() override { db_.AddSettingsRow(kLanguageEnglish); }

  int32_t AddFileType(int32_t nameId, int32_t contentType) {
    OLEDBCryptoRecordTable<CFileTypesAccessor> type(&session_, &db_.cipher());
    // Ignored columns are left out of the insert, so the identity is not written. This has to
    // precede the setters, or the columns they fill would be ignored too.
    type.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(type.Field2, nameId);
    InsertFileType(SetEncryptedIntField3(type, contentType));
    return static_cast<int32_t>(ReadLastIdentity(session_));
  }
  int32_t AddExtension(int32_t fileType, const CString& text) {
    OLEDBCryptoRecordTable<CExtensionAccessor> extension(&session_, &db_.cipher());
    extension.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(extension.Field2, fileType);
    SetExtensionText(extension, text);
    SetIntColumn(extension.Field4, 0);
    InsertExtension(extension);
    return static_cast<int32_t>(ReadLastIdentity(session_));
  }
  // The accessor picks the table: USysTable21 for extensions, USysTable23 for ports. Both columns
  // are plain integers, so no cipher is passed, and the item need not exist: one test links port 7
  // without adding it.
  template <class A>
  void Link(int32_t policy, int32_t item) {
    QEB::OLEDB::OLEDBRecordTable<A> link(&session_);
    link.OpenDefault();
    link.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(link.Field1, policy);
    SetIntColumn(link.Field2, item);
    link.Insert();
  }

  TestDatabase db_;
  // Must stay below db_: members are initialised in order and destroyed in reverse, so the session
  // is opened from a live database and goes before it.
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(FileTypes, ExtensionsAreCutTo64CharactersAndStayTerminated) {
  const int32_t type = AddFileType(1, 3);
  // 63, 64 and 65 straddle the limit. Left(64) gives shorter texts back whole, so one expectation
  // serves each length: 63 stays 63, while 65 and 200 become 64.
  for (const int length : {1, 63, 64, 65, 200}) {
    const CString text(u'x', length);
    OLEDBCryptoRecordSet<CExtensionAccessor> extension(&session_, u"SELECT Field1,Field2,Field3,Field4 FROM"
                                                                  u" USysTable20 WHERE Field1=?",
                                                       &db_.cipher());
    ASSERT_TRUE(extension.Requery(AddExtension(type, text)));
    EXPECT_EQ(db_.DecStr(extension.Field3.value), text.Left(64)) << length;
    EXPECT_EQ(extension.Field2.value, type);
  }
  AddExtension(type, u"");
  EXPECT_EQ(db_.Count("USysTable20 WHERE Field3=''"), 1) << "the empty text is no cipher text";
}

TEST_F(FileTypes, NamesComeInTheSettingsLanguage) {
  AddString(u"unused", session_, db_.cipher());  // so that string ids differ from file type ids
  const int32_t archivesName = AddString(u"Archives", session_, db_.cipher());
  const int32_t archives = AddFileType(archivesName, 3);
  const int32_t video = AddFileType(AddString(u"Video", session_, db_.cipher()), 5);
  PutStringTranslation(archivesName, kLanguageRussian, u"Архивы", session_, db_.cipher());
  OLEDBCryptoRecordSet<CFileTypesStringAccessor> types(&session_, &db_.cipher());
  std::vector<std::pair<CString, int32_t>> got;
  // MoveNext gives an HRESULT, and the end of a rowset is a success code as well, so it is
  // compared with S_OK instead of being tested for success.
  for (bool row = types.MoveFirst(); row; row = types.MoveNext() == S_OK) {
    got.emplace_back(db_.DecStr(types.Field4.value), db_.DecInt(types.Field3.value));
  }
  EXPECT_EQ(got, (std::vector<std::pair<CString, int32_t>>{{u"Archives", 3}, {u"Video", 5}}));
  db_.Exec("UPDATE USysTable1 SET Field6=" + db_.EncInt(kLanguageRussian));
  ASSERT_TRUE(types.Requery(archives));
  EXPECT_EQ(db_.DecStr(types.Field4.value), CString(u"Архивы"));
  // The video name was stored in English alone. There is no fall back to it: without a translation
  // the row drops out.
  EXPECT_FALSE(types.Requery(video)) << "no Russian name";
}

TEST_F(FileTypes, DeletesRemoveOnlyTheRowsTheyName) {
  const int32_t type = AddFileType(1, 3);
  const int32_t zip = AddExtension(type, u"zip"), rar = AddExtension(type, u"rar");
  Link<CPolicyExtensionAccessor>(1, zip);
  Link<CPolicyExtensionAccessor>(2, zip);
  Link<CPolicyPortsAccessor>(1, 7);
  Link<CPolicyPortsAccessor>(-2, 7);

  OLEDBCryptoRecordTable<CExtensionAccessor> extensions(&session_, &db_.cipher());
  DeleteExtension(extensions, zip);
  EXPECT_EQ(db_.Count("USysTable20"), 1);
  EXPECT_EQ(db_.Count("USysTable21"), 2) << "the policies' links stay";
  OLEDBCryptoRecordTable<CFileTypesAccessor> types(&session_, &db_.cipher());
  DeleteFileType(types, type);
  EXPECT_EQ(db_.Count("USysTable19"), 0);
  EXPECT_EQ(db_.Count("USysTable20 WHERE Field1=" + std::to_string(rar)), 1) << "its extensions stay";

  QEB::OLEDB::OLEDBRecordTable<CPolicyExtensionAccessor> policyExtensions(&session_);
  DeletePolicyExtensions(policyExtensions, 1);
  // Policy 5 has no links, so this call must leave the table as it is.
  DeletePolicyExtensions(policyExtensions, 5);
  EXPECT_EQ(db_.Count("USysTable21 WHERE Field1=2"), 1);
  EXPECT_EQ(db_.Count("USysTable21"), 1);
  QEB::OLEDB::OLEDBRecordTable<CPolicyPortsAccessor> policyPorts(&session_);
  // The sign has to survive into the statement. Policy 1 links the same port, and its row must
  // remain.
  DeletePolicyPorts(policyPorts, -2);
  EXPECT_EQ(db_.Count("USysTable23 WHERE Field1=1"), 1);
  EXPECT_EQ(db_.Count("USysTable23"), 1);
}

TEST_F(FileTypes, BlockingAFileTypeInsertsItsRowOnceThenUpdatesIt) {
  const int32_t type = AddFileType(2, 5);
  CString sql;
  SelectPolicyFileType(sql, 4, type);
  for (const int32_t block : {1, 0, 1}) {
    OLEDBCryptoRecordTable<CFileTypesInPolicyAccessor> row(&session_, &db_.cipher());
    row.OpenQuery(sql.GetString());
    const bool found = row.MoveFirst();
    // Follows MoveFirst because a fetch fills in the statuses of the columns it reads. Resetting
    // them here leaves Field3 as the one column an update writes.
    row.SetStatus(DBSTATUS_S_IGNORE);
    SetEncryptedIntField3(row, block);
    if (found) {
      row.Update();
    } else {
      // The keys are set for a new row alone, and must match those in the select, or the next pass
      // would not find the row and would insert a second one.
      SetIntColumn(row.Field1, 4);
      SetIntColumn(row.Field2, type);
      row.Insert();
    }
    OLEDBCryptoRecordSet<CFileTypesInPolicyAccessor> check(&session_, sql.GetString(), &db_.cipher());
    ASSERT_TRUE(check.MoveFirst());
    EXPECT_EQ(db_.DecInt(check.Field3.value), block);
  }
  EXPECT_EQ(db_.Count("USysTable31"), 1);
}

TEST_F(FileTypes, APolicysPortsAreTheLinkedOnes) {
  std::vector<int32_t> ids;
  for (const int32_t port : {80, 443, 8080}) {
    OLEDBCryptoRecordTable<CServicePortsAccessor> row(&session_, &db_.cipher());
    row.SetStatus(DBSTATUS_S_IGNORE);
    SetEncryptedIntField2(row, port);
    SetIntColumn(row.Field3, 1);
    SetIntColumn(row.Field4, 2);
    InsertServicePort(row);
    ids.push_back(static_cast<int32_t>(ReadLastIdentity(session_)));
  }
  Link<CPolicyPortsAccessor>(9, ids[0]);
  Link<CPolicyPortsAccessor>(9, ids[2]);
  OLEDBCryptoRecordSet<CServicePortsAccessor> ports(&session_, &db_.cipher());
  std::vector<int32_t> got;
  // Requery already stands on the first row, so the loop reads before it moves. Port 443 has no
  // link and must not appear.
  for (bool row = ports.Requery(9); row; row = ports.MoveNext() == S_OK) {
    got.push_back(db_.DecInt(ports.Field2.value));
    EXPECT_EQ(ports.Field3.value, 1);
    EXPECT_EQ(ports.Field4.value, 2);
  }
  EXPECT_EQ(got, (std::vector<int32_t>{80, 8080}));
}

}  // namespace

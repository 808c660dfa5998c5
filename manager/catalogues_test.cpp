// The catalogue kinds of the Manager: categories and their terms, file types and their
// extensions, and the service ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/localized_strings.h"
#include "interfaces/catalogue_interfaces.h"
#include "manager/admin_session_fixture.h"
#include "platform/event_log.h"
#include "support/event_log_writer.h"

namespace {

using testing_support::AdminSession;

class Catalogues : public AdminSession {
 protected:
  ICategory* category() { return static_cast<ICategory*>(&object()); }
  IEnumCategories* categories() { return static_cast<IEnumCategories*>(&object()); }
  IFileTypes* fileType() { return static_cast<IFileTypes*>(&object()); }
  IEnumFileTypes* fileTypes() { return static_cast<IEnumFileTypes*>(&object()); }
  IExtension* extension() { return static_cast<IExtension*>(&object()); }
  IEnumExtension* extensions() { return static_cast<IEnumExtension*>(&object()); }
  IEnumServicePorts* ports() { return static_cast<IEnumServicePorts*>(&object()); }

  // A text in the settings language under a new string id; 0 for none.
  int32_t Text(const CString& text) { return text.IsEmpty() ? 0 : AddString(text, db_.session(), db_.cipher()); }
  int64_t AddCategory(int32_t number, const CString& name) {
    return db_.Exec("INSERT INTO USysTable7(Field2,Field3) VALUES(" + db_.EncInt(number) + "," +
                    std::to_string(Text(name)) + ")");
  }
  int64_t AddFileType(const CString& name, int32_t content = 0) {
    return db_.Exec("INSERT INTO USysTable19(Field2,Field3) VALUES(" + std::to_string(Text(name)) + "," +
                    db_.EncInt(content) + ")");
  }
  int64_t AddExtension(int64_t fileType, const CString& name, const CString& description) {
    return db_.Exec("INSERT INTO USysTable20(Field2,Field3,Field4) VALUES(" + std::to_string(fileType) + "," +
                    db_.Enc(name) + "," + std::to_string(Text(description)) + ")");
  }
  int64_t AddPort(int32_t port, const CString& name, const CString& description) {
    return db_.Exec("INSERT INTO USysTable22(Field2,Field3,Field4) VALUES(" + db_.EncInt(port) + "," +
                    std::to_string(Text(name)) + "," + std::to_string(Text(description)) + ")");
  }

  static CString Bstr(BSTR text) {
    CString copy = BstrText(text);
    SysFreeString(text);
    return copy;
  }
  template <class Face>
  static CString NameOf(Face* face) {
    BSTR name = nullptr;
    EXPECT_EQ(face->get_Name(&name), S_OK);
    return Bstr(name);
  }
  CString Guid() {
    BSTR text = nullptr;
    EXPECT_EQ(category()->get_GUID(&text), S_OK);
    return Bstr(text);
  }
  LONG CategoryId() {
    LONG id = -1;
    EXPECT_EQ(category()->get_ID(&id), S_OK);
    return id;
  }
  // The numbers the category enumerator hands out until the end.
  std::vector<CString> RestOfCategories() {
    std::vector<CString> numbers;
    for (;;) {
      ICategory* item = nullptr;
      EXPECT_EQ(categories()->Next(&item), S_OK);
      if (item == nullptr) break;
      numbers.push_back(Guid());
      item->Release();
    }
    return numbers;
  }
  std::vector<CString> Terms(INT capacity) {
    std::vector<BSTR> out(static_cast<size_t>(capacity > 0 ? capacity : 1), nullptr);
    INT n = capacity;
    EXPECT_EQ(category()->GetTerms(&n, out.data()), S_OK);
    std::vector<CString> terms;
    for (INT i = 0; i < n; ++i) terms.push_back(Bstr(out[static_cast<size_t>(i)]));
    return terms;
  }
  HRESULT PutTerms(std::vector<const char16_t*> texts) {
    std::vector<BSTR> terms;
    for (const char16_t* t : texts) terms.push_back(t != nullptr ? SysAllocString(t) : nullptr);
    const HRESULT hr = category()->PutTerms(static_cast<INT>(terms.size()), terms.data());
    for (BSTR t : terms) SysFreeString(t);
    return hr;
  }
  // The current category made the standard one of `value`.
  HRESULT Standard(_StandartCategories value) {
    ICategory* face = nullptr;
    const HRESULT hr = manager_->GetStandartCategories(value, &face);
    if (face != nullptr) face->Release();
    return hr;
  }
  // Logs in again with the event-log switch on, so that the object's entries are written.
  void LogInWithEntries() {
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
    CComBSTR user(u"S-1-5-21-10-20-30-1001"), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
    BOOL accepted = 0;
    ASSERT_EQ(static_cast<IAuthorize*>(&object())->Authorize(user, gui, &accepted), S_OK);
  }
  static bool Logged(const std::u16string& start) {
    for (const EventLogRecord& r : ReadEventLog()) {
      if (r.source == kSourceServiceTarnwick && r.message.rfind(start, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(Catalogues, EachStandardCategoryFindsTheCategoryOfItsNumber) {
  const int32_t numbers[] = {101, 102, 103, 104, 201, 202, 113, 110, 105, 106, 107, 108, 109, 111, 112,
                             3,   114, 74,  76,  79,  48,  50,  54,  57,  51,  92,  90,  145, 99};
  for (int32_t n : numbers) AddCategory(n, CString::FromUtf8("number " + std::to_string(n)));
  for (int value = Porno; value <= Harmful; ++value) {
    ASSERT_EQ(Standard(static_cast<_StandartCategories>(value)), S_OK) << value;
    EXPECT_EQ(Guid(), CString::FromUtf8(std::to_string(numbers[value]))) << value;
    EXPECT_EQ(CategoryId(), value + 1) << value;
  }
}

// A value the enumeration lacks was refused; it looks for the category number 1.
TEST_F(Catalogues, AValueOutsideTheStandardCategoriesLooksForNumberOne) {
  AddCategory(101, u"Pornography");
  const int64_t first = AddCategory(1, u"number 1");
  for (int outside : {-1, 29, 1000}) {
    ASSERT_EQ(Standard(static_cast<_StandartCategories>(outside)), S_OK) << outside;
    EXPECT_EQ(CategoryId(), first) << outside;
    EXPECT_EQ(Guid(), u"1") << outside;
  }
}

TEST_F(Catalogues, AStandardCategoryIsFoundByNameInTheSettingsLanguageAndTheEnumerationGoesOnAfterIt) {
  AddCategory(7, u"seven");
  const int64_t porn = AddCategory(101, u"Pornography");
  db_.Exec("INSERT INTO USysTable7(Field2,Field3) VALUES(" + db_.EncInt(102) + ",0)");  // no name: never listed
  AddCategory(110, u"Casino");
  ASSERT_EQ(Standard(Porno), S_OK);
  EXPECT_EQ(CategoryId(), porn);
  EXPECT_EQ(NameOf(category()), CString(u"Pornography"));
  EXPECT_EQ(RestOfCategories(), std::vector<CString>{u"110"}) << "on after the match";

  ASSERT_EQ(Standard(SocialNet), S_OK) << "no category of 102 has a name: still S_OK";
  EXPECT_EQ(CategoryId(), 0);
  EXPECT_EQ(Guid(), CString(u"0"));
  ICategory* item = nullptr;
  EXPECT_EQ(categories()->Next(&item), E_FAIL) << "the enumeration ended and closed its cursor";
  EXPECT_EQ(categories()->Skip(1), E_FAIL);
  ASSERT_EQ(categories()->Reset(), S_OK);
  EXPECT_EQ(RestOfCategories(), (std::vector<CString>{u"7", u"101", u"110"}));
}

TEST_F(Catalogues, APolicysCategoriesAreListedAgainAfterResetWhateverPolicyCallsCameBetweenAndTheManagersAreAll) {
  const int64_t a = AddCategory(1, u"one");
  AddCategory(2, u"two");
  const int64_t c = AddCategory(3, u"three");
  StorePolicy(u"Kids");
  ASSERT_EQ(policy()->AddCategory(static_cast<LONG>(a)), S_OK);
  ASSERT_EQ(policy()->AddCategory(static_cast<LONG>(c)), S_OK);
  IEnumCategories* listed = nullptr;
  ASSERT_EQ(policy()->EnumerateCategories(&listed), S_OK);
  EXPECT_EQ(RestOfCategories(), (std::vector<CString>{u"1", u"3"}));
  // The walk's end closed the cursor; a policy made meanwhile empties the policy cache.
  StorePolicy(u"Other");
  ASSERT_EQ(listed->Reset(), S_OK);
  EXPECT_EQ(RestOfCategories(), (std::vector<CString>{u"1", u"3"})) << "the policy's again";
  listed->Release();

  IEnumCategories* all = nullptr;
  ASSERT_EQ(manager_->EnumerateCategories(&all), S_OK);
  EXPECT_EQ(RestOfCategories(), (std::vector<CString>{u"1", u"2", u"3"}));
  ASSERT_EQ(all->Reset(), S_OK);
  EXPECT_EQ(RestOfCategories(), (std::vector<CString>{u"1", u"2", u"3"}));
  all->Release();
}

TEST_F(Catalogues, TermsAreCountedReadToTheCapacityAndReplacedWhole) {
  AddCategory(101, u"Pornography");
  ASSERT_EQ(Standard(Porno), S_OK);
  INT count = -1;
  ASSERT_EQ(category()->GetCountTerms(&count), S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(PutTerms({u"a", u"b", u"c", u"d", u"e"}), S_OK);
  ASSERT_EQ(category()->GetCountTerms(&count), S_OK);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(Terms(2), (std::vector<CString>{u"a", u"b"}));
  BSTR untouched = reinterpret_cast<BSTR>(1);
  INT none = 0;
  ASSERT_EQ(category()->GetTerms(&none, &untouched), S_OK);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(1)) << "a capacity of 0 writes nothing";

  const std::u16string long600(600, u'x');
  ASSERT_EQ(PutTerms({long600.c_str(), u"", nullptr, u"casino"}), S_OK);
  EXPECT_EQ(Terms(10), (std::vector<CString>{CString(u'x', 511), u"", u"", u"casino"})) << "the old terms are gone";
  EXPECT_EQ(db_.Count("USysTable8 WHERE Field2=''"), 2) << "an empty term is the empty value";

  ASSERT_EQ(category()->PutTerms(0, nullptr), S_OK);
  EXPECT_EQ(db_.Count("USysTable8"), 0);
  EXPECT_EQ(category()->PutTerms(2, nullptr), E_POINTER);
}

TEST_F(Catalogues, TermsAreNeverWrittenUnderNoCategory) {
  AddCategory(101, u"Pornography");
  ASSERT_EQ(Standard(SocialNet), S_OK);  // no match: the face shows id 0
  EXPECT_EQ(PutTerms({u"orphan"}), E_FAIL);
  EXPECT_EQ(category()->PutTerms(0, nullptr), E_FAIL);
  EXPECT_EQ(db_.Count("USysTable8"), 0);
}

TEST_F(Catalogues, AFailedTermsReadFreesWhatItReadAndCountsNone) {
  const int64_t id = AddCategory(101, u"Pornography");
  db_.Exec("INSERT INTO USysTable8(Field2,Field3) VALUES(" + db_.Enc(u"good") + "," + std::to_string(id) + ")");
  db_.Exec("INSERT INTO USysTable8(Field2,Field3) VALUES('bm90IGNpcGhlcg==', " + std::to_string(id) + ")");
  ASSERT_EQ(Standard(Porno), S_OK);
  BSTR terms[3] = {};
  INT n = 3;
  EXPECT_EQ(category()->GetTerms(&n, terms), E_FAIL);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(terms[0], nullptr) << "the term read before the failure is freed, not left to the caller";
}

TEST_F(Catalogues, ANewFileTypeIsStoredByItsFirstNameAndRenamedByTheNext) {
  IFileTypes* face = nullptr;
  ASSERT_EQ(manager_->CreateFileTypes(&face), S_OK);
  LONG id = -1;
  ASSERT_EQ(face->get_ID(&id), S_OK);
  EXPECT_EQ(id, 0);
  IFileTypes* item = nullptr;
  EXPECT_EQ(fileTypes()->Next(&item), E_FAIL) << "no cursor";
  CComBSTR video(u"Video"), films(u"Films");
  ASSERT_EQ(face->put_Name(video.m_str), S_OK);
  ASSERT_EQ(face->get_ID(&id), S_OK);
  EXPECT_GT(id, 0);
  INT content = -1;
  ASSERT_EQ(face->get_ContentType(&content), S_OK);
  EXPECT_EQ(content, 0);
  EXPECT_EQ(db_.Count("USysTable19 WHERE Field3=" + db_.EncInt(0)), 1);
  const int64_t strings = db_.Count("USysTable32");
  ASSERT_EQ(face->put_Name(films.m_str), S_OK);
  EXPECT_EQ(db_.Count("USysTable19"), 1) << "renamed, not added";
  EXPECT_EQ(db_.Count("USysTable32"), strings);
  EXPECT_EQ(NameOf(face), CString(u"Films"));
  face->Release();

  IEnumFileTypes* all = nullptr;
  ASSERT_EQ(manager_->EnumerateFileTypes(&all), S_OK);
  ASSERT_EQ(all->Next(&item), S_OK);
  EXPECT_EQ(NameOf(item), CString(u"Films"));
  item->Release();
  ASSERT_EQ(all->Next(&item), S_OK);
  EXPECT_EQ(item, nullptr);
  ASSERT_EQ(all->Next(&item), S_OK);
  EXPECT_EQ(item, nullptr) << "the file-type cursor stays at the end";
  all->Release();
}

// The enumeration stands on a row it has not handed out yet: that made the rename an insert.
TEST_F(Catalogues, ARenameAfterEnumerateOrResetRenamesAndNeverInserts) {
  AddFileType(u"Video");
  AddFileType(u"Archives");
  IEnumFileTypes* all = nullptr;
  ASSERT_EQ(manager_->EnumerateFileTypes(&all), S_OK);
  IFileTypes* item = nullptr;
  ASSERT_EQ(all->Next(&item), S_OK);
  item->Release();
  ASSERT_EQ(all->Reset(), S_OK);
  CComBSTR films(u"Films");
  ASSERT_EQ(fileType()->put_Name(films.m_str), S_OK);
  EXPECT_EQ(db_.Count("USysTable19"), 2);
  all->Release();
  ASSERT_EQ(manager_->EnumerateFileTypes(&all), S_OK);  // an enumeration before any Next, too
  all->Release();
  CComBSTR again(u"Movies");
  ASSERT_EQ(fileType()->put_Name(again.m_str), S_OK);
  EXPECT_EQ(db_.Count("USysTable19"), 2);
  ASSERT_EQ(manager_->EnumerateFileTypes(&all), S_OK);
  ASSERT_EQ(all->Next(&item), S_OK);
  EXPECT_EQ(NameOf(item), CString(u"Movies"));
  item->Release();
  all->Release();
}

TEST_F(Catalogues, ExtensionsAreAddedToAStoredFileTypeOnlyAndShowWhatWasStored) {
  IFileTypes* face = nullptr;
  ASSERT_EQ(manager_->CreateFileTypes(&face), S_OK);
  CComBSTR mkv(u"MKV"), matroska(u"Matroska");
  IExtension* ext = reinterpret_cast<IExtension*>(1);
  EXPECT_EQ(face->AddExtension(mkv.m_str, matroska.m_str, &ext), E_FAIL) << "an unsaved file type has no id";
  EXPECT_EQ(db_.Count("USysTable20"), 0);
  const int64_t strings = db_.Count("USysTable32");
  EXPECT_EQ(strings, 0) << "nor was its description stored";

  CComBSTR video(u"Video");
  ASSERT_EQ(face->put_Name(video.m_str), S_OK);
  LONG typeId = 0;
  ASSERT_EQ(face->get_ID(&typeId), S_OK);
  IEnumExtension* none = nullptr;
  ASSERT_EQ(face->EnumerateExtension(&none), S_OK);
  IExtension* item = reinterpret_cast<IExtension*>(1);
  ASSERT_EQ(none->Next(&item), S_OK);
  EXPECT_EQ(item, nullptr);
  none->Release();

  ASSERT_EQ(face->AddExtension(mkv.m_str, matroska.m_str, &ext), S_OK);
  LONG id = 0, owner = 0;
  ASSERT_EQ(ext->get_ID(&id), S_OK);
  ASSERT_EQ(ext->get_IDFileType(&owner), S_OK);
  EXPECT_GT(id, 0);
  EXPECT_EQ(owner, typeId);
  EXPECT_EQ(NameOf(ext), CString(u"MKV"));
  BSTR description = nullptr;
  ASSERT_EQ(ext->get_Description(&description), S_OK);
  EXPECT_EQ(Bstr(description), CString(u"Matroska"));
  ext->Release();

  CComBSTR seventy(std::u16string(70, u'e'));
  ASSERT_EQ(face->AddExtension(seventy.m_str, matroska.m_str, &ext), S_OK);
  EXPECT_EQ(NameOf(ext), CString(u'e', 64));
  ext->Release();
  IEnumExtension* two = nullptr;
  ASSERT_EQ(face->EnumerateExtension(&two), S_OK);
  ASSERT_EQ(two->Next(&item), S_OK);
  EXPECT_EQ(NameOf(item), CString(u"MKV"));
  item->Release();
  ASSERT_EQ(two->Next(&item), S_OK);
  EXPECT_EQ(NameOf(item), CString(u'e', 64)) << "stored cut, as shown";
  item->Release();
  two->Release();
  face->Release();
}

TEST_F(Catalogues, AnExtensionIsRenamedAndDescribedInPlace) {
  const int64_t type = AddFileType(u"Video");
  const int64_t ext = AddExtension(type, u"AVI", u"Video clip");
  EXPECT_EQ(extension()->put_Name(nullptr), E_FAIL) << "the face shows no extension yet";
  EXPECT_EQ(extension()->put_Description(nullptr), E_FAIL);
  ASSERT_EQ(extensions()->Reset(), S_OK) << "a cursor never opened opens on every extension";
  IExtension* item = nullptr;
  ASSERT_EQ(extensions()->Next(&item), S_OK);
  ASSERT_NE(item, nullptr);
  const int64_t strings = db_.Count("USysTable32");
  CComBSTR name(u"MP4"), description(u"MPEG-4");
  ASSERT_EQ(item->put_Name(name.m_str), S_OK);
  ASSERT_EQ(item->put_Description(description.m_str), S_OK);
  EXPECT_EQ(NameOf(item), CString(u"MP4"));
  EXPECT_EQ(db_.Count("USysTable20 WHERE Field3=" + db_.Enc(u"MP4") + " AND Field1=" + std::to_string(ext)), 1);
  EXPECT_EQ(db_.Count("USysTable32"), strings) << "the description's text replaced, not a string added";
  EXPECT_EQ(db_.Count("USysTable32 WHERE Field4=" + db_.Enc(u"MPEG-4")), 1);
  item->Release();

  db_.Exec("DELETE FROM USysTable20");
  CComBSTR gone(u"gone");
  EXPECT_EQ(extension()->put_Name(gone.m_str), S_OK) << "an id without a row changes nothing";
  EXPECT_EQ(db_.Count("USysTable20"), 0);
}

TEST_F(Catalogues, RemovingAFileTypeRemovesWhatHangsOnItAndNothingElse) {
  const int64_t video = AddFileType(u"Video");
  const int64_t archives = AddFileType(u"Archives");
  const int64_t avi = AddExtension(video, u"AVI", u"clip");
  AddExtension(video, u"MKV", u"Matroska");
  const int64_t zip = AddExtension(archives, u"ZIP", u"archive");
  StorePolicy(u"Kids");
  const int32_t policyId = object().CurrentPolicyId();
  ASSERT_EQ(policy()->AddExtension(static_cast<LONG>(avi)), S_OK);
  ASSERT_EQ(policy()->AddExtension(static_cast<LONG>(zip)), S_OK);
  ASSERT_EQ(policy()->BlockFileType(static_cast<LONG>(video)), S_OK);
  ASSERT_EQ(policy()->BlockFileType(static_cast<LONG>(archives)), S_OK);
  const int64_t strings = db_.Count("USysTable32");

  ASSERT_EQ(manager_->RemoveFileTypes(static_cast<LONG>(video)), S_OK);
  EXPECT_EQ(db_.Count("USysTable19"), 1);
  EXPECT_EQ(db_.Count("USysTable20"), 1);
  EXPECT_EQ(db_.Count("USysTable20 WHERE Field1=" + std::to_string(zip)), 1);
  EXPECT_EQ(db_.Count("USysTable21 WHERE Field1=" + std::to_string(policyId)), 1) << "the ZIP link stays";
  EXPECT_EQ(db_.Count("USysTable31 WHERE Field2=" + std::to_string(archives)), 1);
  EXPECT_EQ(db_.Count("USysTable31"), 1);
  EXPECT_EQ(db_.Count("USysTable32"), strings - 3) << "its name and its two descriptions";

  ASSERT_EQ(fileType()->RemoveExtensionFromFileTypes(static_cast<LONG>(zip)), S_OK);
  EXPECT_EQ(db_.Count("USysTable20"), 0);
  EXPECT_EQ(db_.Count("USysTable21"), 0) << "with its link";
  EXPECT_EQ(db_.Count("USysTable32"), strings - 4);
  EXPECT_EQ(fileType()->RemoveExtensionFromFileTypes(12345), S_OK) << "no such extension";
}

TEST_F(Catalogues, AFailedRemovalKeepsEverythingAndNamesTheFileType) {
  LogInWithEntries();
  const int64_t video = AddFileType(u"Video");
  AddExtension(video, u"AVI", u"clip");
  db_.Exec("DROP TABLE USysTable31");
  EXPECT_TRUE(FAILED(manager_->RemoveFileTypes(static_cast<LONG>(video))));
  EXPECT_EQ(db_.Count("USysTable19"), 1);
  EXPECT_EQ(db_.Count("USysTable20"), 1) << "rolled back whole";
  EXPECT_EQ(db_.Count("USysTable32"), 2);
  EXPECT_TRUE(Logged(u"Ошибка удаления группы расширений файлов №" + CString::FromUtf8(std::to_string(video)).str() +
                     u": "));
}

TEST_F(Catalogues, ServicePortsAreListedWithTheirTextsAndThePolicysAlone) {
  EXPECT_EQ(ports()->Skip(1), E_FAIL) << "no enumeration yet";
  const int64_t pop3 = AddPort(110, u"Receiving/Sending: POP3", u"mail");
  AddPort(25, u"", u"");
  IServicePorts* item = nullptr;
  EXPECT_EQ(ports()->Next(&item), E_FAIL);
  ASSERT_EQ(ports()->Reset(), S_OK) << "opens every port";
  ASSERT_EQ(ports()->Next(&item), S_OK);
  INT port = 0;
  ASSERT_EQ(item->get_port(&port), S_OK);
  EXPECT_EQ(port, 110);
  EXPECT_EQ(NameOf(item), CString(u"Receiving/Sending: POP3"));
  item->Release();
  ASSERT_EQ(ports()->Next(&item), S_OK);
  EXPECT_EQ(NameOf(item), CString()) << "a port without a text in the settings language is listed";
  BSTR description = nullptr;
  ASSERT_EQ(item->get_Description(&description), S_OK);
  EXPECT_EQ(Bstr(description), CString());
  item->Release();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ports()->Next(&item), S_OK);
    EXPECT_EQ(item, nullptr) << "the end, again and again";
  }

  StorePolicy(u"Mail");
  ASSERT_EQ(policy()->AddServicePorts(static_cast<LONG>(pop3)), S_OK);
  IEnumServicePorts* listed = nullptr;
  ASSERT_EQ(policy()->EnumerateServicePorts(&listed), S_OK);
  ASSERT_EQ(listed->Skip(1), S_OK);
  ASSERT_EQ(listed->Next(&item), S_OK);
  EXPECT_EQ(item, nullptr) << "the policy lists one port";
  ASSERT_EQ(listed->Reset(), S_OK);
  ASSERT_EQ(listed->Next(&item), S_OK);
  ASSERT_NE(item, nullptr);
  LONG id = 0;
  ASSERT_EQ(item->get_ID(&id), S_OK);
  EXPECT_EQ(id, pop3) << "Reset stays within the policy's ports";
  item->Release();
  listed->Release();
}

TEST_F(Catalogues, TheCatalogueFacesAreReachedByTheirIds) {
  for (const IID* iid : {&IID_ICategory, &IID_IEnumCategories, &IID_IFileTypes, &IID_IEnumFileTypes, &IID_IExtension,
                         &IID_IEnumExtension, &IID_IServicePorts, &IID_IEnumServicePorts}) {
    IUnknown* face = nullptr;
    EXPECT_EQ(manager_->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
    if (face != nullptr) face->Release();
  }
}

}  // namespace

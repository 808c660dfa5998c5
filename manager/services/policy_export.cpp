// ISettings::ExportPolicyToString: one policy as a "policy" document. Every value is read
// from the policy's rows and the rows that hang under it, decrypted with the object's
// cipher, and written in the form the import reads back (policy_document.h). Nothing is
// written to the database.
//
// The document is XML 1.0, which has no way to carry control characters (but tab, line
// feed and carriage return), U+FFFE, U+FFFF or lone surrogates; the stored texts may hold
// them. A text shown to people (name, description, block page text) is written without
// them; a text that names something (the redirect address, list addresses, extensions,
// process and device names) would name something else without them, so it is left out
// whole: the redirect written empty, the item not written. One warning entry names what
// was changed or left out.
#include <vector>

#include "database/file_types.h"
#include "database/filter_accessors.h"
#include "database/groups_users.h"
#include "database/localized_strings.h"
#include "database/policy_rows.h"
#include "database/system_lists.h"
#include "database/time_windows.h"
#include "database/url_lists.h"
#include "manager/face_method.h"
#include "manager/services/policy_document.h"
#include "manager/services/policy_url_list.h"
#include "platform/event_log.h"
#include "platform/xml_document.h"
#include "support/string_helpers.h"

namespace {

namespace doc = policy_document;

constexpr const char16_t* kExportError = u"Ошибка экспорта данных: ";

// The extensions a policy's rows in USysTable21 name (the accessor's own by-policy text
// selects the others).
constexpr const char16_t* kExtensionsOfPolicy =
    u"SELECT Field1,Field3 FROM USysTable20 WHERE Field1 IN (SELECT Field2 FROM USysTable21 WHERE Field1=?)";

// The writer of one policy's element: a routine per part, in the order the document has
// them.
class PolicyWriter {
 public:
  PolicyWriter(CManager& manager, CSessionWrapper& session, CFieldCipher& cipher)
      : manager_(manager), session_(session), cipher_(cipher) {}

  void WritePolicyElement(XmlNode& element, const CPolicyAccessor& row) {
    const CString name = ReadStringText(row.Field4.value, session_, cipher_);
    const CString description = ReadStringText(row.Field5.value, session_, cipher_);
    element.setAttribute(doc::kId, GuidOf(row.Field18.value));
    element.setAttribute(doc::kIdBase, GuidOf(row.Field19.value));
    element.setAttribute(doc::kName, Shown(doc::kName, name));
    element.setAttribute(doc::kDescription, Shown(doc::kDescription, description));
    element.setAttribute(doc::kStandard, Flag(row.Field8.value));
    element.setAttribute(doc::kCookies, Flag(row.Field7.value));
    element.setAttribute(doc::kBanners, Flag(row.Field6.value));
    element.setAttribute(doc::kViewHtml, Flag(row.Field10.value));
    element.setAttribute(doc::kPostQuery, Flag(row.Field11.value));
    element.setAttribute(doc::kSafeSearch, Flag(row.Field22.value));
    element.setAttribute(doc::kKnown, IntToDecimalStr(row.Field2.value));
    element.setAttribute(doc::kUnknown, IntToDecimalStr(row.Field3.value));
    element.setAttribute(doc::kIndefinites, IntToDecimalStr(row.Field9.value));
    element.setAttribute(doc::kDynamic, IntToDecimalStr(cipher_.DecryptValue<int32_t>(row.Field13.value)));
    element.setAttribute(doc::kContent, Flag(row.Field14.value));
    element.setAttribute(doc::kProcessing, Flag(row.Field12.value));
    element.setAttribute(doc::kStealth, Flag(row.Field17.value));
    element.setAttribute(doc::kBlockText, Shown(doc::kBlockText, cipher_.DecryptStr(row.Field15.value)));
    const CString redirect = cipher_.DecryptStr(row.Field16.value);
    element.setAttribute(doc::kRedirect, Writable(doc::kRedirect, redirect) ? redirect : CString());
    ExportSystemPolicy(element, row.Field1.value);
    ExportStandby(element, row);
    ExportPolicyContent(element, row.Field1.value);
  }

  // What the document does not carry as stored; empty when it carries everything.
  CString NotCarried() const {
    CString text;
    if (!shortened_.empty()) text += u" Записаны без них: " + Joined(shortened_, u", ") + u".";
    if (!leftOut_.empty()) text += u" Не записаны: " + Joined(leftOut_, u"; ") + u".";
    return text;
  }

 private:
  // A text shown to people, without the characters XML 1.0 cannot carry.
  CString Shown(const char16_t* attribute, const CString& text) {
    if (IsXmlText(text.str())) return text;
    shortened_.emplace_back(attribute);
    return WithoutNonXmlCharacters(text.str());
  }

  // Whether a text that names something can be written; one that cannot is noted as left
  // out, by what it shows without those characters.
  bool Writable(const char16_t* what, const CString& text) {
    if (IsXmlText(text.str())) return true;
    leftOut_.push_back(CString(what) + u" \"" + WithoutNonXmlCharacters(text.str()) + u"\"");
    return false;
  }

  static CString Joined(const std::vector<CString>& parts, const char16_t* separator) {
    CString text;
    for (const CString& part : parts) text += (text.IsEmpty() ? CString() : CString(separator)) + part;
    return text;
  }

  // The six restriction flags, from the policy's first USysTable33 row; none without one.
  void ExportSystemPolicy(XmlNode& element, int32_t policyId) {
    CString sql;
    SelectSystemPolicy(sql, policyId);
    OLEDBCryptoRecordSet<CSystemPolicyAccessor> row(&session_, sql.GetString(), &cipher_);
    if (!row.MoveFirst()) {
      RequireNoStepError(row);
      return;
    }
    const RestrictionSwitches on = ReadRestrictionSwitches(row, cipher_);
    for (int i = 0; i < kRestrictionSwitchCount; ++i) element.setAttribute(doc::kRestrictionNames[i], doc::FlagText(on[i]));
  }

  void ExportStandby(XmlNode& element, const CPolicyAccessor& row) {
    XmlNode standby = element.appendElement(doc::kStandby);
    standby.setAttribute(doc::kMode, doc::WordOf(doc::kStandbyModes, cipher_.DecryptValue<int16_t>(row.Field20.value)));
    standby.setAttribute(doc::kTime, doc::TimeOfDayText(cipher_.DecryptValue<double>(row.Field21.value)));
  }

  // The groups, each read with its own record set, which is gone before the next one
  // opens; a group's element is made only once its first row is there.
  void ExportPolicyContent(XmlNode& element, int32_t policyId) {
    {
      OLEDBCryptoRecordSet<CCategoryAccessor> rows(&session_, false, &cipher_);
      WriteGroup(element, doc::kCategories, rows, rows.Requery(policyId), [&](auto append) {
        append().setAttribute(doc::kCategoryCode, IntToDecimalStr(cipher_.DecryptValue<int32_t>(rows.Field2.value)));
      });
    }
    {
      OLEDBCryptoRecordSet<CServicePortsAccessor> rows(&session_, false, &cipher_);
      WriteGroup(element, doc::kPorts, rows, rows.Requery(policyId), [&](auto append) {
        append().setAttribute(doc::kPortNumber, IntToDecimalStr(cipher_.DecryptValue<int32_t>(rows.Field2.value)));
      });
    }
    {
      OLEDBCryptoRecordSet<CExtensionSmallAccessor> rows(&session_, false, &cipher_);
      rows.sql = kExtensionsOfPolicy;
      WriteGroup(element, doc::kExtensions, rows, rows.Requery(policyId), [&](auto append) {
        const CString extension = cipher_.DecryptStr(rows.extension.value);
        if (Writable(doc::kExtensions.path, extension)) append().setAttribute(doc::kExtensionName, extension);
      });
    }
    {
      OLEDBCryptoRecordSet<CWorkTimesAccessor> rows(&session_, false, &cipher_);
      WriteGroup(element, doc::kWorkTimes, rows, rows.Requery(policyId), [&](auto append) {
        XmlNode item = append();
        item.setAttribute(doc::kDay, IntToDecimalStr(cipher_.DecryptValue<int32_t>(rows.Field3.value)));
        item.setAttribute(doc::kFrom, IntToDecimalStr(cipher_.DecryptValue<int32_t>(rows.Field4.value)));
        item.setAttribute(doc::kTo, IntToDecimalStr(cipher_.DecryptValue<int32_t>(rows.Field5.value)));
      });
    }
    ExportLists(element, policyId);
    CString sql;
    SelectPolicyProcesses(sql, policyId);
    WriteRules<CProcessesAccessor>(element, doc::kProcesses, sql, doc::kProcessAccess);
    SelectPolicyDevices(sql, policyId);
    WriteRules<CDevicesAccessor>(element, doc::kDevices, sql, doc::kDeviceAccess);
  }

  // The entries without a time window of each list; "lists" stays out when neither list has
  // an entry, and a list whose entries all have one is an empty group.
  void ExportLists(XmlNode& element, int32_t policyId) {
    const INT black = CountPolicyUrlList(session_, cipher_, kBlackList, policyId);
    const INT white = CountPolicyUrlList(session_, cipher_, kWhiteList, policyId);
    if (black == 0 && white == 0) return;
    XmlNode lists = element.appendElement(doc::kLists);
    if (black != 0) ExportList(lists, doc::kBlackUrls, kBlackList, black, policyId);
    if (white != 0) ExportList(lists, doc::kWhiteUrls, kWhiteList, white, policyId);
  }

  void ExportList(XmlNode& lists, const doc::Group& group, int32_t type, INT count, int32_t policyId) {
    XmlNode list = lists.appendElement(group.group);
    PolicyUrlList entries(manager_, policyId, type, count);
    for (const LIST_URL& entry : entries.items()) {
      const CString url = BstrText(entry.m_url);
      if (entry.m_startTime == 0.0 && entry.m_stopTime == 0.0 && Writable(group.path, url)) {
        list.appendElement(group.item).put_text(url);
      }
    }
  }

  template <class A>
  void WriteRules(XmlNode& element, const doc::Group& group, const CString& sql, std::span<const doc::Word> words) {
    OLEDBCryptoRecordSet<A> rows(&session_, sql.GetString(), &cipher_);
    WriteGroup(element, group, rows, rows.MoveFirst(), [&](auto append) {
      const CString name = cipher_.DecryptStr(rows.Field3.value);
      if (!Writable(group.path, name)) return;
      XmlNode item = append();
      item.setAttribute(doc::kAccess, doc::WordOf(words, cipher_.DecryptValue<int16_t>(rows.Field4.value)));
      item.put_text(name);
    });
  }

  // One item per row from the first on: `item` is handed what appends the row's element.
  template <class Set, class Item>
  void WriteGroup(XmlNode& element, const doc::Group& group, Set& rows, bool first, Item&& item) {
    if (!first) {
      RequireNoStepError(rows);
      return;
    }
    XmlNode container = element.appendElement(group.group);
    for (bool row = true; row; row = rows.MoveNext() == S_OK) {
      item([&] { return container.appendElement(group.item); });
    }
    RequireNoStepError(rows);
  }

  template <class Set>
  static void RequireNoStepError(const Set& rows) {
    if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  }

  CString GuidOf(const char* cipherText) { return doc::GuidText(doc::ParseGuidText(cipher_.DecryptStr(cipherText))); }
  const char16_t* Flag(const char* cipherText) { return doc::FlagText(cipher_.DecryptValue<int32_t>(cipherText)); }

  CManager& manager_;
  CSessionWrapper& session_;
  CFieldCipher& cipher_;
  std::vector<CString> shortened_;  // attributes written without some characters
  std::vector<CString> leftOut_;    // texts not written, each after where it belongs
};

}  // namespace

HRESULT CManager::ExportPolicyToString(GUID idPolicy, BSTR* xmlText) {
  if (xmlText == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kExportError, kExportError, kExportError}, OnFailure::kNothing, [&]() -> HRESULT {
    XmlDocument document;
    CString sql;
    SelectPolicyByGuid(sql, idPolicy, cipher_);
    OLEDBCryptoRecordSet<CPolicyAccessor> row(&session_, sql.GetString(), &cipher_);
    CString notCarried;
    if (row.MoveFirst()) {
      XmlNode element = document.appendElement(policy_document::kPolicy);
      PolicyWriter writer(*this, session_, cipher_);
      writer.WritePolicyElement(element, row);
      notCarried = writer.NotCarried();
    } else if (FAILED(row.StepError())) {
      throw QEB::OLEDB::ExceptionDB(row.StepError());
    }
    const HRESULT hr = CopyText(document.xml(), xmlText);
    if (SUCCEEDED(hr) && !notCarried.IsEmpty()) {
      eventLog_.Report(EventLogEntry(u"Экспорт политики " + policy_document::GuidText(idPolicy) +
                                         u": тексты с символами, недопустимыми в XML 1.0." + notCarried,
                                     EVENTLOG_WARNING_TYPE, false, GetCurrentUserSid()));
    }
    return hr;
  });
}

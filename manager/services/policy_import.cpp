// The import of one "policy" element and of the lists under it (policy_import.h), and the
// Manager's document import around it: one transaction for every policy of the document,
// the device rules brought in force before the commit, the other processes told after it.
#include "manager/services/policy_import.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <utility>

#include "database/device_access.h"
#include "database/file_types.h"
#include "database/filter_accessors.h"
#include "database/groups_users.h"
#include "database/list_entry.h"
#include "database/localized_strings.h"
#include "database/policy_limits.h"
#include "database/policy_rows.h"
#include "database/sql_values.h"
#include "database/system_lists.h"
#include "database/time_windows.h"
#include "database/url_lists.h"
#include "interfaces/system_interfaces.h"
#include "manager/face_method.h"
#include "manager/filter_schedule.h"
#include "manager/services/import_report.h"
#include "manager/services/policy_document.h"
#include "platform/format.h"
#include "support/security.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

namespace doc = policy_document;
using QEB::OLEDB::DBSTATUS_S_IGNORE;

constexpr const char16_t* kImportError = u"Ошибка импорта данных: ";
// The action of undetermined addresses when the element leaves it empty.
constexpr int32_t kDefaultIndefiniteAction = 4;
// Both the upper limit of a work time and the end a work time gets when the element names none, in
// seconds from midnight.
constexpr int32_t kWholeDay = 86400;

// Whether two windows share time; the day is not looked at, so callers compare it first. The
// bounds are tested strictly, so windows that only touch do not overlap: 0 to 3600 and 3600 to
// 7200 are kept side by side. Two identical windows would fail all four strict tests, which is why
// equal starts or equal ends count as an overlap as well.
bool Overlap(const WORKTIME& a, const WORKTIME& b) {
  const auto inside = [](int64_t t, const WORKTIME& w) { return w.m_timeFrom < t && t < w.m_timeTo; };
  return inside(a.m_timeFrom, b) || inside(a.m_timeTo, b) || inside(b.m_timeFrom, a) || inside(b.m_timeTo, a) ||
         a.m_timeFrom == b.m_timeFrom || a.m_timeTo == b.m_timeTo;
}

// Widened before the subtraction, because a later record of NormalizeWorkTimes is measured before
// its bounds are clamped: a start near the lowest 32-bit value would overflow a 32-bit difference.
// The result is negative when the end lies before the start.
int64_t Length(const WORKTIME& w) { return static_cast<int64_t>(w.m_timeTo) - w.m_timeFrom; }

// The text of an attribute read as a number, `empty` when the attribute is missing or empty.
int32_t NumberAttribute(const XmlNode& node, const char16_t* name, int32_t empty) {
  // An explicit "0" is a value and goes to the parser; `empty` stands in only for a text with
  // nothing in it.
  const CString text = doc::AttributeText(node, name);
  return text.IsEmpty() ? empty : doc::ParseInteger(text);
}

// The words of an enumeration for a message: "allow, allblock, networkblock".
std::u16string WordList(std::span<const doc::Word> words) {
  std::u16string list;
  for (const doc::Word& w : words) list += (list.empty() ? u"" : u", ") + std::u16string(w.word);
  return list;
}

// A limit as the element gives it: its type and one or two values.
struct LimitItem {
  int32_t type;
  int32_t first;
  int32_t second;
};

// The limits of the group in document order; of types outside 1 to 3 none, of each other
// type only the first.
std::vector<LimitItem> ReadLimits(const XmlNode& element, const doc::Group& group, const char16_t* first,
                                  const char16_t* second) {
  std::vector<LimitItem> limits;
  // A limit without a type counts as type 1, so it also takes the place of a later explicit 1.
  // Types "", 1, 7, 2, 2 in the document give two limits: the first item as type 1 and the fourth
  // as type 2. Where a group has a single value, `second` is null and the second number stays 0.
  for (const XmlNode& node : element.selectNodes(group.path)) {
    const LimitItem item{NumberAttribute(node, doc::kLimitType, 1), NumberAttribute(node, first, 0),
                         second != nullptr ? NumberAttribute(node, second, 0) : 0};
    if (item.type < 1 || item.type > 3) continue;
    if (std::any_of(limits.begin(), limits.end(), [&](const LimitItem& l) { return l.type == item.type; })) continue;
    limits.push_back(item);
  }
  return limits;
}

// A skipped element in the report: its position, and its "id" as written.
void NoteSkipped(ImportReport& report, ElementOutcome outcome, const XmlNode& element, int position) {
  const auto number = static_cast<DWORD>(position);
  const std::u16string id = doc::AttributeText(element, doc::kId).str();
  // Imported and overwritten policies leave no entry of their own here; the caller counts them and
  // reports the totals. The switch names each outcome without a default, so a new one needs its
  // own case to show up in the report.
  switch (outcome) {
    case ElementOutcome::kImported:
    case ElementOutcome::kUpdated:
      return;
    case ElementOutcome::kWithoutId:
      report.Skip(IMPORT_S_POLICY_WITHOUT_ID, number,
                  text::Format(u"policy %d of the document has no usable \"id\" (\"%s\")", position, id));
      return;
    case ElementOutcome::kExists:
      report.Skip(IMPORT_S_POLICY_EXISTS, number,
                  text::Format(u"policy %d of the document, %s, exists and is not overwritten", position, id));
      return;
    case ElementOutcome::kWithoutAction:
      report.Skip(IMPORT_S_POLICY_WITHOUT_ACTION, number,
                  text::Format(u"policy %d of the document, %s, has no \"known\" or \"unknown\" action above 0",
                               position, id));
      return;
  }
}

}  // namespace

// Drops work times until no two of the same day overlap; windows are never merged. Of an
// overlapping pair the longer stays, and at equal length the earlier in the list. For one day,
// 28800 to 43200 (length 14400) and 36000 to 64800 (length 28800) leave only the second. Records
// with a day outside 0 to 6 are removed. The vector is changed in place and the survivors keep
// their order.
void NormalizeWorkTimes(std::vector<WORKTIME>& times) {
  size_t at = 0;
  while (at < times.size()) {
    if (times[at].m_dayOfWeek < 0 || times[at].m_dayOfWeek > 6) {
      // The index stays where it is after an erase, since the next record has moved into this slot
      // and must be checked too.
      times.erase(times.begin() + static_cast<ptrdiff_t>(at));
      continue;
    }
    WORKTIME& current = times[at];
    // Each record is clamped only when its own turn comes, so the loop below compares it with
    // later records whose bounds are still as given.
    current.m_timeFrom = std::max<LONG>(current.m_timeFrom, 0);
    current.m_timeTo = std::min<LONG>(current.m_timeTo, kWholeDay);
    bool currentRemoved = false;
    for (size_t later = at + 1; later < times.size();) {
      const WORKTIME& other = times[later];
      if (other.m_dayOfWeek != times[at].m_dayOfWeek || !Overlap(times[at], other)) {
        ++later;
      } else if (Length(times[at]) < Length(other)) {
        times.erase(times.begin() + static_cast<ptrdiff_t>(at));
        currentRemoved = true;
        break;
      } else {
        times.erase(times.begin() + static_cast<ptrdiff_t>(later));
      }
    }
    // The record that took the removed one's place is checked from its day on.
    if (!currentRemoved) ++at;
  }
}

PolicyImport::PolicyImport(CManager& manager, CSessionWrapper& session, CFieldCipher& cipher, int32_t language,
                           const NewPolicyDefaults& defaults)
    : manager_(manager), session_(session), cipher_(cipher), language_(language), defaults_(defaults) {}

// Must run before the first ImportPolicyElement: with empty port and extension maps each such item
// would look unknown and be passed over without a message. The maps are cleared first, so a
// repeated call reads the tables afresh. Categories are not loaded here but on first use, in
// ImportPolicyCategories.
void PolicyImport::LoadCatalogues() {
  portIds_.clear();
  extensionIds_.clear();
  {
    OLEDBCryptoRecordSet<CServicePortsAccessor> rows(&session_, &cipher_);
    // Collected by row id first, so that the reverse map is filled in rising id order whatever
    // order the rows come in. Where two rows hold the same value, the lowest id wins: port 80
    // under ids 7 and 3 is linked as 3.
    std::map<int32_t, int32_t> numberById;
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      numberById[rows.Field1.value] = cipher_.DecryptValue<int32_t>(rows.Field2.value);
    }
    // The loop ends the same way at the last row and at a failed step. Without this check a read
    // that broke off would pass for a short catalogue, and valid items would be dropped as
    // unknown.
    if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
    for (const auto& [id, number] : numberById) portIds_.emplace(number, id);
  }
  OLEDBCryptoRecordSet<CExtensionSmallAccessor> rows(&session_, &cipher_);
  std::map<int32_t, std::u16string> textById;
  for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
    textById[rows.id.value] = cipher_.DecryptStr(rows.extension.value).str();
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  for (const auto& [id, text] : textById) extensionIds_.emplace(text, id);
}

// Ends the whole import, not just this policy: the exception leaves through ImportPolicyDocument,
// which rolls back. Callers rely on it not returning, for they read the optional they tested right
// after it. `element_` has to name the current policy by then, so ImportPolicyElement sets it
// before anything can be refused.
void PolicyImport::Refuse(const std::u16string& what) const {
  ThrowWriteRefused(E_INVALIDARG, element_.str() + u": " + what);
}

// Writes one policy and all that hangs under it. The skipping outcomes (no id, exists, no action)
// and the check of the standby mode come before the first write, so a skipped policy leaves no
// strings or rows behind. The policy row is written ahead of its lists because they need its id.
// Later refusals, such as a bad list address, come after writes and count on the caller's
// transaction to undo them.
ElementOutcome PolicyImport::ImportPolicyElement(const XmlNode& element, int position, const GUID& defaultPolicy,
                                                 VARIANT_BOOL update) {
  const GUID guid = doc::ParseGuidText(doc::AttributeText(element, doc::kId));
  if (guid == GUID_NULL) return ElementOutcome::kWithoutId;
  element_ = text::Format(u"the policy %s (policy %d of the document)", doc::GuidText(guid).str(), position);
  int32_t policyId = GetPolicyIdByGuid(guid, session_, cipher_);
  const bool existed = policyId > 0;
  if (existed) {
    if (update != VARIANT_TRUE) return ElementOutcome::kExists;
    updated_.push_back(policyId);
  }
  const GUID baseGuid = doc::ParseGuidText(doc::AttributeText(element, doc::kIdBase));
  CString name = doc::AttributeText(element, doc::kName);
  if (name.IsEmpty()) name = kCopiedPolicyText;
  const CString description = doc::AttributeText(element, doc::kDescription);
  const int32_t known = doc::ParseInteger(doc::AttributeText(element, doc::kKnown));
  const int32_t unknown = doc::ParseInteger(doc::AttributeText(element, doc::kUnknown));
  const int32_t indefinite = NumberAttribute(element, doc::kIndefinites, kDefaultIndefiniteAction);
  // Action ids are taken as given: they are row ids of the exporting database, and the
  // Manager itself stores an undetermined action of 0.
  if (known <= 0 || unknown <= 0) return ElementOutcome::kWithoutAction;

  // Overwriting does not merge: an attribute the element lacks gets the `otherwise` value given
  // here, not what the stored row holds. Part of these values are fixed and part come from the
  // defaults for new policies.
  const auto flag = [&](const char16_t* attribute, int32_t otherwise) {
    return doc::ParseXmlBool(doc::AttributeText(element, attribute), otherwise);
  };
  int32_t dynamic = doc::ParseInteger(doc::AttributeText(element, doc::kDynamic));
  // Only negative numbers are replaced; 0 is kept as given.
  if (dynamic < 0) dynamic = 1;
  // The mode stays Online when there is no standby element or its mode is empty. A mode that is
  // present but unknown is refused rather than replaced by this default.
  int16_t standbyMode = Online;
  DATE standbyTime = 0.0;
  if (const XmlNode standby = element.selectSingleNode(doc::kStandby)) {
    const CString mode = doc::AttributeText(standby, doc::kMode);
    if (!mode.IsEmpty()) {
      const std::optional<int16_t> value = doc::ValueOf(doc::kStandbyModes, mode);
      if (!value) {
        Refuse(text::Format(u"the standby mode \"%s\" is none of %s", mode.str(), WordList(doc::kStandbyModes)));
      }
      standbyMode = *value;
    }
    standbyTime = doc::ParseTimeOfDay(doc::AttributeText(standby, doc::kTime));
  }

  OLEDBCryptoRecordTable<CPolicyAccessor> record(&session_, &cipher_);
  int32_t nameId = 0;
  int32_t descriptionId = 0;
  if (existed) {
    // The stored row is read for its two string ids. The new name and description are written
    // under those ids in the import's language, while a new policy gets new strings.
    if (!record.Requery(policyId)) ThrowWriteRefused(DB_E_NOTFOUND, u"the policy row is not there");
    nameId = record.Field4.value;
    descriptionId = record.Field5.value;
    PutStringTranslation(nameId, language_, name, session_, cipher_);
    PutStringTranslation(descriptionId, language_, description, session_, cipher_);
  } else {
    nameId = AddString(name, session_, cipher_);
    descriptionId = AddString(description, session_, cipher_);
  }
  // Marks the columns as not to be written, so that a column takes part only once a setter below
  // has filled it. It has to come after the string ids were read from the record and before the
  // first setter. Field1, the row id, is not set here.
  record.SetStatus(DBSTATUS_S_IGNORE);
  SetPolicyGuid(record, guid);
  SetPolicyBaseGuid(record, baseGuid);
  SetIntColumn(record.Field4, nameId);
  SetIntColumn(record.Field5, descriptionId);
  SetIntColumn(record.Field2, known);
  SetIntColumn(record.Field3, unknown);
  SetIntColumn(record.Field9, indefinite);
  SetPolicyStandard(record, flag(doc::kStandard, 0));
  SetPolicyAllowCookies(record, flag(doc::kCookies, 1));
  SetPolicyDenyBanner(record, flag(doc::kBanners, 0));
  SetPolicyViewHtmlInfo(record, flag(doc::kViewHtml, defaults_.viewHtmlInfo));
  SetPolicyPostQuery(record, flag(doc::kPostQuery, defaults_.postQuery));
  SetPolicySafeSearchRedirect(record, flag(doc::kSafeSearch, defaults_.safeSearchRedirect));
  SetPolicyDynamicFiltration(record, dynamic);
  SetPolicyContentFiltering(record, flag(doc::kContent, defaults_.contentFiltering));
  SetPolicyProcessingURL(record, flag(doc::kProcessing, defaults_.processingUrl));
  SetPolicyStealthMode(record, flag(doc::kStealth, defaults_.stealthMode));
  SetPolicyTextOnBlockPage(record, doc::AttributeText(element, doc::kBlockText));
  SetPolicyUrlRedirect(record, doc::AttributeText(element, doc::kRedirect));
  SetPolicyStandbyMode(record, standbyMode);
  SetPolicyStandbyTime(record, standbyTime);
  if (existed) {
    UpdatePolicyRow(record, policyId);
  } else {
    InsertPolicyRow(record);
    // The new row's id is taken as the highest one in the table, so nothing may insert another
    // policy between InsertPolicyRow and this query: the lists below would be hung under that
    // other row.
    QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> newest(&session_, false);
    newest.OpenQuery(u"SELECT MAX(Field1) FROM USysTable4");
    if (!newest.MoveFirst()) ThrowWriteRefused(E_FAIL, u"the new policy row has no id");
    policyId = newest.id.value;
  }
  // Needs the row id, so it follows the insert. A default policy that was skipped, for instance
  // because it exists and overwriting is off, has returned before this point and the stored
  // default stays as it was.
  if (guid == defaultPolicy) StoreDefaultPolicy(policyId, session_, cipher_);

  {
    OLEDBCryptoRecordTable<CSystemPolicyAccessor> restrictions(&session_, &cipher_);
    // New and overwritten policies alike end with one freshly written row; a restriction the
    // element does not mention is stored as 0.
    DeleteSystemPolicy(restrictions, policyId);
    restrictions.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(restrictions.Field2, policyId);
    for (int i = 0; i < kRestrictionSwitchCount; ++i) {
      // The loop index serves as both the position in the attribute names and the
      // RestrictionSwitch value, so the two must keep the same order.
      restrictions.SetEncryptedInt(flag(doc::kRestrictionNames[i], 0),
                                   SwitchColumn(restrictions, static_cast<RestrictionSwitch>(i)));
    }
    InsertSystemPolicy(restrictions);
  }

  // `existed` lets these parts skip the delete for a new policy, which has no rows yet. Work
  // times, address lists, processes and devices do not take it, since they replace what is there
  // in either case.
  ImportPolicyCategories(element, policyId, existed);
  ImportPolicyPortsAndExtensions(element, policyId, existed);
  ImportPolicyWorkTimes(element, policyId);
  ImportPolicyUrlLists(element, policyId);
  ImportPolicyTrafficLimits(element, policyId, existed);
  ImportPolicyTimeLimits(element, policyId, existed);
  ImportPolicyProcesses(element, policyId);
  ImportPolicyDevices(element, policyId);
  return existed ? ElementOutcome::kUpdated : ElementOutcome::kImported;
}

void PolicyImport::ImportPolicyCategories(const XmlNode& element, int32_t policyId, bool existed) {
  QEB::OLEDB::OLEDBRecordTable<CPolicyCategoryAccessor> links(&session_);
  // Done before the check for items, so overwriting with an element that has no categories leaves
  // the policy with none.
  if (existed) DeletePolicyCategories(links, policyId);
  const std::vector<XmlNode> items = element.selectNodes(doc::kCategories.path);
  if (items.empty()) return;
  // Read once, by the first policy that has categories, and kept for the rest of the document.
  if (!categoryIds_) {
    // Codes compare as the decimal text of each stored code, so "007" matches no code 7.
    categoryIds_.emplace();
    OLEDBCryptoRecordSet<CCategoryAccessor> rows(&session_, &cipher_);
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      categoryIds_->emplace(IntToDecimalStr(cipher_.DecryptValue<int32_t>(rows.Field2.value)).str(), rows.Field1.value);
    }
    if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  }
  links.OpenDefault();
  std::set<int32_t> linked;
  for (const XmlNode& item : items) {
    const CString code = doc::AttributeText(item, doc::kCategoryCode);
    const auto found = categoryIds_->find(code.str());
    // Empty and unknown codes are passed over without a message, and a category listed twice is
    // linked once. The test against end() must stay ahead of the insert, which reads the found
    // entry.
    if (code.IsEmpty() || found == categoryIds_->end() || !linked.insert(found->second).second) continue;
    links.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(links.Field1, policyId);
    SetIntColumn(links.Field2, found->second);
    links.Insert();
  }
}

void PolicyImport::ImportPolicyPortsAndExtensions(const XmlNode& element, int32_t policyId, bool replace) {
  // An item without its value is refused rather than ending the reading, which would keep
  // the old extensions beside half of the new ports.
  const auto links = [&](auto& table, const doc::Group& group, const char16_t* attribute, auto&& lookUp) {
    table.OpenDefault();
    std::set<int32_t> inserted;
    int position = 0;
    for (const XmlNode& item : element.selectNodes(group.path)) {
      ++position;
      CString value;
      if (!item.getAttribute(attribute, value)) {
        Refuse(text::Format(u"%s %d has no \"%s\"", group.path, position, attribute));
      }
      const std::optional<int32_t> id = lookUp(value);
      if (!id || !inserted.insert(*id).second) continue;
      table.SetStatus(DBSTATUS_S_IGNORE);
      SetIntColumn(table.Field1, policyId);
      SetIntColumn(table.Field2, *id);
      table.Insert();
    }
  };
  QEB::OLEDB::OLEDBRecordTable<CPolicyPortsAccessor> ports(&session_);
  if (replace) DeletePolicyPorts(ports, policyId);
  // Ports are matched by number after parsing, extensions below by their exact text, letter case
  // included.
  links(ports, doc::kPorts, doc::kPortNumber, [&](const CString& number) -> std::optional<int32_t> {
    const auto found = portIds_.find(doc::ParseInteger(number));
    return found != portIds_.end() ? std::optional<int32_t>(found->second) : std::nullopt;
  });
  QEB::OLEDB::OLEDBRecordTable<CPolicyExtensionAccessor> extensions(&session_);
  if (replace) DeletePolicyExtensions(extensions, policyId);
  links(extensions, doc::kExtensions, doc::kExtensionName, [&](const CString& text) -> std::optional<int32_t> {
    const auto found = extensionIds_.find(text.str());
    return found != extensionIds_.end() ? std::optional<int32_t>(found->second) : std::nullopt;
  });
}

void PolicyImport::ImportPolicyWorkTimes(const XmlNode& element, int32_t policyId) {
  std::vector<WORKTIME> times;
  // An item with no attributes at all becomes day 0 from 0 to 86400, the whole day.
  for (const XmlNode& item : element.selectNodes(doc::kWorkTimes.path)) {
    times.push_back(WORKTIME{NumberAttribute(item, doc::kDay, 0), NumberAttribute(item, doc::kFrom, 0),
                             NumberAttribute(item, doc::kTo, kWholeDay)});
  }
  NormalizeWorkTimes(times);
  // Called for an empty list too, so that an element without work times clears those of an
  // overwritten policy.
  manager_.ReplaceWorkTimes(policyId, static_cast<INT>(times.size()), times.data());
}

void PolicyImport::ImportPolicyUrlLists(const XmlNode& element, int32_t policyId) {
  for (const auto& [group, type] : {std::pair{&doc::kBlackUrls, kBlackList}, std::pair{&doc::kWhiteUrls, kWhiteList}}) {
    // Owns the strings while the LIST_URL records point at them, so it has to outlive the call to
    // WritePolicyUrlList.
    std::vector<CComBSTR> texts;
    int position = 0;
    for (const XmlNode& item : element.selectNodes(group->path)) {
      ++position;
      const CString url = item.text();
      // The list writer refuses the same; here the refusal names the item.
      if (const char16_t* why = ListEntryRefusal(ListEntryStoredForm(url).form)) {
        Refuse(text::Format(u"%s %d: %s", group->path, position, why));
      }
      texts.emplace_back(url.str());
      // The constructor was given a text, so a null string here means the allocation failed.
      if (texts.back().m_str == nullptr) throw std::bad_alloc();
    }
    std::vector<LIST_URL> items;
    // Built only after `texts` is complete, because growing that vector may move its elements and
    // a pointer taken earlier could go stale. The two zeros mean an entry without a time window,
    // the only kind the export writes.
    for (const CComBSTR& text : texts) items.push_back(LIST_URL{text.m_str, 0.0, 0.0});
    // The whole list is replaced, so a list the element leaves empty ends empty.
    manager_.WritePolicyUrlList(static_cast<INT>(items.size()), items.data(), policyId, type);
  }
}

void PolicyImport::ImportPolicyTrafficLimits(const XmlNode& element, int32_t policyId, bool existed) {
  OLEDBCryptoRecordTable<CTrafficLimitAccessor> rows(&session_, &cipher_);
  if (existed) DeletePolicyTrafficLimits(rows, policyId);
  for (const LimitItem& limit : ReadLimits(element, doc::kTrafficLimits, doc::kValueIn, doc::kValueOut)) {
    rows.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(rows.Field2, policyId);
    // Reads from the inside out: the type goes to Field3, the incoming value to Field4 and the
    // outgoing one to Field5.
    SetEncryptedIntField5(SetEncryptedIntField4(SetEncryptedIntField3(rows, limit.type), limit.first), limit.second);
    InsertTrafficLimit(rows);
  }
}

void PolicyImport::ImportPolicyTimeLimits(const XmlNode& element, int32_t policyId, bool existed) {
  OLEDBCryptoRecordTable<CTimeLimitAccessor> rows(&session_, &cipher_);
  if (existed) DeletePolicyTimeLimits(rows, policyId);
  for (const LimitItem& limit : ReadLimits(element, doc::kTimeLimits, doc::kValue, nullptr)) {
    rows.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(rows.Field2, policyId);
    SetEncryptedIntField4(SetEncryptedIntField3(rows, limit.type), limit.first);
    InsertTimeLimit(rows);
  }
}

// Returns whether the rules were rewritten, which decides if other processes are told. No items at
// all clears the rules and returns true; items of which none is usable change nothing and return
// false; otherwise the usable ones replace the old set. `Accessor` and `devices` must name the
// same kind, since one picks the table and the other the group and its access words.
template <class Accessor>
bool PolicyImport::ImportPolicyRules(const XmlNode& element, int32_t policyId, bool devices) {
  const doc::Group& group = devices ? doc::kDevices : doc::kProcesses;
  const std::span<const doc::Word> words = devices ? std::span<const doc::Word>(doc::kDeviceAccess)
                                                   : std::span<const doc::Word>(doc::kProcessAccess);
  const std::vector<XmlNode> items = element.selectNodes(group.path);
  OLEDBCryptoRecordTable<Accessor> rows(&session_, &cipher_);
  if (items.empty()) {
    DeletePolicyRules(rows, policyId);
    return true;
  }
  struct Rule {
    CString name;
    int16_t access;
  };
  std::vector<Rule> rules;
  int position = 0;
  for (const XmlNode& item : items) {
    ++position;
    CString name = item.text();
    CString word;
    // An item without a name or without an access word is no rule.
    if (name.IsEmpty() || !item.getAttribute(doc::kAccess, word)) continue;
    const std::optional<int16_t> access = doc::ValueOf(words, word);
    if (!access) {
      Refuse(text::Format(u"%s %d has the access \"%s\", which is none of %s", group.path, position, word.str(),
                          WordList(words)));
    }
    // Cut before the device check, so that what is checked is the text that gets stored. The cut
    // falls on a character boundary and may leave fewer characters than the limit.
    if (name.GetLength() > kMaxRuleNameChars) name = name.LeftOnCharBoundary(kMaxRuleNameChars);
    // A device that is not on this machine now is no reason to refuse the document: the
    // device pass applies the rule once the device is there.
    if (devices) RequireDeviceRulePath(name, element_.str() + text::Format(u": %s %d: ", group.path, position));
    rules.push_back(Rule{std::move(name), *access});
  }
  // Items that all lack a name or an access word leave the rules as they are.
  if (rules.empty()) return false;
  // The delete waits until each item has been read and checked, so a refused item is found while
  // the old rules are still in place.
  DeletePolicyRules(rows, policyId);
  for (const Rule& rule : rules) InsertPolicyRule(rows, policyId, rule.name, rule.access);
  return true;
}

void PolicyImport::ImportPolicyProcesses(const XmlNode& element, int32_t policyId) {
  // Only ever set, not assigned the result, so a later policy without changes cannot clear what an
  // earlier one noted. The device flag below works the same way.
  if (ImportPolicyRules<CProcessesAccessor>(element, policyId, false)) processRulesChanged_ = true;
}

void PolicyImport::ImportPolicyDevices(const XmlNode& element, int32_t policyId) {
  if (ImportPolicyRules<CDevicesAccessor>(element, policyId, true)) deviceRulesChanged_ = true;
}

// Works in four stages: the catalogues and the shape of the document are settled, each policy is
// written inside one transaction, device access is updated and the transaction committed, and only
// then are other processes and the filter status brought up to date. A refusal in any policy
// undoes all of them, while a skipped policy is reported and the rest go on.
HRESULT CManager::ImportPolicyDocument(const XmlDocument& document, VARIANT_BOOL bUpdate) {
  return RunFaceMethod({kImportError, kImportError, kImportError}, OnFailure::kRollBack, [&]() -> HRESULT {
    PolicyImport import(*this, session_, cipher_, settings_.locality, newPolicyDefaults_);
    import.LoadCatalogues();
    const XmlNode root = document.documentElement();
    std::vector<XmlNode> elements;
    // GUID_NULL matches no policy: a policy without a usable "id" is never imported.
    GUID defaultPolicy = GUID_NULL;
    if (root.nodeName() == policy_document::kPolicies) {
      CString text;
      // A "policies" root must carry the default attribute. Its absence ends the call here, before
      // a transaction is open.
      if (!root.getAttribute(policy_document::kDefault, text)) return E_FAIL;
      defaultPolicy = policy_document::ParseGuidText(text);
      elements = root.selectNodes(policy_document::kPolicy);
    } else if (root.nodeName() == policy_document::kPolicy) {
      // A lone policy element leaves `defaultPolicy` null, so importing it never changes which
      // policy is the default.
      elements.push_back(root);
    } else {
      _com_issue_error(E_POINTER);  // no policy element to import
    }

    // Declared outside the try block because the handlers and the warning after the commit both
    // read what the pass recorded.
    DeviceAccessPass pass;
    session_.BeginTrans();
    int position = 0;
    ImportReport report;
    DWORD imported = 0, updated = 0;
    for (const XmlNode& element : elements) {
      // Counts from 1 and includes skipped elements, so the number in a message is the element's
      // place in the document.
      const ElementOutcome outcome = import.ImportPolicyElement(element, ++position, defaultPolicy, bUpdate);
      imported += outcome == ElementOutcome::kImported ? 1 : 0;
      updated += outcome == ElementOutcome::kUpdated ? 1 : 0;
      NoteSkipped(report, outcome, element, position);
    }
    report.Count(IMPORT_S_POLICIES_IMPORTED, imported, text::Format(u"policies imported: %u", imported));
    report.Count(IMPORT_S_POLICIES_UPDATED, updated, text::Format(u"policies overwritten: %u", updated));
    // The access lists follow the new device rules before the commit, so that a failure
    // leaves the old rules; what a pass changed before it failed is named in the entry.
    const auto noteDevices = [&](CString& text) {
      if (!pass.changed.empty()) text += u". Уже изменены устройства: " + DescribeDeviceEntries(pass.changed);
    };
    try {
      // Runs on the same session inside the open transaction, so it works from the rules just
      // written.
      if (import.deviceRulesChanged()) UpdateDeviceAccess(session_, cipher_, pass);
      session_.CommitTrans();
    } catch (QEB::OLEDB::ExceptionDB& e) {
      // Changes to devices are not part of the database transaction and a rollback does not take
      // them back, hence the list in the error text. The exception is caught by reference and
      // rethrown with a bare throw, so the added text travels with it.
      noteDevices(e.text);
      throw;
    } catch (QEB::ExceptionCrypto& e) {
      noteDevices(e.message);
      throw;
    }

    // Signalled after the commit, so a process that wakes up and reads the rules finds the new
    // ones.
    if (import.processRulesChanged()) SignalNamedEvent(kProcessRulesChangedEventName);
    if (import.deviceRulesChanged()) {
      SignalNamedEvent(kDeviceRulesChangedEventName);
      const CString notInForce = DescribeRulesNotInForce(pass);
      // Forced: a rule that is not in force matters whether or not logging is on.
      if (!notInForce.IsEmpty()) {
        eventLog_.Report(EventLogEntry(notInForce, EVENTLOG_WARNING_TYPE, true, GetCurrentUserSid()));
      }
    }
    // The filter status follows the schedule of a default policy that was replaced.
    const std::vector<int32_t>& overwritten = import.updatedPolicies();
    // Read after the commit, so a default that this import has just stored is the one compared
    // with the overwritten policies.
    const int32_t defaultId = ReadDefaultPolicyId();
    if (defaultId > 0 && settings_.filterStatus == Active &&
        std::find(overwritten.begin(), overwritten.end(), defaultId) != overwritten.end()) {
      ChangeStatusFilter(Active, kRecomputeStatus);
    }
    report.Leave();
    // Success even if elements were skipped; the skips and the counts are in the report.
    return S_OK;
  });
}

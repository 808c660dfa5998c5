// The column properties of the policy face: each reads or writes one column of the current
// policy's row, straight in the database, so that a value another object wrote is seen at
// once. Flags carry VARIANT_BOOL values in BOOLs.
#include <cstdint>

#include "database/policy_rows.h"
#include "manager/face_method.h"

namespace {

// The transactional columns put these two in the second of their three error entries. The columns
// that write alone use one prefix of their own in all three instead.
constexpr const char16_t* kReadCrypto = u"Криптографическая ошибка при чтении параметров политики: ";
constexpr const char16_t* kWriteCrypto = u"Криптографическая ошибка при записи параметров политики: ";

// A put stores 1 only for VARIANT_TRUE in the low 16 bits.
int32_t StoredFlag(BOOL value) { return (static_cast<uint32_t>(value) & 0xFFFFu) == 0xFFFFu ? 1 : 0; }

}  // namespace

// One of these describes a column to the two templates below, so that a column differs from the
// next just in this data and in the small lambda passed along. Each method keeps its own as a
// function-local static, built on the first call, so it must hold nothing that belongs to one
// call. A getter leaves putErrors empty, and a putter leaves getErrors empty.
struct CManager::PolicyColumn {
  // Only the getter runs this text. The putter requeries the whole row through CPolicyAccessor and
  // relies on column statuses to write one column.
  const char16_t* select;        // the one-column text, Requery'd with the policy id
  const char16_t* missingEntry;  // the getter's entry for a missing row; null: S_OK, out untouched
  // The putter reads and writes in a transaction, and a missing row is S_OK; otherwise E_FAIL.
  bool transactional;
  ErrorEntries getErrors;
  ErrorEntries putErrors;
};

// Accessor fixes the type of the single selected column, and read turns its encrypted text into
// the caller's value. The cached policy_.row supplies just the id. The value itself comes from the
// query, so a change made elsewhere shows without reloading the policy.
template <class Accessor, class Read>
HRESULT CManager::GetPolicyColumn(const PolicyColumn& column, Read&& read) {
  return RunFaceMethod(column.getErrors, OnFailure::kNothing, [&]() -> HRESULT {
    // This comes before policyId is used, because the query below means nothing without a current
    // policy. Whatever code the check gives, the caller sees E_FAIL.
    if (FAILED(RequirePolicyRow())) return E_FAIL;
    OLEDBCryptoRecordSet<Accessor> row(&session_, false, &cipher_);
    row.sql = column.select;
    // A false Requery has two meanings, a failed step or no such row, and StepError tells them
    // apart. Without that test a database error would pass for a missing policy, which some
    // columns answer with S_OK.
    if (!row.Requery(policy_.row.policyId)) {
      if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
      // The caller can't tell this S_OK from a real read, so a caller that cares must preset its
      // variable. For example, with 5 in it beforehand, 5 is still there afterwards.
      if (column.missingEntry == nullptr) return S_OK;
      ReportError(column.missingEntry);
      return E_FAIL;
    }
    // read gets a pointer to the stored text and not a copy, so it has to finish while row is in
    // scope.
    return read(row.value.value);
  });
}

// Read-modify-write of one column: the row is fetched by id, set fills its column, and
// UpdatePolicyRow stores it. The result says whether a row was there, except for transactional
// columns.
template <class Set>
HRESULT CManager::PutPolicyColumn(const PolicyColumn& column, Set&& set) {
  // Rolling back is asked for exactly when the body opens a transaction. A column that writes
  // alone has none of its own to undo.
  return RunFaceMethod(column.putErrors, column.transactional ? OnFailure::kRollBack : OnFailure::kNothing,
                       [&]() -> HRESULT {
                         if (FAILED(RequirePolicyRow())) return E_FAIL;
                         const int32_t id = policy_.row.policyId;
                         if (column.transactional) session_.BeginTrans();
                         OLEDBCryptoRecordTable<CPolicyAccessor> row(&session_, &cipher_);
                         const bool found = row.Requery(id);
                         if (found) {
                           // The order matters: Requery has just filled the row, so every column
                           // is first marked to be ignored, and set runs afterwards. Columns that
                           // set leaves alone keep this status and stay out of the update, so a
                           // value written meanwhile by another object isn't overwritten with an
                           // old one.
                           row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
                           set(row);
                           UpdatePolicyRow(row, id);
                         } else if (FAILED(row.StepError())) {
                           // Thrown with the transaction still open; the kRollBack passed above
                           // covers it.
                           throw QEB::OLEDB::ExceptionDB(row.StepError());
                         }
                         // This also runs when no row was found, since that path returns S_OK and
                         // must not leave the transaction open.
                         if (column.transactional) session_.CommitTrans();
                         // With no row, put_ViewHtmlInfo (transactional) gives S_OK and
                         // put_StealthMode (not transactional) gives E_FAIL. With a row, both give
                         // S_OK.
                         return found || column.transactional ? S_OK : E_FAIL;
                       });
}

// The getters and putters, one column each: its text, the getter's missing-row entry, whether
// the putter is transactional, and the entries of the two.
#define POLICY_COLUMN(field) u"SELECT " field u" FROM USysTable4 WHERE Field1=?"

HRESULT CManager::get_ViewHtmlInfo(BOOL* bEnable) {
  // The login state is asked first, so a caller who isn't logged in gets kNotLoggedIn even with a
  // null pointer. The test stands outside RunFaceMethod, and the other getters here repeat it.
  if (bEnable == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  // The adjacent literals join at compile time into SELECT Field10 FROM USysTable4 WHERE Field1=?,
  // and Requery binds the policy id to the question mark.
  static const PolicyColumn column{POLICY_COLUMN(u"Field10"), nullptr, true,
                                   {u"Ошибка при обращении к БД get_ViewHtmlInfo: ", kReadCrypto, u""}, {}};
  // Any nonzero stored number reads as kBoolResultTrue, so a stored 1 and a stored 2 look alike to
  // the caller.
  return GetPolicyColumn<CPolicyBOOLAccessor>(column, [&](const char* stored) {
    *bEnable = cipher_.DecryptValue<int32_t>(stored) != 0 ? kBoolResultTrue : 0;
    return S_OK;
  });
}

HRESULT CManager::put_ViewHtmlInfo(BOOL newVal) {
  static const PolicyColumn column{POLICY_COLUMN(u"Field10"), nullptr, true, {}, {nullptr, kWriteCrypto, u""}};
  // StoredFlag is strict about its input: -1 and 0xFFFF both have 0xFFFF in the low 16 bits and
  // store 1, while a plain TRUE, which is 1, stores 0.
  return PutPolicyColumn(column, [&](CPolicyAccessor& row) { SetPolicyViewHtmlInfo(row, StoredFlag(newVal)); });
}

HRESULT CManager::get_PostQuery(BOOL* allow) {
  if (allow == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  static const PolicyColumn column{POLICY_COLUMN(u"Field11"), nullptr, true,
                                   {u"Ошибка при обращении к БД get_PostQuery: ", kReadCrypto, u""}, {}};
  return GetPolicyColumn<CPolicyBOOLAccessor>(column, [&](const char* stored) {
    *allow = cipher_.DecryptValue<int32_t>(stored) != 0 ? kBoolResultTrue : 0;
    return S_OK;
  });
}

HRESULT CManager::put_PostQuery(BOOL newVal) {
  static const PolicyColumn column{POLICY_COLUMN(u"Field11"), nullptr, true, {}, {nullptr, kWriteCrypto, u""}};
  // This sets the database column. The copy in policy_.row.postQuery isn't assigned here, so code
  // that reads the cache sees the value from the last load.
  return PutPolicyColumn(column, [&](CPolicyAccessor& row) { SetPolicyPostQuery(row, StoredFlag(newVal)); });
}

// The flags whose getter reports a missing row and whose putter writes alone.
#define POLICY_FLAG(Name, field, missing, getPrefix, putPrefix, setter)                                         \
  HRESULT CManager::get_##Name(BOOL* value) {                                                                   \
    if (value == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;                                         \
    static const PolicyColumn column{POLICY_COLUMN(field), missing, false, {getPrefix, getPrefix, getPrefix}, {}}; \
    return GetPolicyColumn<CPolicyBOOLAccessor>(column, [&](const char* stored) {                               \
      *value = cipher_.DecryptValue<int32_t>(stored) != 0 ? kBoolResultTrue : 0;                                \
      return S_OK;                                                                                              \
    });                                                                                                         \
  }                                                                                                             \
  HRESULT CManager::put_##Name(BOOL newVal) {                                                                   \
    static const PolicyColumn column{POLICY_COLUMN(field), nullptr, false, {}, {putPrefix, putPrefix, putPrefix}}; \
    return PutPolicyColumn(column, [&](CPolicyAccessor& row) { setter(row, StoredFlag(newVal)); });             \
  }

// Each use makes a pair, here get_ProcessingURL and put_ProcessingURL, so the first argument must
// match the names declared in CManager. The prefix fills all three error entries, which gives
// every kind of failure the same opening text. With no row, the getter reports the third argument
// and both methods return E_FAIL.
POLICY_FLAG(ProcessingURL, u"Field12", u"Обработку урлов прочитать не возможно", u"Ошибка получения обработки урлов: ",
            u"Ошибка записи put_ProcessingURL: ", SetPolicyProcessingURL)
POLICY_FLAG(ContentFiltering, u"Field14", u"Фильтрацию контента прочитать не возможно",
            u"Ошибка получения фильтрации контента: ", u"Ошибка записи put_ContentFiltering: ",
            SetPolicyContentFiltering)
POLICY_FLAG(StealthMode, u"Field17", u"Режим невидимки прочитать не возможно", u"Ошибка получения режима невидимки: ",
            u"Ошибка записи режима невидимки: ", SetPolicyStealthMode)
POLICY_FLAG(SafeSearchRedirect, u"Field22", u"GetSafeSearchRedirect прочитать не возможно",
            u"Ошибка получения GetSafeSearchRedirect: ", u"Ошибка записи put_SafeSearchRedirect: ",
            SetPolicySafeSearchRedirect)
#undef POLICY_FLAG

HRESULT CManager::get_DynamicFiltration(LONG* value) {
  if (value == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  static constexpr const char16_t* kPrefix = u"Ошибка получения get_DynamicFiltration: ";
  static const PolicyColumn column{POLICY_COLUMN(u"Field13"), u"Динамическую фильтрацию прочитать не возможно", false,
                                   {kPrefix, kPrefix, kPrefix}, {}};
  // A number and not a flag: the decrypted value goes out as it is, without being reduced to true
  // or false.
  return GetPolicyColumn<CPolicyLongAccessor>(column, [&](const char* stored) {
    *value = cipher_.DecryptValue<int32_t>(stored);
    return S_OK;
  });
}

HRESULT CManager::put_DynamicFiltration(LONG newVal) {
  static constexpr const char16_t* kPrefix = u"Ошибка записи put_DynamicFiltration: ";
  static const PolicyColumn column{POLICY_COLUMN(u"Field13"), nullptr, false, {}, {kPrefix, kPrefix, kPrefix}};
  // newVal is passed on unchanged and with no range check, so whatever is put here is what the
  // getter later returns.
  return PutPolicyColumn(column, [&](CPolicyAccessor& row) { SetPolicyDynamicFiltration(row, newVal); });
}

// The texts: a new BSTR of the stored text; a null BSTR puts the empty text.
#define POLICY_TEXT(Name, field, missing, getPrefix, putPrefix, setter)                                          \
  HRESULT CManager::get_##Name(BSTR* text) {                                                                     \
    if (text == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;                                           \
    static const PolicyColumn column{POLICY_COLUMN(field), missing, false, {getPrefix, getPrefix, getPrefix}, {}}; \
    return GetPolicyColumn<CPolicyTextAccessor>(column, [&](const char* stored) {                                \
      const CString plain = cipher_.DecryptStr(stored);                                                          \
      BSTR copy = SysAllocStringLen(plain.GetString(), static_cast<UINT>(plain.GetLength()));                    \
      if (copy == nullptr) return E_OUTOFMEMORY;                                                                 \
      *text = copy;                                                                                              \
      return S_OK;                                                                                               \
    });                                                                                                          \
  }                                                                                                              \
  HRESULT CManager::put_##Name(BSTR newVal) {                                                                    \
    static const PolicyColumn column{POLICY_COLUMN(field), nullptr, false, {}, {putPrefix, putPrefix, putPrefix}}; \
    return PutPolicyColumn(column, [&](CPolicyAccessor& row) { setter(row, BstrText(newVal)); });                \
  }

// The getter copies by length, so a null character inside the text doesn't cut it short, and it
// sets the out pointer only after the allocation has succeeded. The caller owns the BSTR and frees
// it with SysFreeString. For this column a missing row gives S_OK with the pointer untouched, so
// it should be preset to null; UrlRedirect reports the missing row and fails.
POLICY_TEXT(TextOnBlockPage, u"Field15", nullptr, u"Ошибка получения текста заблокированной страницы: ",
            u"Ошибка при смене текста на заблокированной странце: ", SetPolicyTextOnBlockPage)
POLICY_TEXT(UrlRedirect, u"Field16", u"Адрес перенаправления прочитать не возможно",
            u"Ошибка получения адреса перенаправления: ", u"Ошибка записи адреса перенаправления: ",
            SetPolicyUrlRedirect)
#undef POLICY_TEXT

HRESULT CManager::get_StandbyMode(EnumStandbyMode* value) {
  if (value == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  static const PolicyColumn column{POLICY_COLUMN(u"Field20"), nullptr, true, {nullptr, kReadCrypto, u""}, {}};
  // The column holds a 16-bit number that is cast to the enum without a check, so a stored value
  // outside the enumerators reaches the caller as it is.
  return GetPolicyColumn<CPolicyShortAccessor>(column, [&](const char* stored) {
    *value = static_cast<EnumStandbyMode>(cipher_.DecryptValue<int16_t>(stored));
    return S_OK;
  });
}

HRESULT CManager::put_StandbyMode(EnumStandbyMode newVal) {
  static const PolicyColumn column{POLICY_COLUMN(u"Field20"), nullptr, true, {}, {nullptr, kWriteCrypto, u""}};
  return PutPolicyColumn(column, [&](CPolicyAccessor& row) {
    // Just the low 16 bits are kept, to match the int16_t the getter decrypts: 0x10002 is stored
    // as 2, and 0xFFFF as -1.
    SetPolicyStandbyMode(row, static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(newVal) & 0xFFFFu)));
  });
}

HRESULT CManager::get_StandbyTime(DATE* value) {
  if (value == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  static const PolicyColumn column{POLICY_COLUMN(u"Field21"), nullptr, true, {nullptr, kReadCrypto, u""}, {}};
  // A DATE is a double counting days from 30 December 1899, with the time of day as the fraction,
  // so 1.5 is noon on 31 December 1899. It must be decrypted with the same type it was stored
  // with.
  return GetPolicyColumn<CPolicyDateTimeAccessor>(column, [&](const char* stored) {
    *value = cipher_.DecryptValue<double>(stored);
    return S_OK;
  });
}

HRESULT CManager::put_StandbyTime(DATE newVal) {
  static const PolicyColumn column{POLICY_COLUMN(u"Field21"), nullptr, true, {}, {nullptr, kWriteCrypto, u""}};
  return PutPolicyColumn(column, [&](CPolicyAccessor& row) { SetPolicyStandbyTime(row, newVal); });
}

#undef POLICY_COLUMN

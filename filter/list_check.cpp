#include "filter/list_check.h"

#include <limits>
#include <optional>
#include <string>

#include "support/exceptions.h"
#include "support/oledb_ids.h"

namespace {

// The first row stored as the whole address in the policy (?1 its cipher text, ?2 the
// policy), in row order.
constexpr char kExactRow[] = "SELECT Field1,Field3 FROM USysTable17 WHERE Field2=?1 AND Field6=?2 ORDER BY Field1 LIMIT 1";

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

QEB::OLEDB::StatementLease Prepare(CSessionWrapper& session, const char* sql) {
  QEB::OLEDB::StatementLease statement;
  const HRESULT hr = session.session->Prepare(sql, IID_ICommand, &statement);
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  return statement;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
}

// The policy as it is bound: the value as the user's facts read it, or an id.
struct PolicyKey {
  const QEB::OLEDB::SqliteValue* value = nullptr;
  int32_t id = 0;
  void Bind(sqlite3_stmt* statement, int index) const {
    if (value != nullptr) {
      value->Bind(statement, index);
    } else {
      sqlite3_bind_int(statement, index, id);
    }
  }
};

// A row that equals the whole address: its id and its type as stored.
struct ExactRow {
  int64_t id;
  std::string type;
};

// The first row stored as the whole address, by its cipher text.
std::optional<ExactRow> StoredAs(const PolicyKey& policy, const CString& url, const ListCheckContext& context) {
  const std::string& encrypted = context.texts.Get(context.cipher, url);
  const QEB::OLEDB::StatementLease statement = Prepare(context.session, kExactRow);
  sqlite3_stmt* stmt = statement.get();
  sqlite3_bind_text(stmt, 1, encrypted.data(), static_cast<int>(encrypted.size()), SQLITE_STATIC);
  policy.Bind(stmt, 2);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw QEB::OLEDB::ExceptionDB(context.session.session->ReportError(rc, IID_ICommand));
  return ExactRow{sqlite3_column_int64(stmt, 0), ColumnText(stmt, 1)};
}

void NeedDatabase(const ListCheckContext& context) {
  if (context.needDatabase) context.needDatabase();
}

// The exact pass (the first row in row order that equals the whole address: stored as it,
// or in another form that reads as it), then the wildcard pass over both spellings.
ListMatch CheckEntries(const PolicyListEntries& entries, const PolicyKey& policy, const NormalAddress& address,
                       _CHECK_PARAMS& params, const ListCheckContext& context) {
  const CString& url = address.text;
  std::optional<ExactRow> exact;
  if (entries.MayBeStoredAs(url.str())) {
    NeedDatabase(context);
    exact = StoredAs(policy, url, context);
  }
  entries.ForEachInOtherForm(url.str(), [&](const PolicyListEntries::OtherForm& row) {
    if (!exact.has_value() || row.id < exact->id) exact = ExactRow{row.id, row.type};
  });
  if (exact.has_value()) {
    WriteOutcome(params, context.cipher.DecryptValue<int32_t>(exact->type.c_str()), false);
    return ListMatch::kExact;
  }
  const std::optional<CString> dotted = entries.wildcards() != 0 ? DottedIpv4Spelling(address) : std::nullopt;
  const std::optional<int32_t> type =
      entries.MatchWildcard(url.str(), dotted.has_value() ? std::optional(std::u16string_view(dotted->str()))
                                                          : std::nullopt);
  if (!type.has_value()) return ListMatch::kNone;
  WriteOutcome(params, *type, true);
  return ListMatch::kWildcard;
}

// The entries of a policy kept for the state, read now when none are.
std::shared_ptr<const PolicyListEntries> KeptEntries(int32_t policyId, const ListCheckContext& context) {
  std::shared_ptr<const PolicyListEntries> entries = context.lists.Find(context.database, policyId, context.current);
  if (entries != nullptr) return entries;
  NeedDatabase(context);
  return context.lists.For(context.database, policyId, context.made, context.current,
                           context.watch != nullptr ? context.watch->header : std::nullopt, context.session,
                           context.cipher);
}

}  // namespace

void PresetCheckParams(_CHECK_PARAMS& params) {
  params.bCheckSuccess = VARIANT_TRUE;
  params.bMonitoring = VARIANT_TRUE;
  params.bUrlIsProccess = VARIANT_TRUE;
  params.typeDomain = kUrlTypeNotFound;
}

std::shared_ptr<const PolicyListEntries> ListEntriesOfPolicy(const QEB::OLEDB::SqliteValue& policy,
                                                             const ListCheckContext& context) {
  if (policy.IsNull()) return nullptr;
  int64_t id = 0;
  if (policy.IsInteger(&id) && id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max()) {
    return KeptEntries(static_cast<int32_t>(id), context);
  }
  NeedDatabase(context);
  return ListEntriesStore::ReadOnce(policy, context.session, context.cipher);
}

ListMatch CheckListUrlByUser(const QEB::OLEDB::SqliteValue& policy, const NormalAddress& address,
                             _CHECK_PARAMS& params, const ListCheckContext& context) {
  // Without a policy no row is the user's.
  const std::shared_ptr<const PolicyListEntries> entries = ListEntriesOfPolicy(policy, context);
  return entries != nullptr ? CheckEntries(*entries, PolicyKey{&policy}, address, params, context) : ListMatch::kNone;
}

ListMatch CheckListUrlByPolicy(int32_t policyId, const NormalAddress& address, _CHECK_PARAMS& params,
                               const ListCheckContext& context) {
  return CheckEntries(*KeptEntries(policyId, context), PolicyKey{nullptr, policyId}, address, params, context);
}

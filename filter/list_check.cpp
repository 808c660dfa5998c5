#include "filter/list_check.h"

#include <limits>
#include <string>

#include "support/exceptions.h"
#include "support/oledb_ids.h"

namespace {

// The first exact row of the whole address in the policy (?1 its cipher text, ?2 the
// policy), and every row of the policy, in row order.
constexpr char kExactRow[] = "SELECT Field3 FROM USysTable17 WHERE Field2=?1 AND Field6=?2 ORDER BY Field1 LIMIT 1";
constexpr char kPolicyRows[] = "SELECT Field2,Field3 FROM USysTable17 WHERE Field6=?1 ORDER BY Field1";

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

// The exact pass: true when a row of the whole address answered.
bool CheckExact(const PolicyKey& policy, const CString& url, _CHECK_PARAMS& params, const ListCheckContext& context) {
  const std::string& encrypted = context.texts.Get(context.cipher, url);
  const QEB::OLEDB::StatementLease statement = Prepare(context.session, kExactRow);
  sqlite3_stmt* stmt = statement.get();
  sqlite3_bind_text(stmt, 1, encrypted.data(), static_cast<int>(encrypted.size()), SQLITE_STATIC);
  policy.Bind(stmt, 2);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) throw QEB::OLEDB::ExceptionDB(context.session.session->ReportError(rc, IID_ICommand));
  WriteOutcome(params, context.cipher.DecryptValue<int32_t>(ColumnText(stmt, 0).c_str()), false);
  return true;
}

// The wildcard pass over the rows themselves, for a policy that is not a plain id.
void CheckRows(const PolicyKey& policy, const CString& url, _CHECK_PARAMS& params, const ListCheckContext& context) {
  const QEB::OLEDB::StatementLease statement = Prepare(context.session, kPolicyRows);
  sqlite3_stmt* stmt = statement.get();
  policy.Bind(stmt, 1);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!ListPattern(context.cipher.DecryptStr(ColumnText(stmt, 0).c_str())).Matches(url.str())) continue;
    WriteOutcome(params, context.cipher.DecryptValue<int32_t>(ColumnText(stmt, 1).c_str()), true);
    return;
  }
  if (rc != SQLITE_DONE) throw QEB::OLEDB::ExceptionDB(context.session.session->ReportError(rc, IID_ICommand));
}

void NeedDatabase(const ListCheckContext& context) {
  if (context.needDatabase) context.needDatabase();
}

void CheckKeptEntries(int32_t policyId, const PolicyKey& policy, const CString& url, _CHECK_PARAMS& params,
                      const ListCheckContext& context) {
  std::shared_ptr<const PolicyListEntries> entries = context.lists.Find(context.database, policyId, context.current);
  if (entries == nullptr) {
    NeedDatabase(context);
    entries =
        context.lists.For(context.database, policyId, context.made, context.current,
                          context.watch != nullptr ? context.watch->header : std::nullopt, context.session,
                          context.cipher);
  }
  if (entries->MayEqualAnEntry(url.str())) {
    NeedDatabase(context);
    if (CheckExact(policy, url, params, context)) return;
  }
  if (const std::optional<int32_t> type = entries->MatchWildcard(url.str())) WriteOutcome(params, *type, true);
}

}  // namespace

void PresetCheckParams(_CHECK_PARAMS& params) {
  params.bCheckSuccess = VARIANT_TRUE;
  params.bMonitoring = VARIANT_TRUE;
  params.bUrlIsProccess = VARIANT_TRUE;
  params.typeDomain = kUrlTypeNotFound;
}

void CheckListUrlByUser(const QEB::OLEDB::SqliteValue& policy, const CString& url, _CHECK_PARAMS& params,
                        const ListCheckContext& context) {
  // Without a policy no row is the user's.
  if (policy.IsNull()) return;
  const PolicyKey key{&policy};
  int64_t id = 0;
  if (policy.IsInteger(&id) && id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max()) {
    CheckKeptEntries(static_cast<int32_t>(id), key, url, params, context);
    return;
  }
  NeedDatabase(context);
  if (!CheckExact(key, url, params, context)) CheckRows(key, url, params, context);
}

void CheckListUrlByPolicy(int32_t policyId, const CString& url, _CHECK_PARAMS& params, const ListCheckContext& context) {
  CheckKeptEntries(policyId, PolicyKey{nullptr, policyId}, url, params, context);
}

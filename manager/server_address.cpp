// The category-service server the product uses: the current row of the server list
// (USysTable14), which the settings row names (Field9), read and changed through IManager2.
//
// Server names compare without case. The list keeps its order in Field4; a change leaves
// every row a place of its own, the new address first.
#include <cstdint>
#include <vector>

#include "database/category_servers.h"
#include "database/settings_row.h"
#include "database/sql_values.h"
#include "manager/face_method.h"
#include "support/sql_helpers.h"

namespace {

constexpr const char16_t* kPutServer = u"Ошибка записи адреса сервера ГМБ: ";
constexpr const char16_t* kPutServerCrypto = u"Криптографическая ошибка при записи адреса сервера ГМБ: ";
constexpr const char16_t* kNoServerList = u"Отсутствует список адресов ГМБ";
constexpr const char16_t* kNoSettingsRowForServer = u"Отсутствует запись в таблице настройки";
constexpr INT kMaxPort = 65535;

bool SameServer(const CString& address, int32_t port, const CString& otherAddress, int32_t otherPort) {
  return port == otherPort && address.CompareNoCase(otherAddress) == 0;
}

// Adds a server row; its id.
int32_t InsertServer(CSessionWrapper& session, const CString& address, int32_t port, int32_t order) {
  QEB::OLEDB::OLEDBRecordTable<CServerGmbAccessor> row(&session);
  row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetGmbServerAddress(row, address);
  SetIntColumn(row.Field3, port);
  SetIntColumn(row.Field4, order);
  InsertGmbServer(row);
  return ReadLastIdentity(session);
}

// Gives the rows the places 1, 2, ... in the order of `ids`, writing only the places that
// change.
void Renumber(CSessionWrapper& session, const std::vector<CategoryServerRow>& before, const std::vector<int32_t>& ids) {
  QEB::OLEDB::OLEDBRecordTable<CServerGmbAccessor> rows(&session);
  for (size_t i = 0; i < ids.size(); ++i) {
    const int32_t place = static_cast<int32_t>(i + 1);
    bool same = false;
    for (const CategoryServerRow& r : before) same = same || (r.id == ids[i] && r.order == place);
    if (same) continue;
    CString sql;
    sql.Format(u"UPDATE USysTable14 SET Field4=%d WHERE Field1=%d", place, ids[i]);
    rows.Open(sql.GetString(), false);
  }
}

}  // namespace

HRESULT CManager::GetServerURL(BSTR* pIP, INT* pPort) {
  if (pIP == nullptr || pPort == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({}, OnFailure::kNothing, [&]() -> HRESULT {
    const HRESULT read = ReadGmbServerAddress();
    if (FAILED(read)) return read;
    const HRESULT copied = CopyText(settings_.serverAddress, pIP);
    if (SUCCEEDED(copied)) *pPort = settings_.serverPort;
    return copied;
  });
}

// A new address becomes the current server in the row of the current server, which moves to
// the front; the address that row held is kept in a row of its own at the place the row had.
// With the current row gone, the new address is added as the current server.
HRESULT CManager::PutServerURL(BSTR ip, INT port) {
  return RunFaceMethod({kPutServer, kPutServerCrypto, kPutServer}, OnFailure::kRollBack, [&]() -> HRESULT {
    CString address = BstrText(ip);
    // Cut as the list keeps it, so that the address finds its own row again.
    if (address.GetLength() > kMaxServerAddressChars) address = address.LeftOnCharBoundary(kMaxServerAddressChars);
    if (address.IsEmpty() || port < 0 || port > kMaxPort) return E_INVALIDARG;
    if (SameServer(address, port, settings_.serverAddress, settings_.serverPort)) return S_OK;
    session_.BeginTrans();
    const std::vector<CategoryServerRow> servers = ReadCategoryServers(session_);
    if (servers.empty()) {
      session_.RollbackTrans();
      ReportError(kNoServerList);
      return E_FAIL;
    }
    const CategoryServerRow* listed = nullptr;
    const CategoryServerRow* current = nullptr;
    for (const CategoryServerRow& r : servers) {
      if (listed == nullptr && SameServer(address, port, r.address, r.port)) listed = &r;
      if (r.id == settings_.serverId) current = &r;
    }
    int32_t currentId = settings_.serverId;
    CString currentAddress = address;
    if (listed != nullptr) {
      currentId = listed->id;
      currentAddress = listed->address;
    } else if (current != nullptr) {
      QEB::OLEDB::OLEDBRecordTable<CServerGmbAccessor> row(&session_);
      if (!row.Requery(current->id)) throw QEB::OLEDB::ExceptionDB(FAILED(row.StepError()) ? row.StepError() : E_FAIL);
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetGmbServerAddress(row, address);
      SetIntColumn(row.Field3, port);
      row.Update();
      const int32_t kept = InsertServer(session_, current->address, current->port, current->order);
      std::vector<int32_t> order{current->id};
      for (const CategoryServerRow& r : servers) order.push_back(r.id == current->id ? kept : r.id);
      Renumber(session_, servers, order);
    } else {
      currentId = InsertServer(session_, address, port, 1);
      std::vector<int32_t> order{currentId};
      for (const CategoryServerRow& r : servers) order.push_back(r.id);
      Renumber(session_, servers, order);
    }
    // Written also when it stays, so that a change never goes without the row that names it.
    const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
      SetIntColumn(row.Field9, currentId);
    });
    if (!stored) {
      session_.RollbackTrans();
      ReportError(kNoSettingsRowForServer);
      return E_FAIL;
    }
    session_.CommitTrans();
    settings_.serverId = currentId;
    settings_.serverAddress = currentAddress;
    settings_.serverPort = port;
    return S_OK;
  });
}

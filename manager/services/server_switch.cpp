// The switch to the next server of the category service: the server list (USysTable14) in its
// order, the current server named by the settings row (USysTable1.Field9). The switch
// neither probes the server nor tells the category client; other processes take the new
// choice when they next read the settings row.
#include <cstdint>
#include <vector>

#include "database/category_servers.h"
#include "database/settings_row.h"
#include "database/sql_values.h"
#include "manager/face_method.h"
#include "platform/com_error.h"
#include "support/string_helpers.h"

namespace {

constexpr const char16_t* kSwitched = u"Произошло переключение на другой адрес сервера ГМБ: ";
constexpr const char16_t* kSwitchFailed = u"Ошибка переключения адреса ГМБ: ";
constexpr const char16_t* kNoServerId = u"Ошибка чтения идентификатора адреса сервера ГМБ";
constexpr const char16_t* kNoServerList = u"Ошибка чтения адреса сервера ГМБ";
constexpr const char16_t* kNoSettingsRow = u"Отсутствует запись в таблице настройки";

struct ServerRow {
  int32_t id;
  CString address;
  int32_t port;
};

// The list in its order; rows of one place in the order they were added.
std::vector<ServerRow> ReadServers(CSessionWrapper& session) {
  QEB::OLEDB::OLEDBRecordSet<CServerGmbAccessor> rows(
      &session, u"SELECT Field1, Field2, Field3, Field4 FROM USysTable14 ORDER BY Field4, Field1");
  std::vector<ServerRow> servers;
  for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
    servers.push_back({rows.Field1.value, GetGmbServerAddress(rows), rows.Field3.value});
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  return servers;
}

// The server after `currentId`, the first after the last; the first too when `currentId` is
// no longer in the list, so that a removed server never stops the switching.
const ServerRow& NextServer(const std::vector<ServerRow>& servers, int32_t currentId) {
  for (size_t i = 0; i < servers.size(); ++i) {
    if (servers[i].id == currentId) return servers[(i + 1) % servers.size()];
  }
  return servers.front();
}

}  // namespace

HRESULT CManager::SelectNextGMB() { return SelectNextServer(); }

HRESULT CManager::SelectNextServer() {
  return RunFaceMethod({kSwitchFailed, kSwitchFailed, kSwitchFailed}, OnFailure::kRollBack, [&] {
    session_.BeginTrans();
    int32_t currentId = 0;
    {
      OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session_, &cipher_);
      if (!row.MoveFirst()) {
        if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
        ReportError(kNoServerId);
        _com_issue_error(E_FAIL);
      }
      currentId = row.Field9.value;
    }
    const std::vector<ServerRow> servers = ReadServers(session_);
    if (servers.empty()) {
      ReportError(kNoServerList);
      _com_issue_error(E_FAIL);
    }
    const ServerRow& next = NextServer(servers, currentId);
    const bool changed = next.id != currentId;
    if (changed) {
      OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor> row(&session_, &cipher_);
      row.OpenDefault();
      if (!row.MoveFirst()) {
        if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
        ReportError(kNoSettingsRow);
        _com_issue_error(E_FAIL);
      }
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetIntColumn(row.Field9, next.id);
      row.Update();
    }
    session_.CommitTrans();
    // The object names the server the database names, once that is committed.
    settings_.serverId = next.id;
    settings_.serverAddress = next.address;
    settings_.serverPort = next.port;
    if (changed) {
      const CString entry = kSwitched + next.address + u":" + IntToDecimalStr(next.port);
      eventLog_.Report(EventLogEntry(entry, kEventSuccess, false, GetCurrentUserSid()));
    }
    return S_OK;
  });
}

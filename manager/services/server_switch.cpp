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

// The server after `currentId`, the first after the last; the first too when `currentId` is
// no longer in the list, so that a removed server never stops the switching.
const CategoryServerRow& NextServer(const std::vector<CategoryServerRow>& servers, int32_t currentId) {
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
    const std::vector<CategoryServerRow> servers = ReadCategoryServers(session_);
    if (servers.empty()) {
      ReportError(kNoServerList);
      _com_issue_error(E_FAIL);
    }
    const CategoryServerRow& next = NextServer(servers, currentId);
    const bool changed = next.id != currentId;
    if (changed) {
      const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
        SetIntColumn(row.Field9, next.id);
      });
      if (!stored) {
        ReportError(kNoSettingsRow);
        _com_issue_error(E_FAIL);
      }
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

/*
 * Brings a Filter COM object up against the database and shuts it down again. FinalConstruct loads
 * the settings if needed, opens the data source, then leases a call context to read the settings
 * row, which drives event logging and the proxies for the category server choice. The lease must
 * follow the open, because the pool works over that data source.
 */
#include "filter/filter.h"

#include "database/decision_query.h"
#include "database/settings_row.h"
#include "support/com_method.h"
#include "support/settings.h"

// Bases are built before members, so PolicyInfoAnswers must not use pool_ or eventLog_ in its
// constructor.
CFilter::CFilter(const ObjectServices& services)
    : PolicyInfoAnswers(pool_, eventLog_, UnloadedPolicy()),
      services_(services),
      eventLog_(kSourceTarnwick),
      pool_(dataSource_, services.databaseSettings, services.decisionTexts, services.databaseChanges) {}

void* CFilter::InterfaceFor(REFIID riid) {
  // COM identity needs one IUnknown pointer per object, so IUnknown goes through the IFilter2
  // base.
  if (riid == IID_IUnknown || riid == IID_IFilter2) return static_cast<IFilter2*>(this);
  if (riid == IID_IPolicyInfo) return static_cast<IPolicyInfo*>(this);
  return nullptr;
}

HRESULT CFilter::FinalConstruct() {
  return RunComEdge([&] {
    services_.serviceStateEvents.Acquire();
    // Set only once Acquire has returned, so FinalRelease never gives back a hold that was not
    // taken.
    holdsServiceEvents_ = true;
    DatabaseSettingsStore& store = services_.databaseSettings;
    if (!store.Get().HasKeyMaterial()) store.Load();
    // Read again after the possible Load, which may have filled in the path.
    const DatabaseSettings settings = store.Get();
    const HRESULT opened = dataSource_.Open(settings.databasePath);
    if (FAILED(opened)) {
      // Forced: the switch that would register the writer lies in the database that failed.
      eventLog_.Report(EventLogEntry(u"Невозможно подключится к базе данных", kEventError, true, GetCurrentUserSid()));
      return opened;
    }
    return RunComMethod(eventLog_, u"Ошибка при подключении к БД: ", CString(), GetCurrentUserSid(), [&] {
      CallContextPool::Lease call = pool_.Acquire();
      CFieldCipher& cipher = call->cipher;
      OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&call->session, &cipher);
      const bool hasSettings = row.MoveFirst();
      if (hasSettings)
        SwitchEventLogs(eventLog_, services_.processEventLog, cipher.DecryptValue<int32_t>(row.Field4.value));
      InitCheckAllowForKnownUrlSql(services_.decisionTexts, cipher);
      // The setting is in kilobytes: 512 gives 524288 bytes.
      services_.checkCaches.verdicts.SetBudget(static_cast<size_t>(ReadSetting(settings::kVerdictCacheKilobytes)) * 1024);
      // Without a settings row there are no proxy values, and no server choice is started.
      if (hasSettings) {
        const CString httpsProxy = cipher.DecryptStr(row.Field21.value);
        const CString httpProxy = cipher.DecryptStr(row.Field19.value);
        // An empty port column means no proxy port: it reads as 0 instead of failing the object.
        const int32_t httpsPort = cipher.DecryptValueOrZero<int32_t>(row.Field22.value);
        const int32_t httpPort = cipher.DecryptValueOrZero<int32_t>(row.Field20.value);
        // The choice goes on beside the checks; the object waits for it only a little.
        services_.categoryClient.StartServerChoice(httpProxy, httpPort, httpsProxy, httpsPort,
                                                   ReadSetting(settings::kServerChoiceWait));
      }
      return S_OK;
    });
  });
}

void CFilter::FinalRelease() {
  services_.categoryClient.ReleaseProtocolObject(true);
  pool_.Clear();
  if (holdsServiceEvents_) services_.serviceStateEvents.Release();
  holdsServiceEvents_ = false;
}

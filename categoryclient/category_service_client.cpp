/*
 * Chooses a category server, by DNS, web service or master server, and sends host lookups to the
 * chosen one. A lookup reads the choice under the settings lock, asks the matching transport and
 * passes the outcome to Settle, which may ask for a new choice. Such requests go through a
 * counting gate to a chooser thread that runs Select; Select probes the servers without the
 * settings lock and publishes the result under it. While it probes, lookups return at once with
 * kChoosing. Stop ends the probes and joins the thread, and must come before the members go.
 */
#include "categoryclient/category_service_client.h"

#include <unistd.h>

#include <chrono>

#include "categoryclient/dns_client.h"
#include "categoryclient/soap_format.h"
#include "platform/class_factory.h"
#include "platform/registry.h"
#include "platform/wininet.h"
#include "support/database_settings.h"
#include "support/exceptions.h"
#include "support/product_key.h"
#include "support/settings.h"

namespace {

uint16_t DnsPortSetting() {
  // A value beyond 16 bits gives the default port instead of being cut down: 65589 would otherwise
  // turn into 53.
  const DWORD port = ReadSetting(settings::kCategoryDnsPort);
  return static_cast<uint16_t>(port <= 0xFFFF ? port : settings::kCategoryDnsPort.defaultValue);
}

ServerProbeSettings Proxies(const CString& proxyHost, DWORD proxyPort, const CString& secureProxyHost,
                            DWORD secureProxyPort) {
  ServerProbeSettings proxies;
  proxies.proxyHost = proxyHost;
  proxies.proxyPort = proxyPort;
  proxies.secureProxyHost = secureProxyHost;
  proxies.secureProxyPort = secureProxyPort;
  return proxies;
}

// Failures are not reported: the next selection writes the value again.
void WriteAddressDns(const CString& value) { WriteProductRegString(kAddressDnsValueName, value); }

}  // namespace

// Every byte after the family counts, so an address with only its family set is empty, while one
// with a host and port 0 is not.
bool IsEmptyAddress(const sockaddr_in& address) {
  static_assert(sizeof(sockaddr_in) == 16);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  for (size_t i = sizeof address.sin_family; i < sizeof address; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Starts on the default values; the stored ones are read at each selection. The master time-outs
// carry a pointer to stop_, which lets Stop reach an exchange in progress.
CCategoryServiceClient::CCategoryServiceClient(ServiceStateEvents& serviceState, CEventLogWriter& processLog)
    : serviceState_(serviceState),
      processLog_(processLog),
      m_dnsPort(static_cast<uint16_t>(settings::kCategoryDnsPort.defaultValue)),
      m_dnsQueryTimeout(settings::kDnsQueryTimeout.defaultValue),
      m_masterTimeouts{settings::kMasterConnectTimeout.defaultValue, settings::kMasterReceiveTimeout.defaultValue,
                       &stop_},
      m_readLockTimeout(settings::kCategoryReadLockTimeout.defaultValue),
      m_webServiceUsable(HttpStackMajorVersion() >= kMinimumWebServiceStackVersion) {}

// Stop joins the chooser thread first, so it can no longer touch the transport object, which is
// then freed without its lock. No lookup may be running by now.
CCategoryServiceClient::~CCategoryServiceClient() {
  Stop();
  ReleaseProtocolObject(false);
}

LookupOutcome CCategoryServiceClient::GetCategoriesForUrl(const CString& host, CategoryCodes& codes) {
  if (stop_.stopped()) return LookupOutcome::kStopped;
  CReadLockGuard settingsHold(m_settingsLock, m_settingsLock.LockRead(ReadLockTimeout()));
  if (!settingsHold.held()) return LookupOutcome::kLockTimedOut;
  if (m_selecting) return LookupOutcome::kChoosing;
  // Remembered because the settings hold may be given up before Settle runs, and a selection could
  // change m_state in between.
  const DWORD used = m_state;
  if (used == kServerDns) {
    return Settle(used,
                  LookupCategoriesByDns(processLog_, m_dnsAddress, m_dnsPort, DnsName(host), codes, m_dnsQueryTimeout,
                                        &stop_),
                  {});
  }
  // Any other way may end in a re-selection, which takes the proxies as stored now.
  const ServerProbeSettings stored = StoredProxies();
  // Stays so when no server is chosen, or when the remote one is the master server and its address
  // is empty.
  LookupOutcome outcome = LookupOutcome::kNoServer;
  try {
    if (used == kServerRemote && m_webServiceUsable) {
      // The web service needs only the copied proxies, so a selection need not wait for this call.
      // The master server call keeps the hold, because it reads the address and port from the
      // members.
      settingsHold.Release();
      outcome = AskWebService(host, codes, stored.proxyHost, stored.proxyPort);
    } else if (used == kServerRemote && !IsEmptyAddress(m_masterAddress)) {
      outcome = AskMasterServer(host, codes);
    }
  } catch (const QEB::ExceptionSocket&) {
    outcome = LookupOutcome::kTransportFailed;
  } catch (const QEB::ExceptionHttpConnection&) {
    outcome = LookupOutcome::kTransportFailed;  // the web-service client could not be made
  }
  settingsHold.Release();
  return Settle(used, outcome, stored);
}

// Last step of a lookup that was sent to a server or found none. Only a missing server or a broken
// remote transport asks for a new selection; a refusal shows that the server is there. An answer
// that came in before the stop is kept.
LookupOutcome CCategoryServiceClient::Settle(DWORD used, LookupOutcome outcome, const ServerProbeSettings& stored) {
  // A transport whose wait the stop ended did not fail: the module is going away.
  if (outcome != LookupOutcome::kAnswered && stop_.stopped()) outcome = LookupOutcome::kStopped;
  switch (outcome) {
    case LookupOutcome::kAnswered:
    case LookupOutcome::kRefused:
    case LookupOutcome::kLockTimedOut:
    case LookupOutcome::kChoosing:
    case LookupOutcome::kStopped:
      break;
    case LookupOutcome::kTransportFailed:
      // A DNS query has no transport object, and a silent DNS server is asked again.
      if (used == kServerDns) break;
      // Dropped so that the next lookup starts with a fresh transport object.
      ReleaseProtocolObject(true);
      Reselect(stored);
      break;
    case LookupOutcome::kNoServer:
      Reselect(stored);
      break;
  }
  return outcome;
}

namespace {

// The transport object `lock` guards, made from `arguments` on first use; the caller holds
// `lock` for reading. The upgrade lets another thread in first, so it looks again once
// writing.
template <typename T, typename... Arguments>
T& MadeOnFirstUse(CReadWriteLock& lock, std::unique_ptr<T>& object, const Arguments&... arguments) {
  if (object == nullptr) {
    CWriteLockGuard write(lock, lock.LockWrite());
    if (object == nullptr) object = std::make_unique<T>(arguments...);
  }
  // The reference is good only while the caller keeps its read lock, since ReleaseProtocolObject
  // frees the object under the write lock.
  return *object;
}

}  // namespace

LookupOutcome CCategoryServiceClient::AskWebService(const CString& host, CategoryCodes& codes, const CString& proxyHost,
                                                    DWORD proxyPort) {
  // Held until the call returns, so a release of the client waits for lookups still using it.
  CReadLockGuard read(m_soapLock, m_soapLock.LockRead());
  // The client runs one call at a time itself.
  return MadeOnFirstUse(m_soapLock, m_soapClient, &stop_).GetUrlCategories(host, codes, proxyHost, proxyPort);
}

LookupOutcome CCategoryServiceClient::AskMasterServer(const CString& host, CategoryCodes& codes) {
  CReadLockGuard read(m_msgLock, m_msgLock.LockRead());
  return SendMsgRequest(MadeOnFirstUse(m_msgLock, m_msgXPaths), m_masterAddress, m_masterPort, host, codes,
                        m_masterTimeouts);
}

// Lets through one call in kSelectionInterval, counted over all callers together, so that repeated
// failures do not each start a selection.
bool CCategoryServiceClient::PassesGate() {
  // The atomic increment wraps rather than overflows; so does the new value computed here.
  const auto n = static_cast<int32_t>(static_cast<uint32_t>(m_callCounter.fetch_add(1)) + 1u);
  if (n % kSelectionInterval != 0) return false;
  int32_t interval = kSelectionInterval;
  // Counting restarts only if the counter still stands at the interval. If another thread has
  // raised it meanwhile, it runs on, and the remainder test opens the gate again at twice the
  // interval.
  m_callCounter.compare_exchange_strong(interval, 0);
  return true;
}


// Selects on the caller's thread and returns only when the probes are done. False means either
// that the gate stayed shut or that no server was found.
bool CCategoryServiceClient::SelectCategoryServer(const CString& proxyHost, DWORD proxyPort,
                                                  const CString& secureProxyHost, DWORD secureProxyPort) {
  return PassesGate() && Select(Proxies(proxyHost, proxyPort, secureProxyHost, secureProxyPort));
}

// Has the chooser thread select and waits for it at most waitMs; the selection goes on after a
// time-out.
bool CCategoryServiceClient::StartServerChoice(const CString& proxyHost, DWORD proxyPort,
                                               const CString& secureProxyHost, DWORD secureProxyPort, DWORD waitMs) {
  if (!PassesGate()) return false;
  const uint64_t ticket = HandOver(Proxies(proxyHost, proxyPort, secureProxyHost, secureProxyPort));
  if (ticket == 0) return false;
  {
    std::unique_lock lock(chooserMutex_);
    // A later ticket also ends the wait, because the chooser merges requests that pile up while it
    // is busy.
    chooserDone_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return completed_ >= ticket || stopped_; });
  }
  CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(ReadLockTimeout()));
  // The answer comes from the settings, not from the wait: if the time ran out in mid-selection,
  // m_selecting is still set and the result is false.
  return read.held() && !m_selecting && m_state != kServerNone;
}

// Runs in three steps: take over the proxies and stored values under the write lock, probe without
// it, then publish under it again. The mutex keeps the chooser thread and a direct caller from
// selecting at the same time.
bool CCategoryServiceClient::Select(const ServerProbeSettings& proxies) {
  std::lock_guard one(selectionMutex_);
  ReleaseProtocolObject(true);
  // What the probes need, copied while the settings are held; the probes run without them.
  ServerProbeSettings probe;
  CString dnsServerName, masterServerName;
  DWORD masterPort = 0;
  uint16_t dnsPort = 0;
  tcp_connection::ConnectionTimeouts masterTimeouts;
  bool webServiceUsable = false;
  {
    CWriteLockGuard write(m_settingsLock, m_settingsLock.LockWrite());
    m_proxyHost = proxies.proxyHost;
    m_proxyPort = proxies.proxyPort;
    m_secureProxyHost = proxies.secureProxyHost;
    m_secureProxyPort = proxies.secureProxyPort;
    m_probe.proxyHost = proxies.proxyHost;
    m_probe.proxyPort = proxies.proxyPort;
    m_probe.secureProxyHost = proxies.secureProxyHost;
    m_probe.secureProxyPort = proxies.secureProxyPort;
    ReadServerValues();
    // The old choice is wiped in the same hold that sets m_selecting, so a lookup sees either the
    // old server or kChoosing, never an empty choice it would report as kNoServer.
    m_dnsAddress = sockaddr_in{};
    m_masterAddress = sockaddr_in{};
    m_state = kServerNone;
    m_dnsMode = kDnsModeNone;
    m_selecting = true;
    probe = m_probe;
    dnsServerName = m_dnsServerName;
    masterServerName = m_masterServerName;
    masterPort = m_masterPort;
    dnsPort = m_dnsPort;
    masterTimeouts = m_masterTimeouts;
    webServiceUsable = m_webServiceUsable;
  }

  DWORD state = kServerNone;
  sockaddr_in dnsAddress{}, masterAddress{};
  bool masterChosen = false;
  // Once stopped, each probe fails at once, without a word to its server.
  const DWORD dnsMode = ProbeCategoryDnsServer(&probe.address, dnsServerName, dnsPort, &stop_);
  // The order is the preference: DNS first, then the web service if still usable, then the master
  // server. The first that answers ends the search.
  if (dnsMode != kDnsModeNone) {
    dnsAddress = probe.address;
    state = kServerDns;
  } else if (webServiceUsable && CheckServer(probe.proxyHost, probe.proxyPort, &stop_)) {
    state = kServerRemote;
  } else {
    // Clears what the DNS probe may have left, since this address is published later even if the
    // master server is not found.
    probe.address = sockaddr_in{};
    if (ResolveHostAddress(masterServerName, &probe.address, &stop_) &&
        CheckMasterServer(probe.address, masterPort, masterTimeouts)) {
      masterAddress = probe.address;
      masterChosen = true;
      state = kServerRemote;
    }
  }

  // What stopped probes found says nothing of the servers: nothing is published, and the
  // other processes of the product keep the state they were told last.
  const bool stopped = stop_.stopped();
  {
    // State and addresses change in one hold, so no lookup pairs the new state with an old
    // address. The flag is cleared after a stop as well.
    CWriteLockGuard write(m_settingsLock, m_settingsLock.LockWrite());
    if (!stopped) {
      m_probe.address = probe.address;
      m_dnsMode = dnsMode;
      m_dnsAddress = dnsAddress;
      m_masterAddress = masterAddress;
      // For good: later selections never try the web service again.
      if (masterChosen) m_webServiceUsable = false;
      m_state = state;
    }
    m_selecting = false;
  }
  if (stopped) return false;
  const bool found = state != kServerNone;
  // Reported after the lock is given back, when lookups can already use the new choice.
  serviceState_.ReportSelection(found);
  return found;
}

// Queues a selection and returns its ticket, or 0 once stopped. There is one slot, and the newest
// proxies win: if tickets 4 and 5 arrive while 3 is being worked on, the chooser next runs once
// with the proxies of 5 and completes both.
uint64_t CCategoryServiceClient::HandOver(const ServerProbeSettings& proxies) {
  std::lock_guard lock(chooserMutex_);
  if (stopped_) return 0;
  if (chooser_ != nullptr && chooserProcess_ != getpid()) {
    // A forked child has no chooser thread: it starts one of its own.
    (void)chooser_.release();
    // Requests taken over from the parent count as done, since no thread here will serve them.
    completed_ = requested_;
    pending_ = false;
  }
  pendingProxies_ = proxies;
  pending_ = true;
  const uint64_t ticket = ++requested_;
  if (chooser_ == nullptr) {
    // The internet library sets itself up once, keeping state with the thread that does it:
    // the caller's thread, not the chooser, which ends before the process does.
    if (HINTERNET internet = InternetOpenW(soap::kUserAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)) {
      InternetCloseHandle(internet);
    }
    chooser_ = std::make_unique<std::thread>([this] { ChooserLoop(); });
    chooserProcess_ = getpid();
  }
  chooserWake_.notify_one();
  return ticket;
}

// Holds the mutex except during the selection, so new requests can be queued while servers are
// probed. A stop takes precedence over a pending request, which is then dropped.
void CCategoryServiceClient::ChooserLoop() {
  std::unique_lock lock(chooserMutex_);
  for (;;) {
    chooserWake_.wait(lock, [&] { return stopped_ || pending_; });
    if (stopped_) break;
    const ServerProbeSettings proxies = pendingProxies_;
    // Read in the same hold as the proxies, so completing this ticket covers just the requests
    // merged so far.
    const uint64_t ticket = requested_;
    pending_ = false;
    lock.unlock();
    {
      // A module that is choosing a server is not unloaded.
      com_module::ModuleLock busy;
      try {
        Select(proxies);
      } catch (...) {
        // A selection that fails leaves no server chosen; the next one tries again.
      }
    }
    lock.lock();
    // Reached after a failed selection too, so those waiting for the ticket are not left to their
    // time-out.
    completed_ = ticket;
    chooserDone_.notify_all();
  }
  // Nothing more will be chosen, so open requests are closed and CopySettings stops reporting
  // them.
  completed_ = requested_;
  chooserDone_.notify_all();
}

// The signal goes first, so running probes give up and the join is short. The thread object is
// moved out under the mutex but joined outside it, because the loop needs the mutex to finish. A
// second call finds no thread and does nothing more.
void CCategoryServiceClient::Stop() {
  stop_.Stop();
  std::unique_ptr<std::thread> chooser;
  {
    std::lock_guard lock(chooserMutex_);
    stopped_ = true;
    if (chooser_ != nullptr && chooserProcess_ != getpid()) (void)chooser_.release();
    chooser = std::move(chooser_);
  }
  chooserWake_.notify_all();
  if (chooser != nullptr && chooser->joinable()) chooser->join();
}

// The caller holds the settings lock for writing. An empty name falls back to its default, and
// only the DNS name is then written back to the registry.
void CCategoryServiceClient::ReadServerValues() {
  DWORD port = 0;
  m_masterPort = ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, kMasterGmbPortValueName, &port) ? port : 0;
  m_masterServerName = ReadProductRegString(kMasterGmbValueName);
  if (m_masterServerName.IsEmpty()) m_masterServerName = ReadSetting(settings::kDefaultMasterServer);
  m_dnsServerName = ReadProductRegString(kAddressDnsValueName);
  if (m_dnsServerName.IsEmpty()) {
    m_dnsServerName = ReadSetting(settings::kDefaultDnsServer);
    WriteAddressDns(m_dnsServerName);
  }
  m_dnsPort = DnsPortSetting();
  m_lookupSuffix = ReadSetting(settings::kLookupSuffix);
  m_dnsQueryTimeout = ReadSetting(settings::kDnsQueryTimeout);
  m_masterTimeouts = {ReadSetting(settings::kMasterConnectTimeout), ReadSetting(settings::kMasterReceiveTimeout),
                      &stop_};
  m_readLockTimeout = ReadSetting(settings::kCategoryReadLockTimeout);
}

// Frees the transport in use: the web-service client, or the master server's XPaths once the web
// service is ruled out. The flag is read once, so lock and object match even if a selection
// changes it meanwhile.
void CCategoryServiceClient::ReleaseProtocolObject(bool takeLock) {
  const bool webService = m_webServiceUsable.load();
  CReadWriteLock& lock = webService ? m_soapLock : m_msgLock;
  CWriteLockGuard write(lock, takeLock && lock.LockWrite());
  if (webService) {
    m_soapClient.reset();
  } else {
    m_msgXPaths.reset();
  }
}

// Returns false and leaves out untouched if the lock is not had in time.
bool CCategoryServiceClient::CopySettings(CategoryClientSettings& out, bool waitWithoutLimit) {
  CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(waitWithoutLimit ? INFINITE : ReadLockTimeout()));
  if (!read.held()) return false;
  out.dnsServerName = m_dnsServerName;
  out.masterServerName = m_masterServerName;
  out.masterPort = m_masterPort;
  out.dnsMode = m_dnsMode;
  out.state = m_state;
  out.dnsAddress = m_dnsAddress;
  out.masterAddress = m_masterAddress;
  out.proxies = StoredProxies();
  out.choosing = m_selecting;
  // Given back before the chooser's mutex is taken, so the two are not held together.
  read.Release();
  std::lock_guard lock(chooserMutex_);
  // A request that is queued but not yet begun counts as choosing too; m_selecting alone would
  // miss it.
  out.choosing = out.choosing || requested_ > completed_;
  return true;
}

// Before the first selection the name in memory may be empty; the registry and then the default
// stand in for it, without being written back.
DnsServerTarget CCategoryServiceClient::DnsProbeTarget() {
  {
    CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(INFINITE));
    if (!read.held()) return {};
    if (!m_dnsServerName.IsEmpty()) return {m_dnsServerName, m_dnsPort};
  }
  CString name = ReadProductRegString(kAddressDnsValueName);
  if (name.IsEmpty()) name = ReadSetting(settings::kDefaultDnsServer);
  return {name, DnsPortSetting()};
}

// Runs the query under the read lock, so the address cannot change beneath it. Without a DNS
// server it may start a selection but still returns false, and the caller has to ask again later.
bool CCategoryServiceClient::QueryDnsServer(const CString& name, const DnsServerQuery& query) {
  CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(ReadLockTimeout()));
  if (!read.held() || m_selecting) return false;
  if (!IsEmptyAddress(m_dnsAddress) && (m_dnsMode == kDnsModeBareName || m_dnsMode == kDnsModeWithSuffix)) {
    return query(m_dnsAddress, m_dnsPort, DnsName(name));
  }
  const ServerProbeSettings stored = StoredProxies();
  // Given back first, because the selection takes the same lock for writing.
  read.Release();
  // The update check is no URL check: it selects on its own thread, as it always did.
  SelectCategoryServer(stored.proxyHost, stored.proxyPort, stored.secureProxyHost, stored.secureProxyPort);
  return false;
}

// The suffix is joined on as stored, with no dot added. The caller holds the settings lock.
CString CCategoryServiceClient::DnsName(const CString& host) const {
  return m_dnsMode == kDnsModeWithSuffix ? host + m_lookupSuffix : host;
}

ServerProbeSettings CCategoryServiceClient::StoredProxies() const {
  return Proxies(m_proxyHost, m_proxyPort, m_secureProxyHost, m_secureProxyPort);
}

void CCategoryServiceClient::Reselect(const ServerProbeSettings& stored) {
  // The ticket is dropped: a lookup does not wait for the choice it has asked for.
  if (PassesGate()) HandOver(stored);
}

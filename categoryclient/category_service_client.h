// The process-wide client of the category service: it chooses how the service is reached
// (its DNS category server, its web service, or its master server, probed in that order)
// and asks the chosen one for the category codes of a host.
//
// Any number of threads may call it at once. Its settings (server names and addresses, the
// selected transport, the proxies) are guarded by a reader/writer lock: a selection holds
// it for writing while it reads the product key and probes the servers, and a lookup waits
// at most the CategoryReadLockTimeout setting for it, then gives up. The cached transport
// object (the web-service client, or the message-protocol constants once the master server
// was chosen) has a lock of its own; it is made on first use and dropped by every
// proceeding selection and by a transport failure. Lock order: the settings lock before the
// message-protocol lock; the web-service lock only with the settings lock released; a
// selection drops the transport object before it takes the settings lock.
//
// Selecting is expensive, so only the first call after construction and then every 30th
// call select anew; one atomic counter serves every caller, the re-selections of failed
// lookups included. Each selection reports its outcome through the service-state events it
// was given (categoryclient/service_state_events.h); DNS lookups write their entries through
// the process-wide writer it was given.
//
// The probes of a selection run without the settings lock: the selection takes it only to
// read the product key and reset the choice, and again to publish what it found. Meanwhile
// a lookup answers kChoosing at once, so no caller waits on servers that do not answer.
// A selection that a URL check or a Filter object's construction triggers (StartServerChoice,
// and the re-selections of failed lookups) runs on the client's chooser thread, beside the
// checks; the one thread of the module, started on the first such selection and ended by
// Stop. One selection runs at a time.
//
// Stop (the module's unload, or the process leaving) ends every wait of the client on the
// network at once through its stop signal: the probes of a selection under way, which then
// publishes nothing, and the lookups in flight on callers' threads; so nobody waits for
// servers that do not answer at the end either.
#pragma once

#include <netinet/in.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "categoryclient/category_codes.h"
#include "categoryclient/msg_protocol.h"
#include "categoryclient/service_state_events.h"
#include "categoryclient/soap_client.h"
#include "platform/cstring.h"
#include "platform/stop_signal.h"
#include "platform/win_types.h"
#include "support/event_log_writer.h"
#include "support/read_write_lock.h"

// The web service is tried only on an HTTP stack of this major version or later.
inline constexpr DWORD kMinimumWebServiceStackVersion = 7;
// Calls of SelectCategoryServer between two that select.
inline constexpr int32_t kSelectionInterval = 30;

// How names are asked at the DNS category server.
enum CategoryDnsMode : DWORD {
  kDnsModeNone = 0,        // the DNS server is not usable
  kDnsModeBareName = 1,    // the host name as it is
  kDnsModeWithSuffix = 2,  // the host name followed by the lookup suffix
};

// The selected transport.
enum CategoryServerState : DWORD {
  kServerNone = 0,
  kServerDns = 1,
  kServerRemote = 2,  // the web service, or the master server once the web service is given up
};

// A server address and the proxies handed to the server probes.
struct ServerProbeSettings {
  sockaddr_in address{};  // filled by the probe
  CString proxyHost;
  DWORD proxyPort = 0;
  CString secureProxyHost;  // carried; the probes do not use it
  DWORD secureProxyPort = 0;
};

// A copy of the client's settings for readers outside it.
struct CategoryClientSettings {
  CString dnsServerName;
  CString masterServerName;
  DWORD masterPort = 0;
  DWORD dnsMode = kDnsModeNone;
  DWORD state = kServerNone;
  sockaddr_in dnsAddress{};
  sockaddr_in masterAddress{};
  ServerProbeSettings proxies;  // the proxies as last handed to SelectCategoryServer
  bool choosing = false;        // a selection is asked for or running
};

// A DNS category server to probe: its host name and UDP port.
struct DnsServerTarget {
  CString name;
  uint16_t port = 0;
};

// An address is empty when the 14 bytes after its family field are all zero.
bool IsEmptyAddress(const sockaddr_in& address);

// A query of the selected DNS category server: its address, port and the name to ask.
using DnsServerQuery = std::function<bool(const sockaddr_in& server, uint16_t port, const CString& name)>;

class CCategoryServiceClient {
 public:
  // Nothing selected, no transport object; the web service is usable when the HTTP stack
  // is recent enough. Reads nothing from the product key. `serviceState` and `processLog`
  // outlive the client.
  CCategoryServiceClient(ServiceStateEvents& serviceState, CEventLogWriter& processLog);
  // Stops first.
  ~CCategoryServiceClient();
  CCategoryServiceClient(const CCategoryServiceClient&) = delete;
  CCategoryServiceClient& operator=(const CCategoryServiceClient&) = delete;

  // The codes of `host` from the selected transport, in the order it gave them, with
  // kAnswered (the list may be empty). What the other outcomes mean for the client is
  // decided in one place (Settle): without a usable selection (kNoServer), and after a
  // transport failure of the web service or the master server (kTransportFailed, which
  // also drops the transport object), it re-selects on the 30-call schedule with the stored
  // proxies, on the chooser thread; a silent DNS server, a refusal, a settings lock not had
  // in time, a selection under way (kChoosing) and a stopped client (kStopped, also for a
  // lookup that Stop ended) change nothing. Transport exceptions never leave it; _com_error
  // from making the message-protocol constants does.
  LookupOutcome GetCategoriesForUrl(const CString& host, CategoryCodes& codes);

  // On the first call and every 30th after it: drops the transport object, stores the
  // proxies, reads "MasterGMBPort", "MasterGMB" and "AddressDNS" (a missing "AddressDNS" is
  // written back with its default) and probes DNS, then the web service, then the master
  // server. True when one answered. Choosing the master server gives up the web service
  // for the life of the client. Any other call answers false and changes nothing; so does a
  // selection that Stop ends, which leaves no server chosen and the service-state events as
  // they were.
  bool SelectCategoryServer(const CString& proxyHost, DWORD proxyPort, const CString& secureProxyHost,
                            DWORD secureProxyPort);
  // The same call gate; a call that passes it hands the selection to the chooser thread
  // and waits for it at most `waitMs` milliseconds. True when a server is selected by then.
  bool StartServerChoice(const CString& proxyHost, DWORD proxyPort, const CString& secureProxyHost,
                         DWORD secureProxyPort, DWORD waitMs);
  // The module's unload: sets the stop signal, which ends the probes and lookups in flight
  // at once, and ends the chooser thread once its selection gave up. Later lookups answer
  // kStopped, later probes fail at once, and selections handed to the chooser are dropped.
  // For good: a stopped client is not started again.
  void Stop();
  // What ends the waits of the client's probes and lookups, for probes made beside it.
  const StopSignal& stopSignal() const { return stop_; }

  // Drops the transport object in use (the web-service client while the web service is
  // usable, else the message-protocol constants); with `takeLock`, under its write lock,
  // so that running requests end first (after Stop they end at once). Without the lock only
  // once no call runs any more.
  void ReleaseProtocolObject(bool takeLock);

  // Copies the settings; false when the lock is not had within the read time-out (or,
  // with `waitWithoutLimit`, only once it is had).
  bool CopySettings(CategoryClientSettings& out, bool waitWithoutLimit = false);

  // Runs `query` on the selected DNS server, with `name` as the server's mode asks for it,
  // while holding the settings for reading, and answers its result. Without a selected DNS
  // server it re-selects on the 30-call schedule with the stored proxies (on the caller's
  // thread) and answers false;
  // false too when the settings are not had within the read time-out or a selection is
  // under way.
  bool QueryDnsServer(const CString& name, const DnsServerQuery& query);

  // The DNS category server that a probe of the administration asks: the one of the last
  // selection, copied under the settings lock (waited for without limit); while no selection
  // has run, the one the product key names now ("AddressDNS", else the default), which is
  // not written back. Changes nothing. An empty name when the lock cannot be had.
  DnsServerTarget DnsProbeTarget();

  bool webServiceUsable() const { return m_webServiceUsable.load(); }

 private:
  DWORD ReadLockTimeout() const { return m_readLockTimeout.load(); }
  // The product key's server values and the client's settings (time-outs included, so that
  // lookups read nothing); under the write lock.
  void ReadServerValues();
  // `host` as the DNS server's mode asks for it; under the settings lock.
  CString DnsName(const CString& host) const;
  ServerProbeSettings StoredProxies() const;
  // The call gate: true for the first call and every 30th after it.
  bool PassesGate();
  // Steps 2 to 12 of a selection; one at a time.
  bool Select(const ServerProbeSettings& proxies);
  // Hands a selection to the chooser thread; its ticket, 0 when the thread is stopped.
  uint64_t HandOver(const ServerProbeSettings& proxies);
  void ChooserLoop();
  // The re-selection of a failed lookup: the gate, then the chooser thread, without waiting.
  void Reselect(const ServerProbeSettings& stored);
  LookupOutcome AskWebService(const CString& host, CategoryCodes& codes, const CString& proxyHost, DWORD proxyPort);
  // Under the settings read lock.
  LookupOutcome AskMasterServer(const CString& host, CategoryCodes& codes);
  // What the outcome of a lookup over the transport `used` means for the client; with the
  // settings lock released. Answers `outcome`.
  LookupOutcome Settle(DWORD used, LookupOutcome outcome, const ServerProbeSettings& stored);

  ServiceStateEvents& serviceState_;
  CEventLogWriter& processLog_;
  StopSignal stop_;

  // Guarded by m_settingsLock.
  CString m_dnsServerName;
  CString m_masterServerName;
  DWORD m_masterPort = 0;
  DWORD m_dnsMode = kDnsModeNone;
  DWORD m_state = kServerNone;
  sockaddr_in m_dnsAddress{};
  sockaddr_in m_masterAddress{};
  CString m_proxyHost;
  CString m_secureProxyHost;
  DWORD m_proxyPort = 0;
  DWORD m_secureProxyPort = 0;
  ServerProbeSettings m_probe;
  uint16_t m_dnsPort;
  CString m_lookupSuffix;
  DWORD m_dnsQueryTimeout;
  tcp_connection::ConnectionTimeouts m_masterTimeouts;
  CReadWriteLock m_settingsLock;

  std::atomic<int32_t> m_callCounter{-1};
  // Read before the settings lock is had, so refreshed by each selection as an atomic.
  std::atomic<DWORD> m_readLockTimeout;

  CReadWriteLock m_msgLock;
  std::unique_ptr<CMsgXPaths> m_msgXPaths;
  CReadWriteLock m_soapLock;
  std::unique_ptr<CSoapCategoryClient> m_soapClient;
  // Written under the settings write lock, read also outside it (to pick the transport
  // object to drop).
  std::atomic<bool> m_webServiceUsable;
  // Under the settings lock: a selection is probing, and the choice is not published yet.
  bool m_selecting = false;

  std::mutex selectionMutex_;  // one selection at a time
  // The chooser thread and what it is asked for.
  std::mutex chooserMutex_;
  std::condition_variable chooserWake_;
  std::condition_variable chooserDone_;
  std::unique_ptr<std::thread> chooser_;
  pid_t chooserProcess_ = 0;  // a forked child has no chooser thread of its own
  bool stopped_ = false;
  bool pending_ = false;
  ServerProbeSettings pendingProxies_;
  uint64_t requested_ = 0;
  uint64_t completed_ = 0;
};

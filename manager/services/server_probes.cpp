// The probes of the category service for the administration program: whether this machine
// reaches the DNS category server and the web service. They need no login and change
// nothing: each runs on a socket or an HTTP session of its own, beside the category
// client's selection and transport, and ends with the client's waits when it is stopped.
#include <netinet/in.h>

#include "categoryclient/dns_client.h"
#include "categoryclient/soap_client.h"
#include "manager/manager.h"
#include "support/com_method.h"

namespace {

constexpr const char16_t* kDnsUnreachable =
    u"DNS сервер НЕ доступен\nПроверьте порт 53 или подождите некоторое время, возможно сервер не отвечает сейчас.";
constexpr const char16_t* kWebServiceUnreachable =
    u"ГМБ сервер НЕ доступен\nПроверьте порт 8080 или подождите некоторое время, возможно сервер не отвечает сейчас.";

}  // namespace

HRESULT CManager::ProbeFailed(const char16_t* warning) {
  eventLog_.Report(EventLogEntry(warning, kEventWarning, false, GetCurrentUserSid()));
  return E_ABORT;
}

HRESULT CManager::CheckStandartDNSServer() {
  return RunComEdge([&] {
    const DnsServerTarget server = services_.categoryClient.DnsProbeTarget();
    // Which name answered, and where it was found, are of no interest here.
    sockaddr_in address{};
    if (!server.name.IsEmpty() &&
        ProbeCategoryDnsServer(&address, server.name, server.port, &services_.categoryClient.stopSignal()) != 0) {
      return S_OK;
    }
    return ProbeFailed(kDnsUnreachable);
  });
}

HRESULT CManager::CheckStandartGMBServer() {
  return RunComEdge([&] {
    if (CheckServer(settings_.httpProxyAddress, static_cast<DWORD>(settings_.httpProxyPort),
                    &services_.categoryClient.stopSignal())) {
      return S_OK;
    }
    return ProbeFailed(kWebServiceUnreachable);
  });
}

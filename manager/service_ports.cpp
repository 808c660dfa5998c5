// The service-port kind of the Manager: the read-only catalogue of named network ports, all
// of them or those a policy lists, each with its name and description in the settings
// language.
#include <cstdint>
#include <memory>
#include <optional>

#include "database/file_types.h"
#include "database/localized_strings.h"
#include "manager/face_method.h"

namespace {

constexpr const char16_t* kEnumeratePorts = u"Ошибка инициализации перечисления портов: ";
constexpr const char16_t* kNextPortCrypto = u"Криптографическая ошибка в IServicePorts::Next: ";
constexpr const char16_t* kResetPortsCrypto = u"Криптографическая ошибка в IServicePorts::Reset: ";

}  // namespace

// A port whose texts have no string in the settings language is listed with empty ones.
void CManager::LoadCurrentServicePort() {
  auto& row = servicePort_.cursor.row();
  servicePort_.portId = row.Field1.value;
  servicePort_.port = cipher_.DecryptValue<int32_t>(row.Field2.value);
  servicePort_.name = ReadStringText(row.Field3.value, session_, cipher_);
  servicePort_.description = ReadStringText(row.Field4.value, session_, cipher_);
}

std::unique_ptr<ListCursor<CServicePortsAccessor>> CManager::ServicePortsSet(std::optional<int32_t> policyId) {
  if (!policyId.has_value()) return std::make_unique<ListCursor<CServicePortsAccessor>>(&session_);
  return std::make_unique<ListCursor<CServicePortsAccessor>>(&session_, CServicePortsAccessor::kStoredQuery, *policyId);
}

HRESULT CManager::ManagerEnumerateServicePorts(IEnumServicePorts** ppEnumServicePorts) {
  return RunFaceMethod({kEnumeratePorts, kEnumeratePorts, kEnumeratePorts}, OnFailure::kNothing, [&] {
    return EnumerateItems(servicePort_.cursor, [this] { return ServicePortsSet(std::nullopt); },
                          static_cast<IEnumServicePorts*>(this), ppEnumServicePorts);
  });
}

HRESULT CManager::PolicyEnumerateServicePorts(IEnumServicePorts** out) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] {
    return EnumerateItems(servicePort_.cursor, [this] { return ServicePortsSet(policy_.row.policyId); },
                          static_cast<IEnumServicePorts*>(this), out);
  });
}

HRESULT CManager::ServicePortsNext(IServicePorts** out) {
  return RunFaceMethod({nullptr, kNextPortCrypto, u""}, OnFailure::kNothing, [&] {
    return NextItem(servicePort_.cursor, static_cast<IServicePorts*>(this), out,
                    [this](auto&) { LoadCurrentServicePort(); });
  });
}

// A closed cursor opens on every port; an open one, a policy's too, starts again.
HRESULT CManager::ServicePortsReset() {
  return RunFaceMethod({nullptr, kResetPortsCrypto, u""}, OnFailure::kNothing,
                       [&] { return ResetItems(servicePort_.cursor, [this] { return ServicePortsSet(std::nullopt); }); });
}

HRESULT CManager::ServicePortsSkip(ULONG celt) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return SkipItems(servicePort_.cursor, celt); });
}

HRESULT CManager::ServicePortGetId(LONG* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (out == nullptr) return E_POINTER;
  *out = servicePort_.portId;
  return S_OK;
}

HRESULT CManager::ServicePortGetName(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(servicePort_.name, out);
}

HRESULT CManager::get_port(INT* pVal) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (pVal == nullptr) return E_POINTER;
  *pVal = servicePort_.port;
  return S_OK;
}

HRESULT CManager::ServicePortGetDescription(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(servicePort_.description, out);
}

// Settings: values under the product key (HKLM\SOFTWARE\TOLM\OrvanexPro2, 64-bit view) that
// an administrator, the demo or a test may set, each with its default in this one header.
// A missing value, or one of the wrong size, reads as the default.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

struct DwordSetting {
  const char16_t* name;
  DWORD defaultValue;
};

struct TextSetting {
  const char16_t* name;
  const char16_t* defaultValue;
};

DWORD ReadSetting(const DwordSetting& setting);
CString ReadSetting(const TextSetting& setting);

namespace settings {

// Defaults of the settings, grouped by the subsystem that reads them.

// Category service client. Host names default to names that never resolve; an installation
// sets the real ones.
// Stand in for the "AddressDNS" and "MasterGMB" values while those are missing or empty.
inline constexpr TextSetting kDefaultDnsServer{u"DefaultAddressDNS", u"dns.category-service.invalid"};
inline constexpr TextSetting kDefaultMasterServer{u"DefaultMasterGMB", u"master.category-service.invalid"};
// The UDP port of the category DNS server: its probe, the lookups and the update query.
inline constexpr DwordSetting kCategoryDnsPort{u"CategoryDnsPort", 53};
inline constexpr TextSetting kLookupSuffix{u"LookupSuffix", u".category-service.invalid"};
// The A record the category DNS server answers "test-category" with (first octet 127).
inline constexpr TextSetting kProbeAnswerAddress{u"ProbeAnswerAddress", u"127.0.0.127"};
inline constexpr TextSetting kWebServiceHost{u"WebServiceHost", u"gmb.category-service.invalid"};
inline constexpr DwordSetting kWebServicePort{u"WebServicePort", 80};
// The host part of the web service's XML namespace, "http://<host>/GMB".
inline constexpr TextSetting kNamespaceHost{u"NamespaceHost", u"category-service.invalid"};
// Time-outs in milliseconds.
inline constexpr DwordSetting kDnsQueryTimeout{u"DnsQueryTimeout", 2000};
inline constexpr DwordSetting kMasterConnectTimeout{u"MasterConnectTimeout", 3000};
inline constexpr DwordSetting kMasterReceiveTimeout{u"MasterReceiveTimeout", 10000};
inline constexpr DwordSetting kWebServiceConnectTimeout{u"WebServiceConnectTimeout", 3000};
inline constexpr DwordSetting kWebServiceRequestTimeout{u"WebServiceRequestTimeout", 10000};
// How long a lookup or the update check waits for the category client's settings while a
// server selection holds them.
inline constexpr DwordSetting kCategoryReadLockTimeout{u"CategoryReadLockTimeout", 5000};
// How long the construction of a Filter object waits for the server choice it starts; the
// choice goes on beside the checks after that.
inline constexpr DwordSetting kServerChoiceWait{u"ServerChoiceWait", 500};

// URL check. The answers kept for the state of the database, in kilobytes (0 keeps none).
inline constexpr DwordSetting kVerdictCacheKilobytes{u"VerdictCacheKilobytes", 16384};

// Update check. The A records of the lookup name carry the newest version; the download
// link of the setup names the update host.
inline constexpr TextSetting kUpdateLookupName{u"UpdateLookupName", u"version.update.category-service.invalid"};
inline constexpr TextSetting kUpdateHost{u"UpdateHost", u"update.category-service.invalid"};

// Module login: the ids of the product's own modules (36-character GUID texts, compared
// exactly). An installation sets its own. The INIT id is accepted only when the database's
// module list holds it too; it is also the installer code that the database initialisation
// requires, so one value serves both.
inline constexpr TextSetting kFilterModuleId{u"FilterModuleId", u"3A7E91C2-5B04-4f6a-9E17-C61F0B7E4A93"};
inline constexpr TextSetting kServiceGmbThreadModuleId{u"ServiceGmbThreadModuleId",
                                                       u"8C2D5F17-E6A9-4b03-B7F4-2E9A61B3C47A"};
inline constexpr TextSetting kTrayModuleId{u"TrayModuleId", u"B41F0A6E-93C7-4d2e-8A5B-7F3C29E1D046"};
inline constexpr TextSetting kGuiModuleId{u"GuiModuleId", u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12"};
inline constexpr TextSetting kInitModuleId{u"InitModuleId", u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D35"};
inline constexpr const TextSetting& kInstallerCode = kInitModuleId;

// The local group whose members (with root, the LocalSystem account) are the machine's
// administrators, as the Administrators group (S-1-5-32-544) is on Windows.
inline constexpr TextSetting kAdministratorsGroup{u"AdministratorsGroup", u"sudo"};

}  // namespace settings

// The category service's SOAP 1.1 web service, as the client and the local category
// service both speak it: POSTs to "/main.svc", operations in the namespace
// "http://<namespace host>/GMB", the action of each being the namespace, "/WebGMB/" and the
// operation's name. Replies name their envelope "s:Envelope" and their body "s:Body", and
// the operation's elements without a prefix.
#pragma once

namespace soap {

inline constexpr const char16_t* kPath = u"/main.svc";
inline constexpr const char16_t* kUserAgent = u"OrvanexRequest";
inline constexpr const char16_t* kNamespacePath = u"/GMB";
inline constexpr const char16_t* kActionPath = u"/WebGMB/";

inline constexpr const char16_t* kEnvelopeNamespace = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char16_t* kSchemaInstanceNamespace = u"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char16_t* kSchemaNamespace = u"http://www.w3.org/2001/XMLSchema";

inline constexpr const char16_t* kCheckServer = u"CheckServer";
inline constexpr const char16_t* kGetUrlCategories = u"GetUrlCategories";
// The one child of GetUrlCategories: the address asked for.
inline constexpr const char16_t* kUrlElement = u"URL";

// GetUpdates asks for the newest setup: clientType and clientVersion, in this order.
inline constexpr const char16_t* kGetUpdates = u"GetUpdates";
inline constexpr const char16_t* kClientTypeElement = u"clientType";
inline constexpr const char16_t* kClientVersionElement = u"clientVersion";
// The children of an UpdateInfo element of the reply.
inline constexpr const char16_t* kUpdateTypeElement = u"Type";
inline constexpr const char16_t* kUpdateCriticalElement = u"Critical";
inline constexpr const char16_t* kUpdateVersionElement = u"Version";
inline constexpr const char16_t* kUpdateFileLinkElement = u"FileLink";

inline constexpr const char16_t* kCheckServerResultPath = u"/s:Envelope/s:Body/CheckServerResponse/CheckServerResult";
inline constexpr const char16_t* kCategoryPath = u"/s:Envelope/s:Body/GetUrlCategoriesResponse/categories/Category/Id";
inline constexpr const char16_t* kUrlCategoriesResultPath =
    u"/s:Envelope/s:Body/GetUrlCategoriesResponse/GetUrlCategoriesResult";
inline constexpr const char16_t* kGetUpdatesResultPath = u"/s:Envelope/s:Body/GetUpdatesResponse/GetUpdatesResult";
inline constexpr const char16_t* kUpdateInfoPath = u"/s:Envelope/s:Body/GetUpdatesResponse/updates/UpdateInfo";

}  // namespace soap

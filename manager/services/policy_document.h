// The policy exchange document as both sides see it: the names of its elements and
// attributes, and the forms its values take. The export writes these forms and the import
// reads them back, so that a policy exported and imported again is the policy it was.
//
// A "policy" element carries the policy's attributes, a "standby" child and its groups
// ("categories/category", "ports/port", "extentions/extention" (the format's spelling),
// "worktimes/time", "lists/blackurls/url", "lists/whiteurls/url", "processes/process",
// "devices/device"); the import also reads "trafficlimit/limit" and "timelimit/limit", which
// the export never writes. A "policies" element holds "policy" elements and names the
// default one in "default".
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "database/windows_restrictions.h"
#include "platform/cstring.h"
#include "platform/guid.h"
#include "platform/ole_date.h"
#include "platform/xml_document.h"

namespace policy_document {

inline constexpr const char16_t* kPolicies = u"policies";
inline constexpr const char16_t* kDefault = u"default";
inline constexpr const char16_t* kPolicy = u"policy";

// The attributes of "policy", in the order the export writes them.
inline constexpr const char16_t* kId = u"id";
inline constexpr const char16_t* kIdBase = u"idBase";
inline constexpr const char16_t* kName = u"name_ru";
inline constexpr const char16_t* kDescription = u"description_ru";
inline constexpr const char16_t* kStandard = u"standard";
inline constexpr const char16_t* kCookies = u"cookies";
inline constexpr const char16_t* kBanners = u"banners";
inline constexpr const char16_t* kViewHtml = u"viewhtml";
inline constexpr const char16_t* kPostQuery = u"postquery";
inline constexpr const char16_t* kSafeSearch = u"safesearch";
inline constexpr const char16_t* kKnown = u"known";
inline constexpr const char16_t* kUnknown = u"unknown";
inline constexpr const char16_t* kIndefinites = u"indefinites";
inline constexpr const char16_t* kDynamic = u"dynamic";
inline constexpr const char16_t* kContent = u"content";
inline constexpr const char16_t* kProcessing = u"processing";
inline constexpr const char16_t* kStealth = u"stealth";
inline constexpr const char16_t* kBlockText = u"blocktext";
inline constexpr const char16_t* kRedirect = u"redirect";
// The six Windows restriction switches, by RestrictionSwitch.
inline constexpr const char16_t* kRestrictionNames[kRestrictionSwitchCount] = {
    u"blocktskman", u"blockregedt", u"blockctrlpan", u"blockrunprog", u"blocksearch", u"blocknet"};

inline constexpr const char16_t* kStandby = u"standby";
inline constexpr const char16_t* kMode = u"mode";
inline constexpr const char16_t* kTime = u"time";

// A group and its items: the element names, and the path the import selects the items by.
struct Group {
  const char16_t* group;
  const char16_t* item;
  const char16_t* path;
};
inline constexpr Group kCategories{u"categories", u"category", u"categories/category"};
inline constexpr Group kPorts{u"ports", u"port", u"ports/port"};
inline constexpr Group kExtensions{u"extentions", u"extention", u"extentions/extention"};
inline constexpr Group kWorkTimes{u"worktimes", u"time", u"worktimes/time"};
inline constexpr Group kProcesses{u"processes", u"process", u"processes/process"};
inline constexpr Group kDevices{u"devices", u"device", u"devices/device"};
inline constexpr Group kTrafficLimits{u"trafficlimit", u"limit", u"trafficlimit/limit"};
inline constexpr Group kTimeLimits{u"timelimit", u"limit", u"timelimit/limit"};
inline constexpr const char16_t* kLists = u"lists";
inline constexpr Group kBlackUrls{u"blackurls", u"url", u"lists/blackurls/url"};
inline constexpr Group kWhiteUrls{u"whiteurls", u"url", u"lists/whiteurls/url"};

inline constexpr const char16_t* kCategoryCode = u"guid";  // the category's code, a number
inline constexpr const char16_t* kPortNumber = u"num";
inline constexpr const char16_t* kExtensionName = u"name";
inline constexpr const char16_t* kDay = u"day";
inline constexpr const char16_t* kFrom = u"from";
inline constexpr const char16_t* kTo = u"to";
inline constexpr const char16_t* kAccess = u"access";
inline constexpr const char16_t* kLimitType = u"type";
inline constexpr const char16_t* kValueIn = u"valuein";
inline constexpr const char16_t* kValueOut = u"valueout";
inline constexpr const char16_t* kValue = u"value";

// The words of the enumerations: the value 0 has the first word.
struct Word {
  int16_t value;
  const char16_t* word;
};
inline constexpr Word kStandbyModes[] = {{0, u"online"}, {1, u"standby"}, {2, u"shutdown"}};
inline constexpr Word kProcessAccess[] = {{0, u"allow"}, {1, u"allblock"}, {2, u"networkblock"}};
inline constexpr Word kDeviceAccess[] = {{0, u"allow"}, {1, u"allblock"}, {2, u"onlyoneblock"}};

// The word of a value; the word of 0 for a value that has none.
const char16_t* WordOf(std::span<const Word> words, int32_t value);
// The value of a word, compared whole without regard to case, so that "AllBlock" is what
// the administrator meant and not the word of 0; none for any other text.
std::optional<int16_t> ValueOf(std::span<const Word> words, const CString& word);

// A flag: "true" for any value but 0, "false" for 0.
const char16_t* FlagText(int32_t value);
// "true" gives 1 and "false" 0, in any case; any other text, blanks or a digit included,
// gives `otherwise`.
int32_t ParseXmlBool(const CString& text, int32_t otherwise);

// The registry form of the GUID, upper case with braces.
CString GuidText(const GUID& guid);
// The registry form with braces, in either case; GUID_NULL for any other text.
GUID ParseGuidText(const CString& text);

// A number as the import reads it: leading blanks, a sign and the digits up to the first
// other character; no digits read as 0.
int32_t ParseInteger(const CString& text);

// The time of day of a DATE as "HH:MM:SS" (24-hour clock, to the nearest second); "Invalid
// DateTime" for a value that is no date.
CString TimeOfDayText(DATE value);
// A time of day written "H:MM" or "H:MM:SS" (one or two digits each, 0 to 23 hours, blanks
// around it allowed, an "AM" or "PM" after it read as a 12-hour clock) as the DATE of that
// time on day 0, between 0 and 1; any other text gives 0.0.
DATE ParseTimeOfDay(const CString& text);

// The value of the element's attribute; the empty text for an attribute it lacks.
CString AttributeText(const XmlNode& element, const char16_t* name);

}  // namespace policy_document

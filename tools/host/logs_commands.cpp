// What the filter service logged, read back through the Logs object: the URL log, the terms
// log and the daily traffic, one JSON line per entry and a closing line with the count; and
// an unblock request sent as the filter service sends it.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/logs_interfaces.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"

namespace {

// The widest range a DATE holds: 0100-01-01 to 9999-12-31 23:59:59.
constexpr DATE kFirstDate = -657434.0;
// The whole part of a DATE counts days and the fraction is the time of day, so 86399/86400 added
// to 2958465 is that day at 23:59:59.
constexpr DATE kLastDate = 2958465.0 + 86399.0 / 86400.0;

// What a logs command asks for. An option that was not given stays empty, and First and Last then
// fall back to the limits of DATE, so the code that reads a range needs no case for a missing
// bound.
struct LogsQuery {
  std::string kind;
  std::optional<DATE> from, to;
  std::optional<std::u16string> user;

  DATE First() const { return from.value_or(kFirstDate); }
  DATE Last() const { return to.value_or(kLastDate); }
  // One bound is enough to choose a ranged read: with --from alone the range ends at kLastDate.
  bool HasRange() const { return from.has_value() || to.has_value(); }
  // Both ends are inclusive, so an entry logged exactly at --from or --to is taken.
  bool Takes(DATE when) const { return when >= First() && when <= Last(); }
};

// SysStringLen gives 0 for a null BSTR, so a row without a name matches only a query with no user
// or an empty one. The comparison is exact, case included.
bool SameUser(const LogsQuery& query, BSTR name) {
  return !query.user.has_value() ||
         std::u16string_view(name != nullptr ? name : u"", SysStringLen(name)) == *query.user;
}

// The callers pass the number of rows they printed, not the number read, so a filtered log reports
// its matches.
int Done(size_t rows) {
  JsonLine().Hresult(S_OK).Number("rows", static_cast<int64_t>(rows)).Print();
  return 0;
}

// Asks for the count, then has an array of that size filled. The library applies the range, but
// the user is compared here, as neither URL read takes a name.
int PrintUrls(ILogs2* logs, const LogsQuery& query) {
  INT size = 0;
  HRESULT hr =
      query.HasRange() ? logs->get_SizeLogUrlsByDate(query.First(), query.Last(), &size) : logs->get_SizeLogUrls(&size);
  if (FAILED(hr)) return LibraryFailure("logs", hr, "counting the URL log");
  // At least one element, since data() of an empty vector may be null and an empty log still goes
  // through the read call.
  std::vector<LOG_URL> rows(size > 0 ? size : 1);
  // The read gets the address of n, and the loop below follows the count found there afterwards,
  // not size.
  INT n = size;
  hr = query.HasRange() ? logs->GetLogUrlsByDate(query.First(), query.Last(), &n, rows.data())
                        : logs->GetLogUrls(&n, rows.data());
  if (FAILED(hr)) return LibraryFailure("logs", hr, "reading the URL log");
  size_t printed = 0;
  for (INT i = 0; i < n; ++i) {
    const LOG_URL& r = rows[i];
    if (SameUser(query, r.m_username)) {
      std::string categories;
      // The count in the row is also held to kLogUrlCategorySlots. Categories 3 and 7 become
      // "3,7", which the brackets in the format make a JSON array.
      for (INT c = 0; c < r.m_nCategories && c < kLogUrlCategorySlots; ++c) {
        if (c > 0) categories += ',';
        categories += std::to_string(r.m_categories[c]);
      }
      // The strings made for the arguments live until the whole printf statement ends, so their
      // c_str() pointers hold for the call.
      std::printf(
          "{\"time\":%s,\"user\":%s,\"domain\":%s,\"page\":%s,\"params\":%s,\"process\":%s,\"allow\":%s,\"search\":%s,"
          "\"traffic\":%d,\"scheme\":%d,\"categories\":[%s]}\n",
          JsonString(DateText(r.m_datetime)).c_str(), Json(r.m_username).c_str(), Json(r.m_domain).c_str(),
          Json(r.m_page).c_str(), Json(r.m_params).c_str(), Json(r.m_process).c_str(),
          r.m_allowAct != 0 ? "true" : "false", r.m_search != 0 ? "true" : "false", r.m_traffic,
          static_cast<int>(r.m_scheme), categories.c_str());
      ++printed;
    }
    // The strings of a row are the caller's to free, also for a row that the filter left out, so
    // this stands outside the if.
    for (BSTR s : {r.m_username, r.m_domain, r.m_page, r.m_params, r.m_process}) SysFreeString(s);
  }
  return Done(printed);
}

// The terms log has no range or user read of its own: the whole log is read and filtered.
int PrintTerms(ILogs2* logs, const LogsQuery& query) {
  INT size = 0;
  HRESULT hr = logs->get_SizeLogTerms(&size);
  if (FAILED(hr)) return LibraryFailure("logs", hr, "counting the terms log");
  std::vector<_LOG_TERM> rows(size > 0 ? size : 1);
  INT n = size;
  hr = logs->GetLogTerms(&n, rows.data());
  if (FAILED(hr)) return LibraryFailure("logs", hr, "reading the terms log");
  size_t printed = 0;
  for (INT i = 0; i < n; ++i) {
    const _LOG_TERM& r = rows[i];
    // Without bounds Takes compares with the limits of DATE, so no separate case is needed here.
    if (query.Takes(r.m_datetime) && SameUser(query, r.m_username)) {
      std::printf("{\"time\":%s,\"user\":%s,\"term\":%s,\"hitsUrl\":%d,\"hitsParams\":%d,\"hitsBody\":%d}\n",
                  JsonString(DateText(r.m_datetime)).c_str(), Json(r.m_username).c_str(), Json(r.m_term).c_str(),
                  r.m_nHitUrl, r.m_nHitParams, r.m_nHitBody);
      ++printed;
    }
    // m_page is not printed, but it comes with the row and is freed with the rest.
    for (BSTR s : {r.m_username, r.m_term, r.m_page}) SysFreeString(s);
  }
  return Done(printed);
}

int PrintTraffic(ILogTraffic* traffic, const LogsQuery& query) {
  // Declared outside the choice below because both the count and the read may need it; without
  // --user it goes unused.
  CComBSTR user(query.user.value_or(u""));
  INT size = 0;
  // The count and the read must use the same user and range, as the first sizes the array for the
  // second. Unlike in PrintUrls, both dates are passed even when neither was given.
  HRESULT hr = query.user.has_value() ? traffic->get_SizeTrafficUserByDate(user, query.First(), query.Last(), &size)
                                      : traffic->get_SizeTrafficByDate(query.First(), query.Last(), &size);
  if (FAILED(hr)) return LibraryFailure("logs", hr, "counting the traffic");
  std::vector<LOG_TRAFFIC> days(size > 0 ? size : 1);
  INT n = size;
  hr = query.user.has_value() ? traffic->GetTrafficUserByDate(user, query.First(), query.Last(), &n, days.data())
                              : traffic->GetTrafficByDate(query.First(), query.Last(), &n, days.data());
  if (FAILED(hr)) return LibraryFailure("logs", hr, "reading the traffic");
  for (INT i = 0; i < n; ++i) {
    const LOG_TRAFFIC& d = days[i];
    // An entry stands for a day, so the text is cut to ten characters, the length of YYYY-MM-DD.
    std::printf("{\"day\":%s,\"user\":%s,\"in\":%u,\"out\":%u}\n",
                JsonString(DateText(d.m_datetime).substr(0, 10)).c_str(), Json(d.m_username).c_str(), d.m_volumeIN,
                d.m_volumeOUT);
    SysFreeString(d.m_username);
  }
  // A negative n would become a huge number as size_t, so it is reported as 0.
  return Done(static_cast<size_t>(n > 0 ? n : 0));
}

// logs urls|terms|traffic [--from DATE] [--to DATE] [--user NAME]; false with the message.
bool ParseLogsQuery(const std::vector<std::string>& args, LogsQuery* query, std::string* error) {
  static constexpr OptionSpec kOptions[] = {{"--from", "DATE"}, {"--to", "DATE"}, {"--user", "NAME"}};
  Arguments parsed;
  if (!parsed.Parse(args, kOptions, error) || !parsed.RequirePositional(1, 1, "urls, terms or traffic", error)) {
    return false;
  }
  query->kind = parsed.positional()[0];
  if (query->kind != "urls" && query->kind != "terms" && query->kind != "traffic") {
    *error = "'" + query->kind + "' is not urls, terms or traffic";
    return false;
  }
  for (const char* option : {"--from", "--to"}) {
    const std::string* value = parsed.Value(option);
    if (value == nullptr) continue;
    // Character 2 is the first after the dashes, 'f' or 't'. The reference lets one loop fill
    // either bound, and ParseDate is told by its second argument whether it reads --to.
    std::optional<DATE>& date = option[2] == 'f' ? query->from : query->to;
    date = ParseDate(*value, option[2] == 't');
    // An empty result here means text that is not a date; an option that was not given has already
    // left through continue.
    if (!date) {
      *error = std::string(option) + " is a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]), not '" + *value + "'";
      return false;
    }
  }
  if (const std::string* user = parsed.Value("--user")) {
    std::u16string name;
    if (!TextArgument("--user", *user, &name, error)) return false;
    query->user = std::move(name);
  }
  return true;
}

// The arguments are checked before an object is created. Traffic has an interface of its own on
// the Logs object, while the URL and terms logs share ILogs2.
int Logs(const LoadedModule& module, const std::vector<std::string>& args) {
  LogsQuery query;
  std::string error;
  if (!ParseLogsQuery(args, &query, &error)) return ArgumentFailure("logs", error);
  if (query.kind == "traffic") {
    ILogTraffic* traffic = nullptr;
    const HRESULT hr = module.CreateInstance(CLSID_Logs, IID_ILogTraffic, reinterpret_cast<void**>(&traffic));
    if (FAILED(hr)) return OpeningFailure("logs", hr, "creating the Logs object");
    const int result = PrintTraffic(traffic, query);
    // The result is kept first, so that the one Release covers each way out of PrintTraffic.
    traffic->Release();
    return result;
  }
  ILogs2* logs = nullptr;
  const HRESULT hr = module.CreateInstance(CLSID_Logs, IID_ILogs2, reinterpret_cast<void**>(&logs));
  if (FAILED(hr)) return OpeningFailure("logs", hr, "creating the Logs object");
  // ParseLogsQuery lets three kinds through and traffic has returned above, so what is not urls is
  // terms.
  const int result = query.kind == "urls" ? PrintUrls(logs, query) : PrintTerms(logs, query);
  logs->Release();
  return result;
}

// unblock DOMAIN: the request a user makes from the block page.
int Unblock(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string domain;
  // The checks run from left to right and stop at the first failure, so positional()[0] is read
  // only once an argument is known to be there, and error holds the message of the step that
  // failed.
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(1, 1, "DOMAIN", &error) ||
      !TextArgument("the domain", parsed.positional()[0], &domain, &error)) {
    return ArgumentFailure("unblock", error);
  }
  IFilter* filter = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Logs, IID_IFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return OpeningFailure("unblock", hr, "creating the Logs object");
  CComBSTR text(domain), url(u"");
  hr = filter->EnableURL(text, url, VARIANT_FALSE);
  // Released before hr is examined, so success and failure share it.
  filter->Release();
  if (FAILED(hr)) return LibraryFailure("unblock", hr, "EnableURL");
  JsonLine().Hresult(hr).Print();
  return 0;
}

// The lambdas dereference module without a check. That relies on Needs::kModule, for which main
// loads the library first; with the other needs it passes null.
const HostCommand kCommands[] = {
    {"logs",
     "  logs urls|terms|traffic [--from DATE] [--to DATE] [--user NAME]\n"
     "                             what was logged (DATE: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local time)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Logs(*module, args); }},
    {"unblock", "  unblock DOMAIN             ask the administrator to unblock an address\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Unblock(*module, args); }},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const HostCommand> LogsCommands() { return kCommands; }

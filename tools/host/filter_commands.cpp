// The Filter object's faces besides the URL check, each tried by hand with one JSON line: a
// user's policy information, work time and traffic limit, every user's process and device
// rules, the application of the device rules, and the nearest standby of today.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"

namespace {

// The capacity the host gives the lists whose size has no count method (the ports).
constexpr INT kListCapacity = 4096;

struct AccessWord {
  const char* word;
  ProcessesAccess access;
};
// These rows serve three places: the words that AccessArgument accepts, the words that AccessName
// gives back, and the members of "processes" in PolicyLists. A new row changes all three.
constexpr AccessWord kProcessAccess[] = {{"allow", allow}, {"block", AllBlock}, {"network", NetworkBlock}};

// An access without a word comes back in decimal, so one that was given to the command as a number
// is still shown.
std::string AccessName(int32_t access) {
  for (const AccessWord& w : kProcessAccess) {
    if (w.access == access) return w.word;
  }
  return std::to_string(access);
}

std::string JsonText(const std::u16string& text) { return JsonString(text::ToUtf8Lossy(text)); }

std::string JsonGuid(const GUID& id) { return JsonText(GuidToRegistryString(id)); }

// An array of JSON values, each made by `one`.
template <typename Item, typename One>
std::string JsonArray(const std::vector<Item>& items, One&& one) {
  // The comma goes in front of each value but the first: 80 and 443 become [80,443], and an empty
  // vector gives [].
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + one(items[i]);
  return out + "]";
}

// Parses exactly `count` positional arguments, named `expected` in the message, and no option.
bool Positional(const std::vector<std::string>& args, size_t count, const char* expected, Arguments* parsed,
                std::string* error) {
  return parsed->Parse(args, {}, error) && parsed->RequirePositional(count, count, expected, error);
}

// Runs `use(filter)` on a new Filter object and answers its exit code; a Filter object
// that cannot be made is answered as the failure of `command`.
template <typename Use>
int WithFilter(const LoadedModule& module, const char* command, Use&& use) {
  // The reference belongs to this function: `use` may call the filter but must neither release it
  // nor keep it, as it is released as soon as `use` returns.
  IFilter2* filter = nullptr;
  const HRESULT hr = module.CreateInstance(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return OpeningFailure(command, hr, "creating the Filter object");
  const int result = use(filter);
  filter->Release();
  return result;
}

// A list of strings read by `read(count, buffer)`; the strings are freed.
template <typename Read>
HRESULT ReadStrings(INT capacity, Read&& read, std::vector<std::u16string>* out) {
  // At least one slot is made, so data() points to real storage even for a capacity of 0, while
  // `read` is still told 0. The slots start null, which lets the freeing loop below pass over
  // those that were not filled.
  std::vector<BSTR> buffer(static_cast<size_t>(std::max(capacity, 1)), nullptr);
  INT n = capacity;
  const HRESULT hr = read(&n, buffer.data());
  // `n` goes in as the capacity and comes back as the number of strings. They are copied before
  // they are freed.
  for (INT i = 0; SUCCEEDED(hr) && i < n; ++i) out->push_back(BstrText(buffer[i]).str());
  // The whole buffer is walked, also after a failure, so strings that were written before it are
  // freed as well; SysFreeString accepts null.
  for (BSTR s : buffer) SysFreeString(s);
  return hr;
}

// The lists of a policy face, in one JSON member each; the first failure's HRESULT and what
// failed otherwise.
HRESULT PolicyLists(IPolicyInfo* info, JsonLine& line, const char** failed) {
  // Notes the name of the failed call and passes the HRESULT on, so one return statement does
  // both. On success `failed` stays as the caller set it.
  const auto fail = [&](const char* what, HRESULT hr) {
    *failed = what;
    return hr;
  };
  std::vector<INT> ports(kListCapacity);
  INT n = kListCapacity;
  // `n` carries the capacity in and the number of ports out; the resize below then cuts off the
  // unused rest, which would otherwise show as ports of 0.
  if (HRESULT hr = info->GetPorts(&n, ports.data()); FAILED(hr)) return fail("GetPorts", hr);
  ports.resize(static_cast<size_t>(n));
  line.Raw("ports", JsonArray(ports, [](INT p) { return std::to_string(p); }));

  // Terms and extensions are read the same way, a count and then the list, so the two methods are
  // kept as member pointers and one loop serves both. A failure of either call is reported under
  // the list's name in `what`.
  struct Texts {
    const char* name;
    const char* what;
    HRESULT (IPolicyInfo::*count)(INT*);
    HRESULT (IPolicyInfo::*list)(INT*, BSTR*);
  };
  for (const Texts& t : {Texts{"terms", "GetTerms", &IPolicyInfo::GetCountTerms, &IPolicyInfo::GetTerms},
                         Texts{"extensions", "GetExtensions", &IPolicyInfo::GetCountExtensions,
                               &IPolicyInfo::GetExtensions}}) {
    INT count = 0;
    std::vector<std::u16string> texts;
    HRESULT hr = (info->*t.count)(&count);
    if (SUCCEEDED(hr)) hr = ReadStrings(count, [&](INT* c, BSTR* b) { return (info->*t.list)(c, b); }, &texts);
    if (FAILED(hr)) return fail(t.what, hr);
    line.Raw(t.name, JsonArray(texts, JsonText));
  }

  INT count = 0;
  if (HRESULT hr = info->GetCountFileTypes(&count); FAILED(hr)) return fail("GetCountFileTypes", hr);
  // One element at least, for the same reason as in ReadStrings; the resize after the call removes
  // it again when the policy has no file types.
  std::vector<_FILE_TYPE> types(static_cast<size_t>(std::max(count, 1)));
  if (HRESULT hr = info->GetFileTypes(&count, types.data()); FAILED(hr)) return fail("GetFileTypes", hr);
  types.resize(static_cast<size_t>(count));
  line.Raw("fileTypes", JsonArray(types, [](const _FILE_TYPE& t) {
             return "{\"contentType\":" + std::to_string(t.m_contentType) +
                    ",\"block\":" + std::to_string(t.m_blockUnknown) + "}";
           }));

  // The object is built by hand, as its members come from a loop. A size above 1 means that a
  // member already follows the brace and a comma is due, as in
  // {"allow":["a"],"block":[],"network":[]}.
  std::string processes = "{";
  for (const AccessWord& w : kProcessAccess) {
    std::vector<std::u16string> names;
    // `count` is used anew for each access, so the file types must be finished with it before this
    // loop.
    HRESULT hr = info->GetCountProcesses(w.access, &count);
    if (SUCCEEDED(hr)) {
      hr = ReadStrings(count, [&](INT* c, BSTR* b) { return info->GetProcesses(w.access, c, b); }, &names);
    }
    if (FAILED(hr)) return fail("GetProcesses", hr);
    processes += std::string(processes.size() > 1 ? "," : "") + "\"" + w.word + "\":" + JsonArray(names, JsonText);
  }
  line.Raw("processes", processes + "}");
  return S_OK;
}

// policy-info SID: every answer of the policy face get_PolicyInfo hands out for the user.
int PolicyInfo(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string sid;
  if (!Positional(args, 1, "SID", &parsed, &error) || !SidArgument(parsed.positional()[0], &sid, &error)) {
    return ArgumentFailure("policy-info", error);
  }
  // The answer is gathered in `line` and printed only at the very end, so a failure on the way
  // gives just the failure's line and no half-filled answer.
  return WithFilter(module, "policy-info", [&](IFilter2* filter) {
    CComBSTR usid(sid);
    IPolicyInfo* info = nullptr;
    HRESULT hr = filter->get_PolicyInfo(usid, &info);
    if (FAILED(hr)) return LibraryFailure("policy-info", hr, "get_PolicyInfo");
    JsonLine line;
    line.Hresult(hr);
    GUID id{};
    info->get_GUID(&id);
    line.Raw("guid", JsonGuid(id));
    info->get_GUIDBase(&id);
    line.Raw("baseGuid", JsonGuid(id));
    // The flags share one signature, so a member pointer beside the JSON name is enough; a further
    // flag of that type needs only another row below.
    struct Flag {
      const char* name;
      HRESULT (IPolicyInfo::*get)(VARIANT_BOOL*);
    };
    for (const Flag& f : {Flag{"viewBanner", &IPolicyInfo::get_ViewBanner},
                          Flag{"allowCookies", &IPolicyInfo::get_AllowCookies},
                          Flag{"viewHtmlInfo", &IPolicyInfo::get_ViewHtmlInfo},
                          Flag{"postQuery", &IPolicyInfo::get_PostQuery},
                          Flag{"processingUrl", &IPolicyInfo::get_ProcessingURL},
                          Flag{"contentFiltering", &IPolicyInfo::get_ContentFiltering},
                          Flag{"stealthMode", &IPolicyInfo::get_StealthMode},
                          Flag{"safeSearchRedirect", &IPolicyInfo::get_SafeSearchRedirect}}) {
      // `value` starts afresh at VARIANT_FALSE in each turn, so no flag can take over the answer
      // of the one before it.
      VARIANT_BOOL value = VARIANT_FALSE;
      (info->*f.get)(&value);
      line.Bool(f.name, value == VARIANT_TRUE);
    }
    LONG dynamic = 0;
    info->get_DynamicFiltration(&dynamic);
    line.Number("dynamicFiltration", dynamic);
    for (const auto& [name, get] : {std::pair{"textOnBlockPage", &IPolicyInfo::get_TextOnBlockPage},
                                    std::pair{"urlRedirect", &IPolicyInfo::get_UrlRedirect}}) {
      // A text that cannot be read becomes null in the answer and does not fail the command, since
      // `hr` is set anew by PolicyLists below. The string is turned into JSON before it is freed,
      // and freeing the initial null does nothing.
      BSTR text = nullptr;
      hr = (info->*get)(&text);
      line.Raw(name, SUCCEEDED(hr) ? Json(text) : "null");
      SysFreeString(text);
    }
    INT countPorts = 0;
    info->get_CountPorts(&countPorts);
    line.Number("countPorts", countPorts);
    const char* failed = nullptr;
    hr = PolicyLists(info, line, &failed);
    // Released before `hr` is looked at, so both ways out are covered. `failed` points to a string
    // literal and stays valid after the release.
    info->Release();
    if (FAILED(hr)) return LibraryFailure("policy-info", hr, failed);
    line.Print();
    return 0;
  });
}

// work-time SID: whether the local time is inside a work time of the user's policy.
int WorkTime(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string sid;
  if (!Positional(args, 1, "SID", &parsed, &error) || !SidArgument(parsed.positional()[0], &sid, &error)) {
    return ArgumentFailure("work-time", error);
  }
  return WithFilter(module, "work-time", [&](IFilter2* filter) {
    CComBSTR usid(sid);
    VARIANT_BOOL inside = VARIANT_FALSE;
    const HRESULT hr = filter->CheckWorkTimes(usid, &inside);
    if (FAILED(hr)) return LibraryFailure("work-time", hr, "CheckWorkTimes");
    // VARIANT_TRUE is -1, not 1, so the value is compared with the constant to get a C++ bool.
    JsonLine().Hresult(hr).Bool("inWorkTime", inside == VARIANT_TRUE).Print();
    return 0;
  });
}

// traffic-limit NAME: an account name or the user text the traffic rows keep.
int TrafficLimit(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string name;
  if (!Positional(args, 1, "NAME", &parsed, &error) ||
      !TextArgument("the name", parsed.positional()[0], &name, &error)) {
    return ArgumentFailure("traffic-limit", error);
  }
  return WithFilter(module, "traffic-limit", [&](IFilter2* filter) {
    CComBSTR user(name);
    _CHECK_TRAFFIC result{};
    const HRESULT hr = filter->CheckTrafficLimit(user, &result);
    if (FAILED(hr)) return LibraryFailure("traffic-limit", hr, "CheckTrafficLimit");
    JsonLine line;
    line.Hresult(hr).Bool("allow", result.bAllow == VARIANT_TRUE).Number("reason", result.reason);
    // The three reasons in a row pick the period by their distance from 15: 16 gives index 1,
    // "week". For other reasons "limit" is left out and the number alone is answered, which also
    // keeps the index within the array.
    if (result.reason >= 15 && result.reason <= 17) {
      const char* periods[] = {"day", "week", "month"};
      line.Text("limit", periods[result.reason - 15]);
    }
    line.Print();
    return 0;
  });
}

// The words are tried first, then a number, so an access without a word can still be asked for.
// The range given to NumberArgument makes the number fit 32 bits before the cast. `out` is left
// alone on failure.
bool AccessArgument(const std::string& text, ProcessesAccess* out, std::string* error) {
  for (const AccessWord& w : kProcessAccess) {
    if (text == w.word) {
      *out = w.access;
      return true;
    }
  }
  int64_t number = 0;
  if (!NumberArgument("ACCESS (allow, block, network or a number)", text, INT32_MIN, INT32_MAX, &number, error)) {
    return false;
  }
  *out = static_cast<ProcessesAccess>(number);
  return true;
}

}  // namespace

// processes SID|all ACCESS: the process rules of that access of one user's policy, or of
// every user, as the all-users face lists them, and the number of users.
int FilterProcesses(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string sid;
  ProcessesAccess access = allow;
  // The order matters: the positional words may be read only after their count is checked. For
  // "all" the SID is not parsed and `sid` stays empty, which is the mark for every user in the
  // rest of the function.
  if (!Positional(args, 2, "SID (or all) and ACCESS", &parsed, &error) ||
      (parsed.positional()[0] != "all" && !SidArgument(parsed.positional()[0], &sid, &error)) ||
      !AccessArgument(parsed.positional()[1], &access, &error)) {
    return ArgumentFailure("processes", error);
  }
  return WithFilter(module, "processes", [&](IFilter2* filter) {
    INT pairs = 0, users = 0;
    HRESULT hr = filter->GetCountAllProcesses(access, &pairs, &users);
    if (FAILED(hr)) return LibraryFailure("processes", hr, "GetCountAllProcesses");
    std::vector<PROCESS> rows(static_cast<size_t>(std::max(pairs, 1)));
    std::vector<BSTR> sids(static_cast<size_t>(std::max(users, 1)), nullptr);
    // Without pairs the list call is skipped and `users` keeps the value from the count call.
    // Otherwise both numbers go in as capacities and come back as what was filled.
    hr = pairs > 0 ? filter->GetAllProcesses(access, &pairs, rows.data(), &users, sids.data()) : S_OK;
    if (FAILED(hr)) return LibraryFailure("processes", hr, "GetAllProcesses");
    std::vector<std::pair<std::u16string, std::u16string>> listed;
    for (INT i = 0; i < pairs; ++i) {
      const std::u16string user = BstrText(rows[i].m_userSid).str();
      // The library lists all users at once, so the choice of one user is made here by comparing
      // the SID text exactly.
      if (sid.empty() || user == sid) listed.emplace_back(user, BstrText(rows[i].m_processName).str());
      // Both strings are freed for every row, also for those left out of the answer; the listed
      // ones were copied just before.
      SysFreeString(rows[i].m_userSid);
      SysFreeString(rows[i].m_processName);
    }
    for (BSTR s : sids) SysFreeString(s);
    JsonLine line;
    line.Hresult(hr).Text("access", AccessName(access));
    // For one user the SID would be the same in each row, so the array holds bare names, as in
    // ["a.exe"]; for all users each row is an object with "sid" and "name".
    line.Raw("processes", JsonArray(listed, [&](const auto& p) {
               return sid.empty() ? "{\"sid\":" + JsonText(p.first) + ",\"name\":" + JsonText(p.second) + "}"
                                  : JsonText(p.second);
             }));
    // This is the library's number over all users, even when the rows were narrowed to one SID.
    line.Number("users", users).Print();
    return 0;
  });
}

// devices: every user's device rules.
int FilterDevices(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!Positional(args, 0, "nothing", &parsed, &error)) return ArgumentFailure("devices", error);
  return WithFilter(module, "devices", [&](IFilter2* filter) {
    INT count = 0;
    HRESULT hr = filter->GetCountAllDevices(&count);
    if (FAILED(hr)) return LibraryFailure("devices", hr, "GetCountAllDevices");
    std::vector<DEVICE> devices(static_cast<size_t>(std::max(count, 1)));
    hr = filter->GetAllDevices(&count, devices.data());
    if (FAILED(hr)) return LibraryFailure("devices", hr, "GetAllDevices");
    // Cut to the number filled, so that neither the list nor the freeing loop meets a spare
    // element.
    devices.resize(static_cast<size_t>(count));
    // The JSON text has to be finished before the loop below frees the strings that it is made
    // from.
    const std::string list = JsonArray(devices, [](const DEVICE& d) {
      return "{\"sid\":" + Json(d.m_userSid) + ",\"path\":" + Json(d.m_deviceName) +
             ",\"access\":" + std::to_string(static_cast<int32_t>(d.m_access)) + "}";
    });
    for (DEVICE& d : devices) {
      SysFreeString(d.m_userSid);
      SysFreeString(d.m_deviceName);
    }
    JsonLine().Hresult(hr).Raw("devices", list).Print();
    return 0;
  });
}

namespace {

// update-devices: the device rules applied to the devices' access lists.
int UpdateDevices(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!Positional(args, 0, "nothing", &parsed, &error)) return ArgumentFailure("update-devices", error);
  return WithFilter(module, "update-devices", [&](IFilter2* filter) {
    const HRESULT hr = filter->UpdateAllDevices();
    if (FAILED(hr)) return LibraryFailure("update-devices", hr, "UpdateAllDevices");
    // The call hands out no details, so a success is answered by its HRESULT alone.
    JsonLine().Hresult(hr).Print();
    return 0;
  });
}

// standby: the nearest standby of today among the users' policies.
int Standby(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!Positional(args, 0, "nothing", &parsed, &error)) return ArgumentFailure("standby", error);
  return WithFilter(module, "standby", [&](IFilter2* filter) {
    EnumStandbyMode mode = Online;
    DATE time = 0;
    const HRESULT hr = filter->GetNearStandbyPC(&mode, &time);
    if (FAILED(hr)) return LibraryFailure("standby", hr, "GetNearStandbyPC");
    // The words stand in the order of EnumStandbyMode, from Online to Shutdown, because the mode
    // is the index. The range is checked before the array is read, and a mode outside it is
    // answered as a number.
    const char* names[] = {"online", "standby", "shutdown"};
    JsonLine line;
    line.Hresult(hr);
    if (mode >= Online && mode <= Shutdown) {
      line.Text("mode", names[mode]);
    } else {
      line.Number("mode", mode);
    }
    // 0.0: no standby of today is still to come.
    line.Raw("time", time != 0.0 ? JsonString(DateText(time)) : "null").Print();
    return 0;
  });
}

using Runner = int (*)(const LoadedModule&, const std::vector<std::string>&);

// Adapts a runner that takes a reference to the pointer signature of HostCommand::run. The runner
// is a template argument, so each use is a plain function that fits in the table. The dereference
// relies on the row asking for kModule.
template <Runner R>
int Run(const LoadedModule* module, const std::vector<std::string>& args) {
  return R(*module, args);
}

// FilterProcesses and FilterDevices have no row here. They are declared in command_table.h for
// callers in other files, which is also why they stand outside the unnamed namespace.
const HostCommand kCommands[] = {
    {"policy-info", "  policy-info SID            the policy information the filter service gets for a user\n",
     HostCommand::Needs::kModule, Run<PolicyInfo>},
    {"work-time", "  work-time SID              whether the local time is inside a work time of the user's policy\n",
     HostCommand::Needs::kModule, Run<WorkTime>},
    {"traffic-limit",
     "  traffic-limit NAME         whether a user has reached a traffic limit (NAME: an account name, whose\n"
     "                             policy's limits count, or the user as the traffic rows name it)\n",
     HostCommand::Needs::kModule, Run<TrafficLimit>},
    {"update-devices", "  update-devices             apply the device rules to the devices' access lists\n",
     HostCommand::Needs::kModule, Run<UpdateDevices>},
    {"standby", "  standby                    the nearest standby of today among the users' policies\n",
     HostCommand::Needs::kModule, Run<Standby>},
};

}  // namespace

std::span<const HostCommand> FilterCommands() { return kCommands; }

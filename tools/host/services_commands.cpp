// The administration services through a logged-in Manager object (tools/host/
// manager_session.h): the tray's texts for a user, the switch to the next server of the
// category service, the probes of that service, the upkeep of the URL cache and the
// category catalogue.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/guids.h"
#include "interfaces/services_interfaces.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"
#include "tools/host/manager_session.h"

namespace {

// The every-type value of the cache's URL types.
constexpr int64_t kEveryUrlType = 11;

// SysStringLen gives the length, so characters after an embedded null are kept. A null BSTR has
// length 0 and becomes an empty string, which is what Tray relies on for a text the library left
// unset.
std::string Utf8(BSTR text) { return text::ToUtf8Lossy(std::u16string_view(text, SysStringLen(text))); }

// A face of the session's object; null when it has none.
template <class Face>
Face* FaceOf(const ManagerSession& session, REFIID iid) {
  // Nothing ties `iid` to Face, so the caller must pass the matching pair; a wrong one compiles
  // and is then called through the wrong method table. A face that is returned carries a reference
  // of its own, which the command releases after its last call on it and before the session goes
  // out of scope.
  Face* face = nullptr;
  if (FAILED(session.manager()->QueryInterface(iid, reinterpret_cast<void**>(&face)))) return nullptr;
  return face;
}

// Parses `args`: the module id's options and `least` to `most` positional arguments.
bool ParseArguments(const std::vector<std::string>& args, size_t least, size_t most, const char* expected,
                    Arguments& parsed, std::string* error) {
  // Both checks write their message to `error`, so a caller needs a single ArgumentFailure. The
  // positional words are the ones left once the options have been taken out, which is why
  // --id-file and --id do not count towards `least` and `most`.
  const std::vector<OptionSpec> options = WithModuleIdOptions({});
  return parsed.Parse(args, options, error) && parsed.RequirePositional(least, most, expected, error);
}

// Three calls on one face make up one answer: policy, statistics, then the administrator flag. The
// first that fails ends the chain, and no partial answer is printed.
int Tray(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::u16string sid;
  std::string error;
  // The SID is checked before the session is opened, so a mistyped one is refused without a login.
  if (!ParseArguments(args, 1, 1, "SID", parsed, &error) || !SidArgument(parsed.positional()[0], &sid, &error)) {
    return ArgumentFailure("tray", error);
  }
  ManagerSession session;
  // Open gives 0 on success; anything else is already the exit code of the command and is passed
  // on as it is.
  if (const int failed = session.Open(module, "tray", parsed)) return failed;
  ITray* tray = FaceOf<ITray>(session, IID_ITray);
  if (tray == nullptr) return Failure("tray", E_NOINTERFACE, "the Manager object has no tray face");
  CComBSTR user(sid);
  // Set to null because the four strings are freed at the end on both paths: after a failed
  // PolicyInfo the statistics strings have not been touched, and SysFreeString ignores null.
  BSTR policyShort = nullptr, policy = nullptr, statistics = nullptr, statisticsFull = nullptr;
  BOOL admin = 0;
  HRESULT hr = tray->PolicyInfo(user, &policyShort, &policy);
  // Set before each call, so that on failure it names the call that gave `hr`. If StatInfo fails,
  // isAdmin is skipped and `failed` still reads StatInfo.
  const char* failed = "PolicyInfo";
  if (SUCCEEDED(hr)) {
    failed = "StatInfo";
    hr = tray->StatInfo(user, &statistics, &statisticsFull);
  }
  if (SUCCEEDED(hr)) {
    failed = "isAdmin";
    hr = tray->isAdmin(user, &admin);
  }
  tray->Release();
  int result = 0;
  if (FAILED(hr)) {
    // The exit code is kept in `result` and not returned here, so that strings handed out by an
    // earlier successful call still reach the SysFreeString loop.
    result = LibraryFailure("tray", hr, failed);
  } else {
    // A user the database does not know has a short statistics text alone.
    JsonLine()
        .Hresult(hr)
        .Text("policy", Utf8(policy))
        .Text("statistics", Utf8(statistics))
        .Raw("statisticsFull", Json(statisticsFull))
        .Bool("admin", admin != 0)
        .Print();
  }
  // The strings come from the library but belong to the caller, so all four are freed here,
  // including the short policy text, which is not printed.
  for (BSTR text : {policyShort, policy, statistics, statisticsFull}) SysFreeString(text);
  return result;
}

// The switch comes first and the address is read afterwards, so the answer shows the server now
// selected. If only GetServerURL fails, the command reports a failure although the switch has
// succeeded; nothing here takes it back.
int NextServer(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!ParseArguments(args, 0, 0, "no argument", parsed, &error)) return ArgumentFailure("next-server", error);
  ManagerSession session;
  if (const int failed = session.Open(module, "next-server", parsed)) return failed;
  IUpdateData* updates = FaceOf<IUpdateData>(session, IID_IUpdateData);
  if (updates == nullptr) return Failure("next-server", E_NOINTERFACE, "the Manager object has no update face");
  HRESULT hr = updates->SelectNextGMB();
  // Stays null when SelectNextGMB fails, which makes the common SysFreeString below right for both
  // outcomes.
  BSTR address = nullptr;
  INT port = 0;
  const char* failed = "SelectNextGMB";
  if (SUCCEEDED(hr)) {
    failed = "GetServerURL";
    hr = updates->GetServerURL(&address, &port);
  }
  updates->Release();
  int result = 0;
  if (FAILED(hr)) {
    result = LibraryFailure("next-server", hr, failed);
  } else {
    JsonLine().Hresult(hr).Text("address", Utf8(address)).Number("port", port).Print();
  }
  SysFreeString(address);
  return result;
}

// One word picks the probe, and its HRESULT is the whole result: success means reachable, E_ABORT
// means no answer, and any other failure is an error of the call itself.
int Probe(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!ParseArguments(args, 1, 1, "dns or web", parsed, &error)) return ArgumentFailure("probe", error);
  const std::string& server = parsed.positional()[0];
  // Only the exact lower-case words pass. Since everything else is refused here, the later code
  // can treat "not dns" as web.
  if (server != "dns" && server != "web") return ArgumentFailure("probe", "expected dns or web");
  ManagerSession session;
  if (const int failed = session.Open(module, "probe", parsed)) return failed;
  ICheckServer* probes = FaceOf<ICheckServer>(session, IID_ICheckServer);
  if (probes == nullptr) return Failure("probe", E_NOINTERFACE, "the Manager object has no probe face");
  const bool dns = server == "dns";
  const HRESULT hr = dns ? probes->CheckStandartDNSServer() : probes->CheckStandartGMBServer();
  probes->Release();
  // E_ABORT (0x80004004) is a failure code too, so it has to be tested before the general FAILED
  // check; otherwise a silent server would be reported as a failed library call.
  if (hr == E_ABORT) {
    return Failure("probe", hr, dns ? "the DNS category server does not answer" : "the web service does not answer");
  }
  if (FAILED(hr)) {
    return LibraryFailure("probe", hr, dns ? "CheckStandartDNSServer" : "CheckStandartGMBServer");
  }
  JsonLine().Hresult(hr).Text("server", server).Bool("reachable", true).Print();
  return 0;
}

// The limit of a cache command: 0 (no limit), a local date as ParseDate reads it, or an OLE
// date as a decimal number.
bool CacheDate(const std::string& text, DATE* date, std::string* error) {
  // The calendar form is tried first. strtod would read only the 2024 of "2024-01-05" and stop at
  // the dash, so the number form below cannot take such a text by mistake.
  if (const std::optional<DATE> parsed = ParseDate(text, false)) {
    *date = *parsed;
    return true;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The number must use up the whole text: "45000.5" passes and means noon on 2023-03-15, while
  // "45000x" stops at the x and is refused. An empty text converts nothing, so it is tested
  // separately. The finite check refuses "nan", "inf" and values that overflow, such as "1e999".
  if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value)) {
    *date = value;
    return true;
  }
  *error = "'" + text + "' is no date: 0, YYYY-MM-DD[THH:MM[:SS]] or a number of days";
  return false;
}

// Both verbs take the same date and type and differ only in the method called, so everything is
// parsed once and `clear` chooses at the end.
int Cache(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!ParseArguments(args, 3, 3, "clear|refresh, DATE and TYPE", parsed, &error)) {
    return ArgumentFailure("cache", error);
  }
  const std::vector<std::string>& words = parsed.positional();
  const bool clear = words[0] == "clear";
  if (!clear && words[0] != "refresh") return ArgumentFailure("cache", "expected clear or refresh");
  DATE date = 0.0;
  int64_t type = 0;
  // The bounds are those of a 32-bit INT, so the cast further down loses nothing. The
  // short-circuit leaves `error` with the message of whichever argument failed first.
  if (!CacheDate(words[1], &date, &error) ||
      !NumberArgument("the URL type", words[2], -2147483647 - 1, 2147483647, &type, &error)) {
    return ArgumentFailure("cache", error);
  }
  ManagerSession session;
  if (const int failed = session.Open(module, "cache", parsed)) return failed;
  IUpdateData* updates = FaceOf<IUpdateData>(session, IID_IUpdateData);
  if (updates == nullptr) return Failure("cache", E_NOINTERFACE, "the Manager object has no update face");
  const INT urlType = static_cast<INT>(type);
  const HRESULT hr = clear ? updates->ClearCacheURL(date, urlType) : updates->ActualizeCacheURL(date, urlType);
  updates->Release();
  if (FAILED(hr)) return LibraryFailure("cache", hr, clear ? "ClearCacheURL" : "ActualizeCacheURL");
  // The answer repeats what was asked, not how many addresses were touched. Type 11 is written as
  // "all", any other type as its number, so 3 gives "3".
  JsonLine()
      .Hresult(hr)
      .Text("done", clear ? "cleared" : "refreshed")
      .Text("types", type == kEveryUrlType ? std::string("all") : std::to_string(type))
      .Print();
  return 0;
}

// One catalogue entry CODE=NAME: a decimal code, a name of UTF-8 text (empty allowed).
bool CatalogueEntry(const std::string& text, std::u16string* code, std::u16string* name, std::string* error) {
  // The split is at the first equals sign, so a name may contain more of them: "5=a=b" gives code
  // 5 and the name "a=b".
  const size_t equals = text.find('=');
  int64_t number = 0;
  if (equals == std::string::npos ||
      !NumberArgument("the category code", text.substr(0, equals), -2147483647 - 1, 2147483647, &number, error)) {
    // Without an equals sign the number check has not run, so the message is written here. In the
    // other case NumberArgument has already set its own, which must not be overwritten.
    if (equals == std::string::npos) *error = "'" + text + "' is no CODE=NAME";
    return false;
  }
  *code = text::FromAscii(std::to_string(number));
  // The code has been written again from the parsed number, so how it was spelled in the argument
  // does not reach the catalogue. The name is taken as it stands, blanks included.
  const std::string utf8 = text.substr(equals + 1);
  // An empty name is let through here without asking TextArgument; "7=" is a valid entry with an
  // empty name.
  if (utf8.empty()) {
    name->clear();
    return true;
  }
  return TextArgument("the category name", utf8, name, error);
}

// The given entries are the whole new catalogue, not an addition: codes left out are removed. That
// is why one bad entry refuses the entire command before a session is opened. Repeated codes are
// not looked for here and go to the library as given.
int Categories(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  // The word put counts as one of the positional arguments, so at least one and at most 99999
  // entries fit.
  if (!ParseArguments(args, 2, 100000, "put and CODE=NAME ...", parsed, &error)) {
    return ArgumentFailure("categories", error);
  }
  const std::vector<std::string>& words = parsed.positional();
  if (words[0] != "put") return ArgumentFailure("categories", "expected put CODE=NAME ...");
  // Owns the strings, two per entry: the code at an even index and its name right after it. Entry
  // 0 is texts[0] and texts[1], entry 1 is texts[2] and texts[3].
  std::vector<CComBSTR> texts;
  for (size_t i = 1; i < words.size(); ++i) {
    std::u16string code, name;
    if (!CatalogueEntry(words[i], &code, &name, &error)) return ArgumentFailure("categories", error);
    texts.emplace_back(code);
    texts.emplace_back(name);
  }
  // Filled only after `texts` is complete, because the items borrow its raw pointers and a vector
  // that grows may move or copy its elements. `texts` must stay unchanged and alive until
  // PutCategories returns.
  std::vector<_CATEGORY_INFO> items;
  for (size_t i = 0; i < texts.size(); i += 2) items.push_back({texts[i].m_str, texts[i + 1].m_str});
  ManagerSession session;
  if (const int failed = session.Open(module, "categories", parsed)) return failed;
  IUpdateData* updates = FaceOf<IUpdateData>(session, IID_IUpdateData);
  if (updates == nullptr) return Failure("categories", E_NOINTERFACE, "the Manager object has no update face");
  const HRESULT hr = updates->PutCategories(static_cast<INT>(items.size()), items.data());
  updates->Release();
  if (FAILED(hr)) return LibraryFailure("categories", hr, "PutCategories");
  JsonLine().Hresult(hr).Number("categories", static_cast<int64_t>(items.size())).Print();
  return 0;
}

// Each entry asks for kModule, and its lambda dereferences the module pointer without a test, so
// the caller must have a module loaded before it runs one of these.
const HostCommand kCommands[] = {
    {"tray",
     "  tray SID [--id-file FILE | --id -]\n"
     "                             what the tray shows the user: the policy text, the statistics\n"
     "                             (short and full), and whether the account is an administrator\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Tray(*module, args); }},
    {"next-server",
     "  next-server [--id-file FILE | --id -]\n"
     "                             switches to the next server of the category service's list and\n"
     "                             answers its address and port\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return NextServer(*module, args); }},
    {"probe",
     "  probe dns|web [--id-file FILE | --id -]\n"
     "                             whether the DNS category server or the web service answers (a\n"
     "                             failure with hr 0x80004004 when it does not)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Probe(*module, args); }},
    {"cache",
     "  cache clear|refresh DATE TYPE [--id-file FILE | --id -]\n"
     "                             removes the cached addresses of a URL type (11: every type) dated\n"
     "                             before DATE, or asks the category service about them again; DATE 0\n"
     "                             takes them all; DATE is YYYY-MM-DD[THH:MM[:SS]] local time or a\n"
     "                             number of days since 1899-12-30\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Cache(*module, args); }},
    {"categories",
     "  categories put CODE=NAME ... [--id-file FILE | --id -]\n"
     "                             makes these the category catalogue: known codes are renamed, new\n"
     "                             ones added, the others removed with their places in policies\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Categories(*module, args); }},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid after the call and
// nothing has to be freed.
std::span<const HostCommand> ServicesCommands() { return kCommands; }

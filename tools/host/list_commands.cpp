// The black and white lists of a policy, through the loaded library's list face as the
// administration program keeps them: list-add, list-remove and list-show, on the default
// policy or the one --policy names.
#include <optional>
#include <string>
#include <vector>

#include "interfaces/policy_interfaces.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"
#include "tools/host/manager_session.h"

namespace {

// The list face of the policy a list command works on, with what it names in its answer.
struct ListTarget {
  ManagerSession session;
  IPolicy* policy = nullptr;
  // Both pointers are owned here and stay null until OpenList reaches them, so a target left half
  // filled by a failure can still be destroyed.
  IListUrls* lists = nullptr;
  // Set from --policy or, without that option, by get_PolicyDefault, so the closing answer names
  // the policy really used in either case.
  GUID guid = GUID_NULL;
  bool black = true;

  // The body of a destructor runs before the members are destroyed, so the two faces are released,
  // the lists before their policy, while the session they were obtained through still exists.
  ~ListTarget() {
    if (lists != nullptr) lists->Release();
    if (policy != nullptr) policy->Release();
  }
};

// Parses "black|white [ENTRY]" and --policy, logs in and finds the policy; 0, or the exit
// code after the failure was answered.
int OpenList(const LoadedModule& module, const char* command, const std::vector<std::string>& args, bool takesEntry,
             ListTarget& target, std::u16string* entry) {
  Arguments parsed;
  std::string error;
  // The same number serves as minimum and maximum: list-add and list-remove take exactly two
  // positional arguments, list-show exactly one.
  const size_t count = takesEntry ? 2 : 1;
  // The order of the tests counts: positional()[1] is read only once two arguments are known to be
  // there. With takesEntry false, `entry` is never touched, which is why ShowList may pass
  // nullptr.
  if (!parsed.Parse(args, WithModuleIdOptions({{"--policy", "GUID"}}), &error) ||
      !parsed.RequirePositional(count, count, takesEntry ? "black|white and ENTRY" : "black|white", &error) ||
      (takesEntry && !TextArgument("the entry", parsed.positional()[1], entry, &error))) {
    return ArgumentFailure(command, error);
  }
  const std::string& list = parsed.positional()[0];
  if (list != "black" && list != "white") return ArgumentFailure(command, "'" + list + "' is not black or white");
  target.black = list == "black";
  const std::string* policyText = parsed.Value("--policy");
  // The GUID is checked before the session is opened, so a mistyped one is answered as an argument
  // failure without a login.
  if (policyText != nullptr && !PolicyArgument(*policyText, &target.guid, &error)) {
    return ArgumentFailure(command, "--policy: " + error);
  }

  // Open gives an exit code like this function's own: anything but 0 is handed straight back, with
  // no second answer printed here.
  if (const int failed = target.session.Open(module, command, parsed); failed != 0) return failed;
  IManager2* manager = target.session.manager();
  HRESULT hr = S_OK;
  if (policyText == nullptr) {
    hr = manager->get_PolicyDefault(&target.guid);
    if (FAILED(hr)) return LibraryFailure(command, hr, "finding the default policy");
  }
  hr = manager->GetPolicy(target.guid, &target.policy);
  if (FAILED(hr)) return LibraryFailure(command, hr, "loading the policy");
  // GetPolicy can succeed and still leave the pointer null. That case is answered as not found,
  // and the call on the policy below relies on it having been ruled out.
  if (target.policy == nullptr) {
    return Failure(command, DB_E_NOTFOUND, "no policy has the GUID " + GuidText(target.guid));
  }
  hr = target.policy->get_ListUrls(&target.lists);
  if (FAILED(hr)) return LibraryFailure(command, hr, "reaching the policy's lists");
  return 0;
}

// The closing answer: the policy, the list and, for list-show, the count of its entries.
void Answer(const ListTarget& target, HRESULT hr, std::optional<INT> entries = std::nullopt) {
  JsonLine line;
  line.Hresult(hr)
      .Text("policy", GuidText(target.guid))
      .Text("list", target.black ? "black" : "white");
  // An empty list still gets "entries":0; the member is left out only when no count was passed, as
  // EditEntry does.
  if (entries.has_value()) line.Number("entries", *entries);
  line.Print();
}

// list-add and list-remove black|white ENTRY [--policy GUID]
int EditEntry(const LoadedModule& module, const std::vector<std::string>& args, bool add) {
  const char* command = add ? "list-add" : "list-remove";
  ListTarget target;
  std::u16string entry;
  // From here on each return leaves the clean-up to the destructor of `target`, so the failure
  // paths below need no Release of their own.
  if (const int failed = OpenList(module, command, args, true, target, &entry); failed != 0) return failed;
  CComBSTR url(entry);
  IListUrls* lists = target.lists;
  // `add` and `target.black` together pick one of four calls. The entry goes in as it was typed,
  // since nothing on this side rewrites it.
  const HRESULT hr = add ? (target.black ? lists->AddBlackURL(url) : lists->AddWhiteURL(url))
                         : (target.black ? lists->RemoveBlackURL(url) : lists->RemoveWhiteURL(url));
  if (FAILED(hr)) return LibraryFailure(command, hr, add ? "adding the entry" : "removing the entry");
  // FAILED is false for every success code, not just S_OK, so `hr` is passed on for the answer to
  // show which one came back.
  Answer(target, hr);
  return 0;
}

// list-show black|white [--policy GUID]: a line per entry, then one with the count.
int ShowList(const LoadedModule& module, const std::vector<std::string>& args) {
  ListTarget target;
  if (const int failed = OpenList(module, "list-show", args, false, target, nullptr); failed != 0) return failed;
  INT count = 0;
  HRESULT hr = target.black ? target.lists->GetCountBlackURLs(&count) : target.lists->GetCountWhiteURLs(&count);
  if (FAILED(hr)) return LibraryFailure("list-show", hr, "counting the entries");
  // An empty list still gets one element, so data() points at real storage: a count of 3 makes
  // three elements, a count of 0 makes one. The vector zero-fills them.
  std::vector<LIST_URL> entries(count > 0 ? static_cast<size_t>(count) : 1);
  // `count` goes in by pointer a second time; the loop and the closing answer use the value it
  // holds after this call.
  hr = target.black ? target.lists->GetBlackURLs(&count, entries.data())
                    : target.lists->GetWhiteURLs(&count, entries.data());
  if (FAILED(hr)) return LibraryFailure("list-show", hr, "reading the entries");
  for (INT i = 0; i < count; ++i) {
    const LIST_URL& e = entries[static_cast<size_t>(i)];
    JsonLine line;
    // Json has already quoted and escaped the text, or written null for a null BSTR, so it goes in
    // through Raw; Text would quote it a second time.
    line.Raw("entry", Json(e.m_url));
    // A time of 0.0 counts as not set and its member is left out, so an entry with only a stop
    // time prints "entry" and "stop".
    if (e.m_startTime != 0.0) line.Text("start", DateText(e.m_startTime));
    if (e.m_stopTime != 0.0) line.Text("stop", DateText(e.m_stopTime));
    line.Print();
    // The strings of the entries belong to this function after the read. Each is freed only once
    // its line is printed, and LIST_URL is used here as a plain record whose text must be freed by
    // hand.
    SysFreeString(e.m_url);
  }
  Answer(target, hr, count);
  return 0;
}

// list-add and list-remove share EditEntry and differ only in its last argument. The handlers
// dereference `module`, so an entry added here must ask for Needs::kModule as these do.
const HostCommand kCommands[] = {
    {"list-add",
     "  list-add black|white ENTRY [--policy GUID] [--id-file FILE | --id -]\n"
     "                             add an entry to the list of the default policy (or of the policy\n"
     "                             GUID), stored as the URL check looks it up: a scheme, credentials,\n"
     "                             a port and a fragment dropped, the query sorted, the host in lower\n"
     "                             case and its IDNA form, an IPv4 address as its reverse name\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return EditEntry(*module, args, true); }},
    {"list-remove",
     "  list-remove black|white ENTRY [--policy GUID] [--id-file FILE | --id -]\n"
     "                             remove the entry, typed in any of those forms, from that one list\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return EditEntry(*module, args, false); }},
    {"list-show",
     "  list-show black|white [--policy GUID] [--id-file FILE | --id -]\n"
     "                             the entries of the list, a line each, then their count\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return ShowList(*module, args); }},
};

}  // namespace

// The span refers to the static table above, so it stays valid for as long as the program runs.
std::span<const HostCommand> ListCommands() { return kCommands; }

// The commands of the system restrictions: the Windows restriction switches of a policy, the
// users' hives brought in line with them, and the process and device rules of a policy,
// through the SystemProperty object's faces; and loading and unloading user hives of the
// registry stand-in, for tests and by hand.
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "interfaces/system_interfaces.h"
#include "platform/bstr.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"

namespace {

// A switch as a pair of member pointers, so that Restrict needs no branch for each one. A setter
// and its getter must belong to the same switch, or show would answer for a different one than was
// set.
struct SwitchCommand {
  const char* name;
  HRESULT (ISystemProperty::*set)(GUID, VARIANT_BOOL);
  HRESULT (ISystemProperty::*get)(GUID, VARIANT_BOOL*);
};

// A new switch needs its line here, and its name in the message of Restrict and in the help text,
// which both list the names by hand.
constexpr SwitchCommand kSwitches[] = {
    {"task-manager", &ISystemProperty::BlockTaskManager, &ISystemProperty::GetBlockTaskManager},
    {"registry-editor", &ISystemProperty::BlockRegistryEditor, &ISystemProperty::GetBlockRegistryEditor},
    {"control-panel", &ISystemProperty::BlockControlPanel, &ISystemProperty::GetBlockControlPanel},
    {"run-program", &ISystemProperty::BlockRunProgram, &ISystemProperty::GetBlockRunProgram},
    {"start-search", &ISystemProperty::BlockStartSearch, &ISystemProperty::GetBlockStartSearch},
    {"network", &ISystemProperty::BlockNetwork, &ISystemProperty::GetBlockNetwork},
};

// The words of the access values, besides their numbers.
struct AccessWord {
  // Compared exactly, in lower case, by ReadRules.
  const char* word;
  int32_t value;
};
// The two tables are kept apart because the same word may stand for different values: "network" is
// known for processes only, "block-one" for devices only.
constexpr AccessWord kProcessAccess[] = {{"allow", allow}, {"block", AllBlock}, {"network", NetworkBlock}};
constexpr AccessWord kDeviceAccess[] = {{"allow", DeviceAllow}, {"block", DeviceAllBlock}, {"block-one", OnlyOneBlock}};

// A rule line, or the rules file, is refused past these.
constexpr size_t kMaxRuleLineBytes = 65536;
// Counts accepted rules, not lines; blank lines and comments do not use it up.
constexpr size_t kMaxRules = 100000;

// A failed call of the object: a GUID that no policy has is named as such, not as a user
// without a policy.
int CallFailure(const char* command, HRESULT hr, const std::string& what) {
  // `what` begins the message, so callers pass a name or a noun phrase: Restrict passes the
  // switch, which gives "task-manager failed: no policy has the GUID".
  if (hr == DB_E_NOTFOUND) return Failure(command, hr, what + " failed: no policy has the GUID", TakeLibraryAccount().Reason());
  return LibraryFailure(command, hr, what.c_str());
}

// The SystemProperty object, or the failure that kept it from being made.
class SystemObject {
 public:
  // A constructor has no return value, so the exit code of a failure is stored. Commands test ok()
  // right after construction and return failure() when it is false.
  SystemObject(const LoadedModule& module, const char* command) {
    const HRESULT hr =
        module.CreateInstance(CLSID_SystemProperty, IID_ISystemProperty, reinterpret_cast<void**>(&object_));
    if (FAILED(hr)) failure_ = OpeningFailure(command, hr, "creating the SystemProperty object");
  }
  // Gives back the one reference that CreateInstance handed over; after a failed creation there is
  // none.
  ~SystemObject() {
    if (object_ != nullptr) object_->Release();
  }
  // A copy would release the same single reference a second time, so copying is ruled out.
  SystemObject(const SystemObject&) = delete;
  SystemObject& operator=(const SystemObject&) = delete;

  bool ok() const { return object_ != nullptr; }
  int failure() const { return failure_; }
  // Borrowed: the pointer holds no reference for the caller and is valid only as long as this
  // holder.
  ISystemProperty* get() const { return object_; }
  // Another face of the object, released with the holder.
  template <class Face>
  ComPtr<Face> As(REFIID iid) const {
    // The result of the query is not passed on; a face the object lacks shows as an empty pointer,
    // which callers have to test before use.
    ComPtr<Face> face;
    ComPtr<ISystemProperty>(object_).As(iid, &face);
    return face;
  }

 private:
  ISystemProperty* object_ = nullptr;
  // Replaced when the creation fails. The default covers a creation that reports success but
  // leaves no object, so that failure() still gives an exit code for an error.
  int failure_ = kExitFailure;
};

// hive load|unload SID: a user's hive of the registry stand-in. A hive is loaded only for
// a SID; one of any name may be unloaded, as one loaded before names were checked.
int Hive(const std::vector<std::string>& args) {
  // Works on the registry directly, without the SystemProperty object, which is why its table
  // entry asks for the state folder and not for the module.
  Arguments parsed;
  std::string error;
  std::u16string name;
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(2, 2, "load or unload and the SID", &error)) {
    return ArgumentFailure("hive", error);
  }
  const std::string& verb = parsed.positional()[0];
  if (verb != "load" && verb != "unload") return ArgumentFailure("hive", "'" + verb + "' is not load or unload");
  const bool load = verb == "load";
  if (load ? !SidArgument(parsed.positional()[1], &name, &error)
           : !TextArgument("the hive", parsed.positional()[1], &name, &error)) {
    return ArgumentFailure("hive", error);
  }
  // The name of the hive is its key under HKEY_USERS. No file is named, hence the null argument.
  const LONG r = load ? RegLoadKeyW(HKEY_USERS, name.c_str(), nullptr) : RegUnLoadKeyW(HKEY_USERS, name.c_str());
  // These functions return their Win32 error directly. HRESULT_FROM_WIN32 turns it into the form
  // the answers use: error 5 becomes 0x80070005.
  if (r != ERROR_SUCCESS) {
    return Failure("hive", HRESULT_FROM_WIN32(r), ErrorText(HRESULT_FROM_WIN32(r), load ? "loading the hive"
                                                                                        : "unloading the hive"));
  }
  JsonLine().Hresult(S_OK).Text("hive", parsed.positional()[1]).Bool("loaded", load).Print();
  return 0;
}

// restrict POLICY-GUID SWITCH [on|off]: sets the switch, or shows it.
int Restrict(const LoadedModule& module, const std::vector<std::string>& args) {
  // Everything is checked before the object is created, so a wrong word changes nothing.
  Arguments parsed;
  std::string error;
  GUID policy{};
  if (!parsed.Parse(args, {}, &error) ||
      !parsed.RequirePositional(2, 3, "the policy GUID, the switch and on or off", &error) ||
      !PolicyArgument(parsed.positional()[0], &policy, &error)) {
    return ArgumentFailure("restrict", error);
  }
  const SwitchCommand* which = nullptr;
  // Names are compared exactly. They are unique in the table, so running on after a match does no
  // harm.
  for (const SwitchCommand& s : kSwitches) {
    if (parsed.positional()[1] == s.name) which = &s;
  }
  if (which == nullptr) {
    return ArgumentFailure("restrict", "'" + parsed.positional()[1] +
                                           "' is not task-manager, registry-editor, control-panel, run-program, "
                                           "start-search or network");
  }
  // The third word alone decides between setting and showing; without it the policy is only read.
  const bool set = parsed.positional().size() == 3;
  if (set && parsed.positional()[2] != "on" && parsed.positional()[2] != "off") {
    return ArgumentFailure("restrict", "'" + parsed.positional()[2] + "' is not on or off");
  }
  SystemObject object(module, "restrict");
  if (!object.ok()) return object.failure();
  // Serves both directions: for a change it holds the value to set, for a query it is the place
  // the getter writes to. The answer can then print `on` either way.
  VARIANT_BOOL on = set && parsed.positional()[2] == "on" ? VARIANT_TRUE : VARIANT_FALSE;
  const HRESULT hr = set ? (object.get()->*which->set)(policy, on) : (object.get()->*which->get)(policy, &on);
  // Only a query gives E_INVALIDARG this meaning. For a change it goes on to the general failure
  // report below.
  if (!set && hr == E_INVALIDARG) return Failure("restrict", hr, "the policy has no restrictions row");
  if (FAILED(hr)) return CallFailure("restrict", hr, which->name);
  JsonLine()
      .Hresult(hr)
      .Text("policy", GuidText(policy))
      .Text("switch", which->name)
      .Bool("on", on == VARIANT_TRUE)
      .Print();
  return 0;
}

// sync [SID|POLICY-GUID]: every loaded user, one user, or the users of one policy.
int Sync(const LoadedModule& module, const std::vector<std::string>& args) {
  // The kind of argument picks one of three methods: none for all loaded users, a policy GUID for
  // the users of that policy, anything else for a single user.
  Arguments parsed;
  std::string error;
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(0, 1, "nothing, a SID or a policy GUID", &error)) {
    return ArgumentFailure("sync", error);
  }
  GUID policy{};
  // A leading brace marks a policy GUID, which a SID, starting with "S-", cannot have. The test
  // for an empty text comes before the look at its first character.
  const bool byPolicy = !parsed.positional().empty() && !parsed.positional()[0].empty() &&
                        parsed.positional()[0][0] == '{';
  if (byPolicy && !PolicyArgument(parsed.positional()[0], &policy, &error)) return ArgumentFailure("sync", error);
  std::u16string sid;
  // Only the text is checked here, not its form as a SID. A wrong one is left to the object, whose
  // E_INVALIDARG is turned into a message of its own further down.
  if (!byPolicy && !parsed.positional().empty() && !TextArgument("the SID", parsed.positional()[0], &sid, &error)) {
    return ArgumentFailure("sync", error);
  }
  SystemObject object(module, "sync");
  if (!object.ok()) return object.failure();
  HRESULT hr;
  if (parsed.positional().empty()) {
    hr = object.get()->SynchronizeAllUserToRegistry();
  } else if (byPolicy) {
    hr = object.get()->SynchronizeToRegistry(policy);
  } else {
    CComBSTR user(sid);
    hr = object.get()->SynchronizeUserToRegistry(user);
    // Handled before the general report because here the code says something about the argument,
    // so the message repeats it.
    if (hr == E_INVALIDARG) return Failure("sync", hr, "not the SID of a loaded user hive: " + parsed.positional()[0]);
  }
  if (FAILED(hr)) return CallFailure("sync", hr, "the synchronisation");
  JsonLine().Hresult(hr).Print();
  return 0;
}

// There is no way to limit this to one policy. A stray word is refused before the object is made,
// so "unblock-all" with a GUID behind it does not lift everything by mistake.
int UnblockAll(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(0, 0, "nothing", &error)) {
    return ArgumentFailure("unblock-all", error);
  }
  SystemObject object(module, "unblock-all");
  if (!object.ok()) return object.failure();
  const HRESULT hr = object.get()->UnblockAll();
  if (FAILED(hr)) return CallFailure("unblock-all", hr, "UnblockAll");
  JsonLine().Hresult(hr).Print();
  return 0;
}

// One rule a line: the access (a word or a number), blanks, the name (the rest of the
// line). Blank lines and lines starting with "#" are skipped.
bool ReadRules(std::istream& in, std::span<const AccessWord> words, std::vector<std::pair<int32_t, std::u16string>>* out,
               std::string* error) {
  // On failure `out` may already hold the rules of earlier lines, so a caller must drop it when
  // the result is false. Input with no rules at all succeeds with an empty list.
  std::string line;
  bool tooLong = false;
  // Skipped lines are counted as well, so the number in a message is the line's place in the file.
  for (size_t number = 1; ReadLine(in, kMaxRuleLineBytes, &line, &tooLong); ++number) {
    const std::string where = "line " + std::to_string(number) + ": ";
    // Tested before the line is looked at, since a line past the limit refuses the whole input.
    if (tooLong) {
      *error = where + "longer than " + std::to_string(kMaxRuleLineBytes) + " bytes";
      return false;
    }
    // For a line of two blanks, "block", two blanks and "my app.exe", `start` is 2, `end` is 7 and
    // `name` is 9. The access is the five characters from 2, and the name is all the rest with its
    // inner blank. Blanks at the end of the line stay in the name.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t end = line.find_first_of(" \t", start);
    // Becomes npos both when the line ends after the access and when only blanks follow it; either
    // way the name is missing and the line is refused.
    const size_t name = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
    const std::string access = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name == std::string::npos) {
      *error = where + "want ACCESS NAME";
      return false;
    }
    std::u16string wide;
    // TextArgument writes its own message, and the line number is put in front of it afterwards.
    if (!TextArgument("the name", line.substr(name), &wide, error)) {
      *error = where + *error;
      return false;
    }
    int64_t value = 0;
    bool known = false;
    for (const AccessWord& w : words) {
      if (access == w.word) {
        value = w.value;
        known = true;
      }
    }
    // Words come first, then any 32-bit number, including values that have no word. The range
    // makes the later cast to int32_t lossless. The message of NumberArgument is replaced by one
    // that names the line.
    if (!known && !NumberArgument("the access", access, INT32_MIN, INT32_MAX, &value, error)) {
      *error = where + "unknown access " + access;
      return false;
    }
    // Tested before adding, so exactly 100000 rules pass and the next one refuses the whole list.
    if (out->size() == kMaxRules) {
      *error = "more than " + std::to_string(kMaxRules) + " rules";
      return false;
    }
    out->emplace_back(static_cast<int32_t>(value), wide);
  }
  return true;
}

// Builds the array of records that the put methods take. `record` must describe the same structure
// as Item, because the data is filled through a plain cast that nothing checks. Null means that
// the record description or the array could not be had.
template <class Item>
SAFEARRAY* MakeRuleArray(const GUID& record, const std::vector<std::pair<int32_t, std::u16string>>& rules) {
  IRecordInfo* info = nullptr;
  if (FAILED(GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, record, &info))) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(rules.size()), info);
  // The array keeps its own reference to the record description, so this one is given back at
  // once, whether or not the array was made.
  info->Release();
  if (array == nullptr) return nullptr;
  auto* items = static_cast<Item*>(array->pvData);
  // With no rules the loop does not run and an empty array is returned, which is how a policy's
  // list gets emptied.
  for (size_t i = 0; i < rules.size(); ++i) {
    items[i].m_access = static_cast<decltype(items[i].m_access)>(rules[i].first);
    // The string belongs to the record from here on and is freed with the array, so it must not be
    // freed separately. Passing the length avoids any need for a terminator.
    items[i].m_name = SysAllocStringLen(rules[i].second.data(), static_cast<UINT>(rules[i].second.size()));
  }
  return array;
}

// The two rule faces alike: their methods and what the command calls them.
template <class Face, class Item>
struct RuleCommand {
  // Used in the messages and also as the JSON key of the listed rules, so a change alters the
  // answer's format.
  const char* command;  // "processes"
  // Must be the id of Face, as Rules passes it to As<Face>, which cannot check the pair.
  const IID* iid;
  const GUID* record;
  std::span<const AccessWord> words;
  // Asked first by ListRules, so that the buffer given to `get` is large enough.
  HRESULT (Face::*count)(GUID, INT*);
  HRESULT (Face::*get)(GUID, INT*, Item*);
  // Takes the number of records besides the array; PutRules derives both from the same list, so
  // they agree.
  HRESULT (Face::*put)(INT, SAFEARRAY*, GUID);
};

// Puts together everything that differs between processes and devices. The record id, the item
// type and the methods in one entry have to belong together.
const RuleCommand<IProccesses, LIST_PROCESSES> kProcessCommand{
    "processes", &IID_IProccesses, &GUID_LIST_PROCESSES, kProcessAccess,
    &IProccesses::GetCountProcesses, &IProccesses::GetProcesses, &IProccesses::PutProcesses};
const RuleCommand<IDevices, LIST_DEVICES> kDeviceCommand{
    "devices", &IID_IDevices, &GUID_LIST_DEVICES, kDeviceAccess,
    &IDevices::GetCountDevices, &IDevices::GetDevices, &IDevices::PutDevices};

// The rules of FILE, or of standard input for "-"; false with the message.
bool ReadRulesFile(const std::string& file, std::span<const AccessWord> words,
                   std::vector<std::pair<int32_t, std::u16string>>* rules, std::string* error) {
  // Standard input is read with the same limits and the same line numbers as a file.
  if (file == "-") return ReadRules(std::cin, words, rules, error);
  std::ifstream opened(file);
  if (!opened) {
    *error = "cannot read " + file;
    return false;
  }
  return ReadRules(opened, words, rules, error);
}

// Hands over the complete list, which takes the place of the old one.
template <class Face, class Item>
int PutRules(const RuleCommand<Face, Item>& c, Face* face, const GUID& policy,
             const std::vector<std::pair<int32_t, std::u16string>>& rules) {
  SAFEARRAY* array = MakeRuleArray<Item>(*c.record, rules);
  // A null array never reaches the object; it is reported as E_OUTOFMEMORY instead.
  const HRESULT hr = array != nullptr ? (face->*c.put)(static_cast<INT>(rules.size()), array, policy) : E_OUTOFMEMORY;
  // The array stays with this function whatever the call returned, so it is destroyed before the
  // result is examined.
  SafeArrayDestroy(array);
  if (FAILED(hr)) return CallFailure(c.command, hr, std::string("replacing the ") + c.command + " of the policy");
  JsonLine()
      .Hresult(hr)
      .Text("policy", GuidText(policy))
      .Number("count", static_cast<int64_t>(rules.size()))
      .Print();
  return 0;
}

// Two calls: the count first, to size the buffer, then the rules themselves.
template <class Face, class Item>
int ListRules(const RuleCommand<Face, Item>& c, Face* face, const GUID& policy) {
  INT count = 0;
  HRESULT hr = (face->*c.count)(policy, &count);
  // A negative count would turn into a huge size_t, so it is raised to 0. The items start zeroed,
  // with null names.
  std::vector<Item> items(static_cast<size_t>(std::max(count, 0)));
  // `count` goes in again and may be rewritten, so the loop below runs to the number this call
  // leaves, not to the first one.
  if (SUCCEEDED(hr)) hr = (face->*c.get)(policy, &count, items.data());
  if (FAILED(hr)) return CallFailure(c.command, hr, std::string("reading the ") + c.command + " of the policy");
  std::string list;
  for (INT i = 0; i < count; ++i) {
    if (i > 0) list += ",";
    list += "{\"name\":" + JsonString(text::ToUtf8Lossy(BstrText(items[i].m_name).str())) +
            ",\"access\":" + std::to_string(static_cast<int32_t>(items[i].m_access)) + "}";
    // The names were handed over to the caller. Each is freed only after it has been copied into
    // the JSON text.
    SysFreeString(items[i].m_name);
  }
  JsonLine().Hresult(hr).Text("policy", GuidText(policy)).Raw(c.command, "[" + list + "]").Print();
  return 0;
}

// NAME POLICY-GUID lists the rules; NAME POLICY-GUID put FILE|- replaces them.
template <class Face, class Item>
int Rules(const LoadedModule& module, const RuleCommand<Face, Item>& c, const Arguments& parsed) {
  // The first word is the policy. Alone it lists the rules; with put and a file it replaces them.
  std::string error;
  GUID policy{};
  const auto& positional = parsed.positional();
  if (!parsed.RequirePositional(1, 3, "the policy GUID, or the policy GUID, put and FILE|-", &error) ||
      !PolicyArgument(positional[0], &policy, &error)) {
    return ArgumentFailure(c.command, error);
  }
  const bool put = positional.size() > 1;
  // RequirePositional lets two words through, such as a GUID and put without a file; they are
  // stopped here.
  if (put && (positional.size() != 3 || positional[1] != "put")) {
    return ArgumentFailure(c.command, "want put FILE|- after the policy GUID");
  }
  std::vector<std::pair<int32_t, std::u16string>> rules;
  // The file is read to its end before the object is made, so a bad line, even the last one,
  // leaves the policy's rules as they were.
  if (put && !ReadRulesFile(positional[2], c.words, &rules, &error)) return ArgumentFailure(c.command, error);
  SystemObject object(module, c.command);
  if (!object.ok()) return object.failure();
  // Declared after `object`, so it is destroyed first and the face is released before its holder.
  const ComPtr<Face> face = object.As<Face>(*c.iid);
  if (!face) return Failure(c.command, E_NOINTERFACE, std::string("the object has no ") + c.command + " face");
  return put ? PutRules(c, face.get(), policy, rules) : ListRules(c, face.get(), policy);
}

// Two commands share the name, and the first word tells them apart: "all" or a SID goes to
// FilterProcesses, anything else is read by Rules as a policy GUID.
int Processes(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  if (!parsed.Parse(args, {}, &error)) return ArgumentFailure("processes", error);
  // A user's SID (or all) first: the rules as the filter service reads them.
  const std::vector<std::string>& positional = parsed.positional();
  // With position 0, rfind looks only at the start of the text, so this asks whether it begins
  // with "S-". A GUID in braces does not.
  if (!positional.empty() && (positional[0] == "all" || positional[0].rfind("S-", 0) == 0)) {
    return FilterProcesses(module, args);
  }
  return Rules(module, kProcessCommand, parsed);
}

// devices remove-all, besides the rules of one policy.
int Devices(const LoadedModule& module, const std::vector<std::string>& args) {
  // No words lists for every user, remove-all alone clears, and the rest goes to Rules.
  Arguments parsed;
  std::string error;
  if (!parsed.Parse(args, {}, &error)) return ArgumentFailure("devices", error);
  // No policy: every user's rules, as the filter service reads them.
  if (parsed.positional().empty()) return FilterDevices(module, args);
  // remove-all must stand alone. With more words behind it, it goes to Rules, which reads it as a
  // policy GUID, so nothing is removed here.
  if (parsed.positional().size() != 1 || parsed.positional()[0] != "remove-all") {
    return Rules(module, kDeviceCommand, parsed);
  }
  SystemObject object(module, "devices");
  if (!object.ok()) return object.failure();
  const ComPtr<IDevices> devices = object.As<IDevices>(IID_IDevices);
  // A missing face is turned into E_NOINTERFACE, so one check below covers both kinds of failure.
  const HRESULT hr = devices ? devices->RemoveAllDevices() : E_NOINTERFACE;
  if (FAILED(hr)) return CallFailure("devices", hr, "RemoveAllDevices");
  JsonLine().Hresult(hr).Print();
  return 0;
}

// hive asks only for the state folder and its lambda ignores the module pointer. The others
// dereference it untested and so depend on kModule.
const HostCommand kCommands[] = {
    {"hive", "  hive load|unload SID       load or unload a user's registry hive\n", HostCommand::Needs::kStateFolder,
     [](const LoadedModule*, const std::vector<std::string>& args) { return Hive(args); }},
    {"restrict",
     "  restrict POLICY-GUID SWITCH [on|off]\n"
     "                             set or show a Windows restriction of a policy (task-manager,\n"
     "                             registry-editor, control-panel, run-program, start-search, network)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Restrict(*module, args); }},
    {"sync",
     "  sync [SID|POLICY-GUID]     bring the users' hives in line with the restrictions: all loaded\n"
     "                             users, one user, or the users of one policy\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Sync(*module, args); }},
    {"unblock-all", "  unblock-all                lift every restriction of every user and policy\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return UnblockAll(*module, args); }},
    {"processes",
     "  processes POLICY-GUID [put FILE|-]\n"
     "                             list or replace a policy's process rules (lines \"ACCESS NAME\",\n"
     "                             ACCESS allow|block|network or a number)\n"
     "  processes SID|all ACCESS   the process rules of that access of a user's policy, or of every user,\n"
     "                             as the filter service reads them\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Processes(*module, args); }},
    {"devices",
     "  devices POLICY-GUID [put FILE|-] | devices remove-all\n"
     "                             list or replace a policy's device rules (lines \"ACCESS PATH\",\n"
     "                             ACCESS allow|block|block-one or a number), or remove them all\n"
     "  devices                    every user's device rules, as the filter service reads them\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Devices(*module, args); }},
};

}  // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const HostCommand> SystemCommands() { return kCommands; }

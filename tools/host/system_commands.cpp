// The commands of the system restrictions: the Windows restriction switches of a policy, the
// users' hives brought in line with them, and the process and device rules of a policy,
// through the SystemProperty object's faces; and loading and unloading user hives of the
// registry stand-in, for tests and by hand.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "interfaces/system_interfaces.h"
#include "platform/bstr.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/host/command_table.h"
#include "tools/host/host_commands.h"
#include "tools/host/json.h"

namespace {

struct SwitchCommand {
  const char* name;
  HRESULT (ISystemProperty::*set)(GUID, VARIANT_BOOL);
  HRESULT (ISystemProperty::*get)(GUID, VARIANT_BOOL*);
};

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
  const char* word;
  int32_t value;
};
constexpr AccessWord kProcessAccess[] = {{"allow", allow}, {"block", AllBlock}, {"network", NetworkBlock}};
constexpr AccessWord kDeviceAccess[] = {{"allow", DeviceAllow}, {"block", DeviceAllBlock}, {"block-one", OnlyOneBlock}};

int Usage(const char* usage) {
  std::fprintf(stderr, "usage: brenvik-host %s\n", usage);
  return 2;
}

bool ParseGuid(const std::string& text, GUID* out) {
  std::u16string wide = text::FromUtf8Lossy(text);
  if (!wide.empty() && wide.front() != u'{') wide = u"{" + wide + u"}";
  return GuidFromRegistryString(wide, out);
}

std::string GuidText(const GUID& guid) { return text::ToUtf8Lossy(GuidToRegistryString(guid)); }

// What the system says of a failed call, with this system's meaning of the results its
// faces give for bad input.
std::string SystemErrorText(HRESULT hr, const char* what) {
  if (hr == DB_E_NOTFOUND) return std::string(what) + " failed: no policy has the GUID";
  return ErrorText(hr, what);
}

class SystemObject {
 public:
  explicit SystemObject(const LoadedModule& module) {
    hr_ = module.CreateInstance(CLSID_SystemProperty, IID_ISystemProperty, reinterpret_cast<void**>(&object_));
  }
  ~SystemObject() {
    if (object_ != nullptr) object_->Release();
  }
  SystemObject(const SystemObject&) = delete;
  SystemObject& operator=(const SystemObject&) = delete;

  bool ok() const { return SUCCEEDED(hr_); }
  int CreationFailure() const { return PrintFailure(hr_, ErrorText(hr_, "creating the SystemProperty object")); }
  ISystemProperty* get() const { return object_; }
  template <class Face>
  Face* As(REFIID iid) const {
    Face* face = nullptr;
    object_->QueryInterface(iid, reinterpret_cast<void**>(&face));
    return face;
  }

 private:
  HRESULT hr_ = E_FAIL;
  ISystemProperty* object_ = nullptr;
};

int Hive(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "load" && args[0] != "unload")) return Usage("hive load|unload SID");
  std::u16string name;
  if (!text::Utf8ToUtf16(args[1], name)) return PrintFailure(E_INVALIDARG, "the hive name must be UTF-8");
  const bool load = args[0] == "load";
  const LONG r = load ? RegLoadKeyW(HKEY_USERS, name.c_str(), nullptr) : RegUnLoadKeyW(HKEY_USERS, name.c_str());
  if (r != ERROR_SUCCESS) {
    return PrintFailure(HRESULT_FROM_WIN32(r), std::string(load ? "loading" : "unloading") + " the hive failed");
  }
  std::printf("{\"hr\":\"0x00000000\",\"hive\":%s,\"loaded\":%s}\n", JsonString(args[1]).c_str(),
              load ? "true" : "false");
  return 0;
}

// restrict POLICY-GUID SWITCH [on|off]: sets the switch, or shows it.
int Restrict(const LoadedModule& module, const std::vector<std::string>& args) {
  const char* usage = "restrict POLICY-GUID SWITCH [on|off]";
  GUID policy{};
  if (args.size() < 2 || args.size() > 3 || !ParseGuid(args[0], &policy)) return Usage(usage);
  const SwitchCommand* which = nullptr;
  for (const SwitchCommand& s : kSwitches) {
    if (args[1] == s.name) which = &s;
  }
  if (which == nullptr || (args.size() == 3 && args[2] != "on" && args[2] != "off")) return Usage(usage);
  SystemObject object(module);
  if (!object.ok()) return object.CreationFailure();
  const int64_t entries = LastEventLogId();
  VARIANT_BOOL on = VARIANT_FALSE;
  HRESULT hr;
  if (args.size() == 3) {
    on = args[2] == "on" ? VARIANT_TRUE : VARIANT_FALSE;
    hr = (object.get()->*which->set)(policy, on);
  } else {
    hr = (object.get()->*which->get)(policy, &on);
    if (hr == E_INVALIDARG) return PrintFailure(hr, "the policy has no restrictions row");
  }
  if (FAILED(hr)) return PrintLibraryFailure(hr, SystemErrorText(hr, which->name), "restrict", entries);
  std::printf("{\"hr\":%s,\"policy\":%s,\"switch\":%s,\"on\":%s}\n", JsonString(HresultText(hr)).c_str(),
              JsonString(GuidText(policy)).c_str(), JsonString(which->name).c_str(),
              on == VARIANT_TRUE ? "true" : "false");
  return 0;
}

// sync [SID|POLICY-GUID]: every loaded user, one user, or the users of one policy.
int Sync(const LoadedModule& module, const std::vector<std::string>& args) {
  if (args.size() > 1) return Usage("sync [SID|POLICY-GUID]");
  SystemObject object(module);
  if (!object.ok()) return object.CreationFailure();
  const int64_t entries = LastEventLogId();
  GUID policy{};
  HRESULT hr;
  if (args.empty()) {
    hr = object.get()->SynchronizeAllUserToRegistry();
  } else if (!args[0].empty() && args[0][0] == '{' && ParseGuid(args[0], &policy)) {
    hr = object.get()->SynchronizeToRegistry(policy);
  } else {
    CComBSTR sid(text::FromUtf8Lossy(args[0]));
    hr = object.get()->SynchronizeUserToRegistry(sid);
    if (hr == E_INVALIDARG) return PrintFailure(hr, "not the SID of a loaded user hive: " + args[0]);
  }
  if (FAILED(hr)) return PrintLibraryFailure(hr, SystemErrorText(hr, "the synchronisation"), "sync", entries);
  std::printf("{\"hr\":%s}\n", JsonString(HresultText(hr)).c_str());
  return 0;
}

int UnblockAll(const LoadedModule& module, const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("unblock-all");
  SystemObject object(module);
  if (!object.ok()) return object.CreationFailure();
  const int64_t entries = LastEventLogId();
  const HRESULT hr = object.get()->UnblockAll();
  if (FAILED(hr)) return PrintLibraryFailure(hr, ErrorText(hr, "UnblockAll"), "unblock-all", entries);
  std::printf("{\"hr\":%s}\n", JsonString(HresultText(hr)).c_str());
  return 0;
}

// One rule a line: the access (a word or a number), blanks, the name (the rest of the
// line). Blank lines and lines starting with "#" are skipped.
bool ReadRules(std::istream& in, std::span<const AccessWord> words, std::vector<std::pair<int32_t, std::u16string>>* out,
               std::string* error) {
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t end = line.find_first_of(" \t", start);
    const size_t name = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
    const std::string access = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::u16string wide;
    if (name == std::string::npos || !text::Utf8ToUtf16(line.substr(name), wide)) {
      *error = "line " + std::to_string(number) + ": want ACCESS NAME in UTF-8";
      return false;
    }
    int32_t value = 0;
    bool known = false;
    for (const AccessWord& w : words) {
      if (access == w.word) {
        value = w.value;
        known = true;
      }
    }
    if (!known) {
      char* rest = nullptr;
      const long n = std::strtol(access.c_str(), &rest, 10);
      if (*rest != 0 || n < INT32_MIN || n > INT32_MAX) {
        *error = "line " + std::to_string(number) + ": unknown access " + access;
        return false;
      }
      value = static_cast<int32_t>(n);
    }
    out->emplace_back(value, wide);
  }
  return true;
}

template <class Item>
SAFEARRAY* MakeRuleArray(const GUID& record, const std::vector<std::pair<int32_t, std::u16string>>& rules) {
  IRecordInfo* info = nullptr;
  if (FAILED(GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, record, &info))) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(rules.size()), info);
  info->Release();
  if (array == nullptr) return nullptr;
  auto* items = static_cast<Item*>(array->pvData);
  for (size_t i = 0; i < rules.size(); ++i) {
    items[i].m_access = static_cast<decltype(items[i].m_access)>(rules[i].first);
    items[i].m_name = SysAllocStringLen(rules[i].second.data(), static_cast<UINT>(rules[i].second.size()));
  }
  return array;
}

// The two rule faces alike: their methods and what the command calls them.
template <class Face, class Item>
struct RuleCommand {
  const char* command;  // "processes"
  const IID* iid;
  const GUID* record;
  std::span<const AccessWord> words;
  HRESULT (Face::*count)(GUID, INT*);
  HRESULT (Face::*get)(GUID, INT*, Item*);
  HRESULT (Face::*put)(INT, SAFEARRAY*, GUID);
};

const RuleCommand<IProccesses, LIST_PROCESSES> kProcessCommand{
    "processes",        &IID_IProccesses,         &GUID_LIST_PROCESSES,        kProcessAccess,
    &IProccesses::GetCountProcesses, &IProccesses::GetProcesses, &IProccesses::PutProcesses};
const RuleCommand<IDevices, LIST_DEVICES> kDeviceCommand{
    "devices",   &IID_IDevices,         &GUID_LIST_DEVICES,        kDeviceAccess,
    &IDevices::GetCountDevices, &IDevices::GetDevices, &IDevices::PutDevices};

// NAME POLICY-GUID lists the rules; NAME POLICY-GUID put FILE|- replaces them.
template <class Face, class Item>
int Rules(const LoadedModule& module, const RuleCommand<Face, Item>& c, const std::vector<std::string>& args) {
  const std::string usage = std::string(c.command) + " POLICY-GUID [put FILE|-]";
  GUID policy{};
  if ((args.size() != 1 && args.size() != 3) || !ParseGuid(args[0], &policy) ||
      (args.size() == 3 && args[1] != "put")) {
    return Usage(usage.c_str());
  }
  SystemObject object(module);
  if (!object.ok()) return object.CreationFailure();
  Face* face = object.As<Face>(*c.iid);
  const int64_t entries = LastEventLogId();
  const std::string what = std::string("the ") + c.command + " of the policy";
  HRESULT hr;
  if (args.size() == 3) {
    std::vector<std::pair<int32_t, std::u16string>> rules;
    std::string error;
    std::ifstream file;
    if (args[2] != "-") {
      file.open(args[2]);
      if (!file) {
        face->Release();
        return PrintFailure(E_INVALIDARG, "cannot read " + args[2]);
      }
    }
    if (!ReadRules(args[2] == "-" ? std::cin : file, c.words, &rules, &error)) {
      face->Release();
      return PrintFailure(E_INVALIDARG, error);
    }
    SAFEARRAY* array = MakeRuleArray<Item>(*c.record, rules);
    hr = array != nullptr ? (face->*c.put)(static_cast<INT>(rules.size()), array, policy) : E_OUTOFMEMORY;
    SafeArrayDestroy(array);
    face->Release();
    if (FAILED(hr)) return PrintLibraryFailure(hr, SystemErrorText(hr, what.c_str()), c.command, entries);
    std::printf("{\"hr\":%s,\"policy\":%s,\"count\":%zu}\n", JsonString(HresultText(hr)).c_str(),
                JsonString(GuidText(policy)).c_str(), rules.size());
    return 0;
  }
  INT count = 0;
  hr = (face->*c.count)(policy, &count);
  std::vector<Item> items(static_cast<size_t>(std::max(count, 0)));
  if (SUCCEEDED(hr)) hr = (face->*c.get)(policy, &count, items.data());
  face->Release();
  if (FAILED(hr)) return PrintLibraryFailure(hr, SystemErrorText(hr, what.c_str()), c.command, entries);
  std::string list;
  for (INT i = 0; i < count; ++i) {
    if (i > 0) list += ",";
    list += "{\"name\":" + JsonString(text::ToUtf8Lossy(BstrText(items[i].m_name).str())) +
            ",\"access\":" + std::to_string(static_cast<int32_t>(items[i].m_access)) + "}";
    SysFreeString(items[i].m_name);
  }
  std::printf("{\"hr\":%s,\"policy\":%s,\"%s\":[%s]}\n", JsonString(HresultText(hr)).c_str(),
              JsonString(GuidText(policy)).c_str(), c.command, list.c_str());
  return 0;
}

// devices remove-all, besides the rules of one policy.
int Devices(const LoadedModule& module, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "remove-all") return Rules(module, kDeviceCommand, args);
  SystemObject object(module);
  if (!object.ok()) return object.CreationFailure();
  IDevices* devices = object.As<IDevices>(IID_IDevices);
  const int64_t entries = LastEventLogId();
  const HRESULT hr = devices->RemoveAllDevices();
  devices->Release();
  if (FAILED(hr)) return PrintLibraryFailure(hr, ErrorText(hr, "RemoveAllDevices"), "devices", entries);
  std::printf("{\"hr\":%s}\n", JsonString(HresultText(hr)).c_str());
  return 0;
}

const HostCommand kCommands[] = {
    {"hive", "  hive load|unload SID         load or unload a user's registry hive\n", HostCommand::Needs::kStateFolder,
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
     "                             ACCESS allow|block|network or a number)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) {
       return Rules(*module, kProcessCommand, args);
     }},
    {"devices",
     "  devices POLICY-GUID [put FILE|-] | devices remove-all\n"
     "                             list or replace a policy's device rules (lines \"ACCESS PATH\",\n"
     "                             ACCESS allow|block|block-one or a number), or remove them all\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Devices(*module, args); }},
};

}  // namespace

std::span<const HostCommand> SystemCommands() { return kCommands; }

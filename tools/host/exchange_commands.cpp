// Policies and lists in and out of files through the loaded library's ISettings face, as the
// administration program moves them: policy export GUID [FILE], policy import FILE [--update],
// lists export|import GUID FILE.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/policy_interfaces.h"
#include "interfaces/settings_interfaces.h"
#include "interfaces/settings_report.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"
#include "tools/host/manager_session.h"

namespace {

// The logged-in Manager's ISettings face.
struct Exchange {
  // The destructor's body runs before the members are destroyed, so the settings face is released
  // while the Manager's session still stands.
  ManagerSession session;
  ISettings* settings = nullptr;

  ~Exchange() {
    if (settings != nullptr) settings->Release();
  }

  // Gives 0 once `settings` can be used, otherwise the exit code for the command to return as it
  // is. When the session does not open, `settings` stays null and the destructor has nothing to
  // release.
  int Open(const LoadedModule& module, const char* command, const Arguments& args) {
    if (const int failed = session.Open(module, command, args); failed != 0) return failed;
    const HRESULT hr = session.manager()->QueryInterface(IID_ISettings, reinterpret_cast<void**>(&settings));
    return FAILED(hr) ? LibraryFailure(command, hr, "reaching the settings face") : 0;
  }

  // Refuses a GUID that no policy has, which the settings face answers with E_FAIL alone.
  int RequirePolicy(const char* command, const GUID& guid) {
    IPolicy* policy = nullptr;
    // A success with a null pointer is a case of its own: the call worked, but there is no such
    // policy. Both checks are needed before the pointer can be used.
    const HRESULT hr = session.manager()->GetPolicy(guid, &policy);
    if (FAILED(hr)) return LibraryFailure(command, hr, "loading the policy");
    if (policy == nullptr) return Failure(command, DB_E_NOTFOUND, "no policy has the GUID " + GuidText(guid));
    // Only the policy's existence matters here, so the reference is given back at once.
    policy->Release();
    return 0;
  }
};

// What the import reported of itself (interfaces/settings_report.h), as members of its
// answer: the counts under their names, and the skips as an array of {where: its number,
// "why": the host's words for the reason, "reason": the library's}. Facts of other kinds are
// left out.
struct ReportedSkip {
  // Compared with a record's `hr`; the record's `minor` then gives the number of the skipped
  // element or line.
  HRESULT code;
  const char* why;
};

// The records are taken from the thread once and walked twice, first for the counts and then for
// the skips. A count that the import did not report gets no member at all, not a 0. `stored`
// receives the sum over all kinds in `counts`: 2 imported and 1 updated give 3. It belongs right
// after the import whose records it is to read.
void AnswerReport(JsonLine& answer, std::initializer_list<std::pair<HRESULT, const char*>> counts,
                  std::initializer_list<ReportedSkip> skips, const char* where, int64_t* stored) {
  const std::vector<ErrorRecord> facts = TakeThreadErrorRecords();
  *stored = 0;
  for (const auto& [code, name] : counts) {
    for (const ErrorRecord& f : facts) {
      if (f.hr != code) continue;
      answer.Number(name, f.minor);
      *stored += f.minor;
    }
  }
  std::string list;
  // The records form the outer loop, so the skips keep the order in which they were reported,
  // whatever the order of their kinds in `skips`. With `where` as "line", a record whose `minor`
  // is 7 becomes {"line":7,"why":...,"reason":...}.
  for (const ErrorRecord& f : facts) {
    for (const ReportedSkip& skip : skips) {
      if (f.hr != skip.code) continue;
      JsonLine item;
      item.Number(where, f.minor).Text("why", skip.why).Text("reason", text::ToUtf8Lossy(f.description));
      list += (list.empty() ? "" : ",") + item.Object();
    }
  }
  // Written even when nothing was skipped, as [], so a reader of the answer can count on the
  // member.
  answer.Raw("skipped", "[" + list + "]");
}

// A document that stored nothing is still a success, but says so, on both outputs.
void StoredNothing(const char* command, JsonLine& answer, const std::string& warning) {
  // The text goes to standard error for people and into the JSON line for programs. The exit code
  // is left alone, and the caller still has to print the answer.
  std::fprintf(stderr, "brenvik-host %s: %s\n", command, warning.c_str());
  answer.Text("warning", warning);
}

// The document as the file holds it: the UTF-8 text, no declaration; false when the file
// cannot be written whole.
bool WriteFile(const std::string& path, const std::string& text) {
  // The binary mode keeps the bytes as they are; a file that already exists is emptied by the
  // opening, before anything is written.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The file is closed first, so that it is closed even after a short write. The result of fclose
  // counts too, because buffered bytes may reach the disk only then and fail there.
  return std::fclose(file) == 0 && written;
}

// policy export GUID [FILE]: the document on a line of its own answer, or into FILE.
int ExportPolicy(Exchange& exchange, const char* command, const GUID& guid, const std::string* path) {
  BSTR text = nullptr;
  const HRESULT hr = exchange.settings->ExportPolicyToString(guid, &text);
  if (FAILED(hr)) return LibraryFailure(command, hr, "exporting the policy");
  // From here on `owned` frees the string on every way out.
  CComBSTR owned;
  owned.Attach(text);
  // The export can succeed and yet hand out a null or empty string; that is taken as an unknown
  // GUID and turned into a failure, so no empty document is answered or written.
  if (owned.Length() == 0) return Failure(command, DB_E_NOTFOUND, "no policy has the GUID " + GuidText(guid));
  const std::string xml = BstrText(owned.m_str).ToUtf8();
  JsonLine answer;
  answer.Hresult(hr).Text("policy", GuidText(guid));
  if (path == nullptr) {
    answer.Text("xml", xml);
  } else {
    // The file is written before the answer is printed, so a failure here gives one JSON line and
    // not a success followed by an error. "bytes" is the size in UTF-8, where a letter such as é
    // counts as 2.
    if (!WriteFile(*path, xml)) return Failure(command, E_FAIL, "the file '" + *path + "' cannot be written");
    answer.Text("file", *path).Number("bytes", static_cast<int64_t>(xml.size()));
  }
  answer.Print();
  return 0;
}

int Policy(const LoadedModule& module, const std::vector<std::string>& args) {
  const char* command = "policy";
  Arguments parsed;
  std::string error;
  if (!parsed.Parse(args, WithModuleIdOptions({{"--update", nullptr}}), &error) ||
      !parsed.RequirePositional(2, 3, "export GUID [FILE], or import FILE", &error)) {
    return ArgumentFailure(command, error);
  }
  const std::vector<std::string>& words = parsed.positional();
  const bool exporting = words[0] == "export";
  // Every check of the words comes before the session is opened, so a mistaken call is refused
  // without a login. The general count of 2 to 3 words fits both forms; import is then narrowed to
  // exactly 2, as it has no third word to use.
  if (!exporting && words[0] != "import") return ArgumentFailure(command, "expected export or import, not '" + words[0] + "'");
  if (!exporting && words.size() != 2) return ArgumentFailure(command, "import takes one FILE");
  if (exporting && parsed.Has("--update")) return ArgumentFailure(command, "--update is an option of import");
  // Only export names a policy on the command line. For import the second word is the file, so it
  // must not be read as a GUID.
  GUID guid = GUID_NULL;
  if (exporting && !PolicyArgument(words[1], &guid, &error)) return ArgumentFailure(command, error);

  Exchange exchange;
  if (const int failed = exchange.Open(module, command, parsed); failed != 0) return failed;
  // The optional third word is passed as a pointer into `words`, which lives until the export
  // returns; null asks for the document in the answer itself.
  if (exporting) return ExportPolicy(exchange, command, guid, words.size() == 3 ? &words[2] : nullptr);
  CComBSTR file(CString::FromUtf8(words[1]).str());
  const bool update = parsed.Has("--update");
  const HRESULT hr = exchange.settings->ImportPolicyFromFile(file.m_str, update ? VARIANT_TRUE : VARIANT_FALSE);
  if (FAILED(hr)) {
    return LibraryFailure(command, hr, "importing the file",
                          "nothing of the document was stored: mend it and import it again");
  }
  JsonLine answer;
  answer.Hresult(hr).Text("file", words[1]).Bool("update", update);
  int64_t stored = 0;
  // For example, a document with two new policies and a third that exists already, imported
  // without --update, gives "imported":2 and one skip whose "element" is the number the library
  // reported.
  AnswerReport(answer, {{IMPORT_S_POLICIES_IMPORTED, "imported"}, {IMPORT_S_POLICIES_UPDATED, "updated"}},
               {{IMPORT_S_POLICY_WITHOUT_ID, "it has no usable \"id\" (a GUID in braces)"},
                {IMPORT_S_POLICY_EXISTS, "its policy exists, and --update was not given to overwrite it"},
                {IMPORT_S_POLICY_WITHOUT_ACTION, "its \"known\" or \"unknown\" action is missing, 0 or less"}},
               "element", &stored);
  // `stored` holds imported and updated policies together, so an import that only overwrote
  // existing ones brings no warning.
  if (stored == 0) StoredNothing(command, answer, "the document stored no policy");
  answer.Print();
  return 0;
}

// lists export|import GUID FILE
int Lists(const LoadedModule& module, const std::vector<std::string>& args) {
  const char* command = "lists";
  Arguments parsed;
  std::string error;
  GUID guid = GUID_NULL;
  if (!parsed.Parse(args, WithModuleIdOptions({}), &error) ||
      !parsed.RequirePositional(3, 3, "export|import, GUID and FILE", &error)) {
    return ArgumentFailure(command, error);
  }
  const std::vector<std::string>& words = parsed.positional();
  const bool exporting = words[0] == "export";
  if (!exporting && words[0] != "import") return ArgumentFailure(command, "expected export or import, not '" + words[0] + "'");
  // Both directions need an existing policy, so the GUID is read here without looking at the
  // direction, unlike in Policy.
  if (!PolicyArgument(words[1], &guid, &error)) return ArgumentFailure(command, error);

  Exchange exchange;
  if (const int failed = exchange.Open(module, command, parsed); failed != 0) return failed;
  // Checked ahead of export and import alike, so that an unknown GUID is answered with its own
  // text before a file is written or read.
  if (const int failed = exchange.RequirePolicy(command, guid); failed != 0) return failed;
  CComBSTR file(CString::FromUtf8(words[2]).str());
  const HRESULT hr = exporting ? exchange.settings->ExportListsToFile(guid, file.m_str)
                               : exchange.settings->ImportListsFromFile(guid, file.m_str);
  if (FAILED(hr)) {
    return exporting ? LibraryFailure(command, hr, "exporting the lists")
                     : LibraryFailure(command, hr, "importing the lists",
                                      "the policy's lists are as they were: mend the file and import it again");
  }
  JsonLine answer;
  answer.Hresult(hr).Text("policy", GuidText(guid)).Text("file", words[2]);
  // Only an import has counts and skips to tell; the answer of an export ends with the policy and
  // the file.
  if (!exporting) {
    int64_t stored = 0;
    AnswerReport(answer, {{IMPORT_S_ENTRIES_STORED, "stored"}},
                 {{IMPORT_S_LINE_WITHOUT_COMMA, "it has no comma (\"-,ENTRY\" or \"+,ENTRY\")"},
                  {IMPORT_S_LINE_WITHOUT_ADDRESS, "it has no address after its comma"}},
                 "line", &stored);
    // An import replaces both lists, so a file without one usable entry still succeeds and leaves
    // them empty. That loss is why the warning names the state of the lists and not just the
    // count.
    if (stored == 0) StoredNothing(command, answer, "the file stored no entry: both lists of the policy are empty");
  }
  answer.Print();
  return 0;
}

// Both rows ask for kModule, which is what allows the lambdas to dereference `module` without a
// check. The lambdas capture nothing, as they must to become the plain function pointer in
// HostCommand::run.
const HostCommand kCommands[] = {
    {"policy",
     "  policy export GUID [FILE] [--id-file FILE | --id -]\n"
     "                             the policy as a policy exchange document: in the answer's \"xml\", or\n"
     "                             written to FILE (UTF-8)\n"
     "  policy import FILE [--update] [--id-file FILE | --id -]\n"
     "                             import every policy of the document in FILE (\"policy\" or \"policies\")\n"
     "                             in one transaction; --update overwrites policies that exist\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Policy(*module, args); }},
    {"lists",
     "  lists export|import GUID FILE [--id-file FILE | --id -]\n"
     "                             the policy's black and white lists to or from a list text file\n"
     "                             (\"-,ENTRY\" and \"+,ENTRY\" lines in the code page BRENVIK_CODEPAGE or\n"
     "                             the locale's); an import replaces both lists\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Lists(*module, args); }},
};

}  // namespace

std::span<const HostCommand> ExchangeCommands() { return kCommands; }

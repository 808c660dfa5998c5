/*
 * Composes the error texts of the host's commands and prints them, returning the exit code for the
 * command to pass on. Library failures go through AnswerLibraryFailure, which joins cause and next
 * step and hands the text to Failure; that writes the line on standard error and leaves the JSON
 * to PrintFailure. ArgumentFailure writes its own standard error text but ends in PrintFailure
 * too.
 */
#include "tools/host/answers.h"

#include <cstdio>

#include "platform/com_error.h"
#include "platform/text.h"
#include "tools/host/command_table.h"
#include "tools/host/failure_words.h"
#include "tools/host/json.h"

std::string ErrorText(HRESULT hr, const char* what) {
  std::string text = std::string(what) + " failed";
  if (hr == DB_E_NOTFOUND) return text + ": no policy applies to the user";
  std::u16string meaning = SystemMessageText(hr);
  while (!meaning.empty() && (meaning.back() == u'\n' || meaning.back() == u'\r')) meaning.pop_back();
  if (!meaning.empty()) text += ": " + text::ToUtf8Lossy(meaning);
  return text;
}

std::string LibraryAccount::Reason() const {
  std::string reason;
  for (const ErrorRecord& r : records) {
    // Records without a description are skipped, so they leave no blank lines.
    if (r.description.empty()) continue;
    if (!reason.empty()) reason += '\n';
    reason += text::ToUtf8Lossy(r.description);
  }
  return reason;
}

LibraryAccount TakeLibraryAccount() { return LibraryAccount{TakeThreadErrorRecords()}; }

int PrintFailure(HRESULT hr, const std::string& error, const std::string& reason, int exitCode) {
  JsonLine line;
  line.Hresult(hr).Text("error", error);
  if (!reason.empty()) line.Text("reason", reason);
  line.Print();
  return exitCode;
}

int Failure(const char* command, HRESULT hr, const std::string& error, const std::string& reason) {
  std::fprintf(stderr, "brenvik-host %s: %s%s%s\n", command, error.c_str(), reason.empty() ? "" : ": ",
               reason.c_str());
  return PrintFailure(hr, error, reason);
}

namespace {

// Uses the host's own words when WordsForFailure knows the failure, else the system's text. A
// `next` from the caller wins over the one in those words, and with neither the error ends after
// the cause.
int AnswerLibraryFailure(const char* command, HRESULT hr, const char* what, const std::string& next, bool opening) {
  const LibraryAccount account = TakeLibraryAccount();
  std::string error;
  std::string then = next;
  if (const std::optional<FailureWords> words = WordsForFailure(hr, account.records, opening)) {
    error = std::string(what) + " failed: " + words->cause;
    if (then.empty()) then = words->next;
  } else {
    error = ErrorText(hr, what);
  }
  if (!then.empty()) {
    // "X failed: Access is denied." with the next step "log in" becomes "X failed: Access is
    // denied; log in". error is never empty here, since both branches put " failed" in it.
    if (error.back() == '.') error.pop_back();  // the system's texts end in one
    error += "; " + then;
  }
  return Failure(command, hr, error, account.Reason());
}

}  // namespace

int LibraryFailure(const char* command, HRESULT hr, const char* what, const std::string& next) {
  return AnswerLibraryFailure(command, hr, what, next, false);
}

int OpeningFailure(const char* command, HRESULT hr, const char* what) {
  return AnswerLibraryFailure(command, hr, what, std::string(), true);
}

int ArgumentFailure(const char* command, const std::string& message) {
  std::fprintf(stderr, "brenvik-host %s: %s\n", command, message.c_str());
  // A command the table does not know gets no usage, but still the JSON line and exit code 2.
  if (const HostCommand* c = FindCommand(command)) std::fprintf(stderr, "usage:\n%s", c->usage);
  return PrintFailure(E_INVALIDARG, message, std::string(), kExitUsage);
}

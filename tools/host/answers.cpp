#include "tools/host/answers.h"

#include <cstdio>
#include <vector>

#include "platform/com_error.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"

std::string ErrorText(HRESULT hr, const char* what) {
  std::string text = std::string(what) + " failed";
  if (hr == DB_E_NOTFOUND) return text + ": no policy applies to the user";
  std::u16string meaning = SystemMessageText(hr);
  while (!meaning.empty() && (meaning.back() == u'\n' || meaning.back() == u'\r')) meaning.pop_back();
  if (!meaning.empty()) text += ": " + text::ToUtf8Lossy(meaning);
  return text;
}

EventLogMark::EventLogMark() : newest_(NewestEventLogId()) {}

std::string EventLogMark::ErrorsSince() const {
  if (newest_ < 0) return std::string();
  std::vector<EventLogRecord> entries;
  std::string unread;
  ReadEventLog(newest_, &entries, &unread);
  std::string reason;
  for (const EventLogRecord& e : entries) {
    if (e.type != EVENTLOG_ERROR_TYPE) continue;
    if (!reason.empty()) reason += '\n';
    reason += text::ToUtf8Lossy(e.message);
  }
  return reason;
}

int PrintFailure(HRESULT hr, const std::string& error, const std::string& reason) {
  JsonLine line;
  line.Hresult(hr).Text("error", error);
  if (!reason.empty()) line.Text("reason", reason);
  line.Print();
  return kExitFailure;
}

int Failure(const char* command, HRESULT hr, const std::string& error, const std::string& reason) {
  std::fprintf(stderr, "brenvik-host %s: %s%s%s\n", command, error.c_str(), reason.empty() ? "" : ": ",
               reason.c_str());
  return PrintFailure(hr, error, reason);
}

int LibraryFailure(const char* command, HRESULT hr, const char* what, const EventLogMark& mark) {
  return Failure(command, hr, ErrorText(hr, what), mark.ErrorsSince());
}

int ArgumentFailure(const char* command, const std::string& message) {
  std::fprintf(stderr, "brenvik-host %s: %s\n", command, message.c_str());
  if (const HostCommand* c = FindCommand(command)) std::fprintf(stderr, "usage:\n%s", c->usage);
  return PrintFailure(E_INVALIDARG, message);
}

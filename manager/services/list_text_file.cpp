// ISettings' list text file: a policy's black and white lists as 8-bit text in the ANSI code
// page (platform/code_page.h), one entry a line: "-," and the address for a black entry,
// "+," for a white one, each line ending in CR LF, the black lines first. Entries with a time
// window are not written.
//
// The import replaces both lists, timed entries included, by the file's lines: a line is cut
// at its first ","; a sign of exactly "+" (blanks around it dropped) makes a white entry,
// any other sign a black one; a line without a comma is no entry. Each address takes the
// one stored form every list writer gives it (database/list_entry.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "database/list_entry.h"
#include "database/policy_rows.h"
#include "database/url_lists.h"
#include "manager/face_method.h"
#include "manager/services/policy_url_list.h"
#include "platform/code_page.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/xml_document.h"

namespace {

constexpr const char16_t* kImportError = u"Ошибка импорта данных: ";
constexpr const char16_t* kExportError = u"Ошибка экспорта данных: ";
// The largest list file the import reads.
constexpr size_t kMaxListFileBytes = kMaxXmlFileBytes;

constexpr char16_t kBlackSign = u'-';
constexpr char16_t kWhiteSign = u'+';

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A failure of the file system on `path`: its HRESULT, with the reason in the error record.
[[noreturn]] void ThrowFileError(int error, const std::string& path, const char16_t* what) {
  ThrowWriteRefused(HRESULT_FROM_WIN32(static_cast<LONG>(Win32ErrorFromErrno(error))),
                    text::Format(u"the file \"%s\" %s: %s", path, what, std::strerror(error)));
}

[[noreturn]] void ThrowUnknownCodePage() {
  ThrowWriteRefused(E_FAIL, text::Format(u"the code page \"%s\" is not known", code_page::Name()));
}

// The whole of a regular file of at most kMaxListFileBytes; anything else is refused before
// it is opened, so that no import waits on a pipe or reads a device.
std::string ReadListFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) ThrowFileError(errno, path, u"cannot be read");
  if (!S_ISREG(st.st_mode)) ThrowWriteRefused(E_INVALIDARG, text::Format(u"\"%s\" names no regular file", path));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) ThrowFileError(errno, path, u"cannot be read");
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      if (n < 0) ThrowFileError(error, path, u"cannot be read");
      return bytes;
    }
    if (bytes.size() + static_cast<size_t>(n) > kMaxListFileBytes) {
      close(fd);
      ThrowWriteRefused(E_INVALIDARG, text::Format(u"the file \"%s\" is larger than the %u bytes a list import reads",
                                                   path, static_cast<unsigned>(kMaxListFileBytes)));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Replaces the file's contents by `bytes` (a new file when there is none); only a regular
// file is ever written.
void WriteListFile(const std::string& path, const std::string& bytes) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ThrowWriteRefused(E_INVALIDARG, text::Format(u"\"%s\" names no regular file", path));
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) ThrowFileError(errno, path, u"cannot be written");
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      ThrowFileError(error, path, u"cannot be written");
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ThrowFileError(errno, path, u"cannot be written");
}

}  // namespace

HRESULT CManager::ExportListsToTextFile(const GUID& policy, const std::string& path) {
  return RunFaceMethod({kExportError, kExportError, kExportError}, OnFailure::kNothing, [&]() -> HRESULT {
    const int32_t policyId = GetPolicyIdByGuid(policy, session_, cipher_);
    if (policyId < 1) return E_FAIL;
    std::u16string text;
    for (const auto& [type, sign] : {std::pair{kBlackList, kBlackSign}, std::pair{kWhiteList, kWhiteSign}}) {
      const PolicyUrlList entries(*this, policyId, type, CountPolicyUrlList(session_, cipher_, type, policyId));
      for (const LIST_URL& entry : entries.items()) {
        if (entry.m_startTime != 0.0 || entry.m_stopTime != 0.0) continue;
        text += sign;
        text += u',';
        text += BstrText(entry.m_url).str();
        text += u"\r\n";
      }
    }
    // Nothing to write leaves the file as it is.
    if (text.empty()) return S_OK;
    std::string bytes;
    if (!code_page::FromUtf16(text, &bytes)) ThrowUnknownCodePage();
    WriteListFile(path, bytes);
    return S_OK;
  });
}

HRESULT CManager::ImportListsFromTextFile(const GUID& policy, const std::string& path) {
  return RunFaceMethod({kImportError, kImportError, kImportError}, OnFailure::kRollBack, [&]() -> HRESULT {
    const int32_t policyId = GetPolicyIdByGuid(policy, session_, cipher_);
    if (policyId < 1) return E_FAIL;
    std::u16string text;
    if (!code_page::ToUtf16(ReadListFile(path), &text)) ThrowUnknownCodePage();

    // The entries of each list in the order of their lines, all checked before any is written.
    std::vector<CComBSTR> black;
    std::vector<CComBSTR> white;
    const std::u16string_view all(text);
    int line = 0;
    for (size_t start = 0; start < all.size();) {
      const size_t end = std::min(all.find(u'\n', start), all.size());
      const std::u16string_view content = all.substr(start, end - start);
      start = end + 1;
      ++line;
      const size_t comma = content.find(u',');
      if (comma == std::u16string_view::npos) continue;
      const std::u16string_view url = Trim(content.substr(comma + 1));
      const ListEntry entry = ListEntryStoredForm(CString(url));
      if (const char16_t* why = ListEntryRefusal(entry.form)) {
        ThrowWriteRefused(E_INVALIDARG, text::Format(u"the line %d of \"%s\": %s", line, path, why));
      }
      // An empty address is no entry: it could never match.
      if (entry.form == ListEntryForm::kEmpty) continue;
      std::vector<CComBSTR>& list = Trim(content.substr(0, comma)) == std::u16string_view(u"+") ? white : black;
      list.emplace_back(url);
      if (list.back().m_str == nullptr) throw std::bad_alloc();
    }

    session_.BeginTrans();
    {
      OLEDBCryptoRecordTable<CListUrlAccessor> rows(&session_, &cipher_);
      DeleteAllPolicyUrls(rows, policyId);
    }
    for (const auto& [type, texts] : {std::pair{kBlackList, &black}, std::pair{kWhiteList, &white}}) {
      std::vector<LIST_URL> items;
      for (const CComBSTR& t : *texts) items.push_back(LIST_URL{t.m_str, 0.0, 0.0});
      WritePolicyUrlList(static_cast<INT>(items.size()), items.data(), policyId, type);
    }
    session_.CommitTrans();
    return S_OK;
  });
}

// List entries as administrators type them and as list files and imports bring them: the
// splitter, the query rewrite, the stored and displayed forms and the host fold. The input
// is read as UTF-16 code units (little-endian pairs), lone surrogates included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/host_fold.h"
#include "database/list_entry.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const CString text(units);

  ListUrlParts parts;
  const ListUrlSplit split = SplitListUrl(units, &parts);
  if (split == ListUrlSplit::kSplit || split == ListUrlSplit::kHostAndPort) {
    Require(static_cast<size_t>(parts.host.GetLength()) <= kMaxSplitHostChars);
    Require(static_cast<size_t>(parts.path.GetLength()) <= kMaxPathChars || parts.scheme.CompareNoCase(u"file") == 0);
    NormalizeListUrl(parts);
    Require(parts.extra.IsEmpty() || parts.extra[0] == u'?');
  }

  const ListEntry entry = ListEntryStoredForm(text);
  if (entry.form == ListEntryForm::kStored) {
    Require(!entry.text.IsEmpty() && entry.text.GetLength() <= kMaxListEntryChars);
    ListEntryDisplayedForm(entry.text);
  } else {
    Require(entry.text.IsEmpty());
  }
  ListEntryDisplayedForm(text);
  ReverseDnsNameToIp(text);
  // Folding is stable: what a list stores folds to itself when the URL check folds it again.
  const std::u16string folded = FoldHost(units);
  Require(FoldHost(folded) == folded);
  return 0;
}

// Addresses as callers pass them, and list entries as administrators type them and as list
// files and imports bring them: the normal form, the stored and displayed forms and the host
// fold. The input is read as UTF-16 code units (little-endian pairs), lone surrogates
// included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/host_fold.h"
#include "database/list_entry.h"
#include "database/normal_address.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const CString text(units);

  // A stored row is read in normal form on every check: the form must be its own, or the
  // rows it names would match nothing the next time.
  const NormalAddress normal = NormalizeAddress(units);
  Require(normal.hostLength <= normal.text.str().size());
  const NormalAddress again = NormalizeAddress(normal.text.str());
  Require(again.text == normal.text && again.hostLength == normal.hostLength);
  const NormalListEntry entry = NormalizeListEntry(units);
  Require(NormalizeListEntry(entry.text.str()).text == entry.text);

  const ListEntry stored = ListEntryStoredForm(text);
  if (stored.form == ListEntryForm::kStored) {
    Require(!stored.text.IsEmpty() && stored.text.GetLength() <= kMaxListEntryChars);
    ListEntryDisplayedForm(stored.text);
  } else {
    Require(stored.text.IsEmpty());
  }
  ListEntryDisplayedForm(text);
  ReverseDnsNameToIp(text);
  // Folding is stable: what a list stores folds to itself when the URL check folds it again.
  const std::u16string folded = FoldHost(units);
  Require(FoldHost(folded) == folded);
  return 0;
}

#include "module/class_table.h"

#include "filter/filter.h"
#include "module/guids.h"

namespace {

// Classes are added here as they are built.
const CoclassEntry kCoclasses[] = {
    {&CLSID_Filter, u"Filter", u"trvservice.filter.1", u"trvservice.filter", u"Both", CreateFilterObject},
};

}  // namespace

std::span<const CoclassEntry> Coclasses() { return kCoclasses; }

const CoclassEntry* FindCoclass(REFCLSID clsid) {
  for (const CoclassEntry& c : kCoclasses) {
    if (*c.clsid == clsid) return &c;
  }
  return nullptr;
}

// IFilter2::CheckURL through the loaded library on the database of the decision benchmark:
// a cached host, a listed host, and a cached host with a path (which adds the whole-address
// list check), on one thread and on eight.
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/populated_database.h"
#include "interfaces/filter_interfaces.h"
#include "testing/loaded_module.h"

namespace {

using namespace bench_support;

IFilter2* Filter() {
  static IFilter2* filter = [] {
    Database();
    IFilter2* f = nullptr;
    testing_support::CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&f));
    return f;
  }();
  return filter;
}

void CheckUrl(benchmark::State& state) {
  static std::once_flag ready;
  std::call_once(ready, [] { Filter(); });
  IFilter2* filter = Filter();
  const int kind = static_cast<int>(state.range(0));
  int i = state.thread_index() * 100003;
  INT categories[64];
  for (auto _ : state) {
    CString url = HostOf(kind == 2 ? 0 : kind, i);
    if (kind == 2) url += u"/news/today.html?id=1";
    CComBSTR usid(SidFor(kind == 2 ? 0 : kind, i).str()), address(url.str());
    _CHECK_PARAMS p{};
    p.maxCategories = 64;
    p.categories = categories;
    if (FAILED(filter->CheckURL(usid, address, &p))) state.SkipWithError("CheckURL failed");
    ++i;
  }
  state.SetLabel(kind == 0 ? "cached host" : kind == 1 ? "listed host" : "cached host with a path");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CheckUrl)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CheckUrl)->Arg(0)->Arg(1)->Arg(2)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

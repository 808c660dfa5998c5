// The main of the benchmarks that touch the registry, the event log or a database: they run
// in a state folder of their own, so that nothing of the machine's is read or changed.
#include <benchmark/benchmark.h>

#include "testing/temp_folder.h"

int main(int argc, char** argv) {
  testing_support::UseFreshStateFolder();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

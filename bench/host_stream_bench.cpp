// `brenvik-host check-url SID -` as a proxy or a script drives it, beside the library's own
// CheckURL on the same requests. A policy database (set up with `init`) whose default policy's
// black list holds 100,000 domains (`lists import`), and three streams of 100,000 requests
// for a user of that policy:
//  - host: hosts alone, half of them listed, each host asked at most a few times;
//  - path: whole addresses whose hosts are mostly new, half of them listed;
//  - zipf: whole addresses of a browsing mix, their hosts drawn by a Zipf law from 20,000
//    (half of them listed), the paths from a few hundred.
// A stream runs the host tool as a child process with the request file as its standard input
// and counts from its start to its last answer; how long it then takes to exit is counted
// apart (exit_ms). The library's figure checks the same requests through the loaded library
// on one thread, after the streams.
//
//   bench_host_stream [--inputs_dir=DIR] [benchmark flags]
//
// --inputs_dir keeps the domain list (domains.txt, a domain a line) and the request files
// (requests-host.txt, requests-path.txt, requests-zipf.txt, the lines the host tool reads)
// in DIR, so that another filter can be fed the same.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "testing/loaded_module.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDomains = 100000;
constexpr int kRequests = 100000;
constexpr int kZipfHosts = 20000;
constexpr int kZipfPaths = 300;
constexpr const char* kUser = "S-1-5-21-10-20-30-1001";

// A host name of 5 to 12 letters and digits under one of a few top-level domains, the same
// for the same seed.
std::string RandomHost(std::mt19937& rng) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr const char* kTopLevel[] = {".com", ".net", ".org", ".ru", ".de", ".info"};
  std::uniform_int_distribution<int> length(5, 12), letter(0, 35), top(0, 5), sub(0, 3);
  std::string host;
  if (sub(rng) == 0) host = "www.";
  for (int i = length(rng); i > 0; --i) host += kLetters[letter(rng)];
  return host + kTopLevel[top(rng)];
}

std::string RandomPath(std::mt19937& rng) {
  std::uniform_int_distribution<int> n(1, 99999), kind(0, 2);
  switch (kind(rng)) {
    case 0: return "/news/" + std::to_string(n(rng)) + ".html";
    case 1: return "/search?q=item" + std::to_string(n(rng)) + "&page=2";
    default: return "/static/img/" + std::to_string(n(rng)) + ".png";
  }
}

struct Inputs {
  std::vector<std::string> domains;  // the black list
  std::vector<std::string> streams[3];
};

Inputs MakeInputs() {
  std::mt19937 rng(3303);
  Inputs in;
  // Listed and unlisted hosts are distinct names.
  std::vector<std::string> others;
  {
    std::vector<std::string> all;
    while (static_cast<int>(all.size()) < kDomains + kRequests + kZipfHosts) all.push_back(RandomHost(rng));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::shuffle(all.begin(), all.end(), rng);
    in.domains.assign(all.begin(), all.begin() + kDomains);
    others.assign(all.begin() + kDomains, all.end());
  }
  const auto mixed = [&](int first, bool path) {
    std::vector<std::string> lines;
    std::uniform_int_distribution<int> listed(0, 1);
    for (int i = 0; i < kRequests; ++i) {
      // Each listed or unlisted host of the half of the stream is asked once, in a random order.
      const int n = first + i / 2;
      std::string host = listed(rng) != 0 ? in.domains[n % kDomains] : others[n % others.size()];
      lines.push_back(path ? host + RandomPath(rng) : host);
    }
    std::shuffle(lines.begin(), lines.end(), rng);
    return lines;
  };
  in.streams[0] = mixed(0, false);
  in.streams[1] = mixed(kRequests / 2, true);
  std::vector<std::string> hosts;
  for (int i = 0; i < kZipfHosts; ++i) {
    hosts.push_back(i % 2 == 0 ? in.domains[(kDomains - 1 - i) % kDomains] : others[(others.size() - 1 - i)]);
  }
  std::vector<std::string> paths;
  for (int i = 0; i < kZipfPaths; ++i) paths.push_back(RandomPath(rng));
  std::vector<double> weights(kZipfHosts);
  for (int rank = 0; rank < kZipfHosts; ++rank) weights[rank] = 1.0 / (rank + 1);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  std::uniform_int_distribution<int> path(0, kZipfPaths - 1);
  for (int i = 0; i < kRequests; ++i) in.streams[2].push_back(hosts[zipf(rng)] + paths[path(rng)]);
  return in;
}

void WriteLines(const std::string& file, const std::vector<std::string>& lines, const char* prefix = "") {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& l : lines) out << prefix << l << '\n';
  if (!out) throw std::runtime_error("cannot write " + file);
}

// Runs the host tool with `arguments`, `input` on its standard input; its standard output.
std::string RunHost(const std::vector<std::string>& arguments, const std::string& inputFile) {
  std::string command = BRENVIK_HOST;
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " < '" + inputFile + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// The text of a JSON member of an answer ("policy":"{...}").
std::string Member(const std::string& answer, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = answer.find(key);
  if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + answer);
  const size_t start = at + key.size();
  return answer.substr(start, answer.find('"', start) - start);
}

struct Setup {
  testing_support::TempFolder folder;
  std::string streamFiles[3];
  Inputs inputs;
  IFilter2* filter = nullptr;
};

std::string g_inputsDir;
std::unique_ptr<Setup> g_setup;

Setup& Prepared() {
  if (g_setup != nullptr) return *g_setup;
  auto setup = std::make_unique<Setup>();
  setup->inputs = MakeInputs();
  const std::string dir = g_inputsDir.empty() ? setup->folder.path() : g_inputsDir;
  const std::string secret = setup->folder.File("password");
  WriteLines(secret, {"bench"});
  RunHost({"init", "--db", setup->folder.File("policy.db"), "--password-file", secret}, "/dev/null");
  const std::string policy = Member(RunHost({"list-show", "black"}, "/dev/null"), "policy");
  const std::string list = setup->folder.File("list.txt");
  WriteLines(list, setup->inputs.domains, "-,");
  RunHost({"lists", "import", policy, list}, "/dev/null");
  WriteLines(dir + "/domains.txt", setup->inputs.domains);
  const char* names[] = {"host", "path", "zipf"};
  for (int s = 0; s < 3; ++s) {
    setup->streamFiles[s] = dir + "/requests-" + names[s] + ".txt";
    WriteLines(setup->streamFiles[s], setup->inputs.streams[s]);
  }
  g_setup = std::move(setup);
  return *g_setup;
}

// One run of the stream: the seconds to its last answer and to its exit, after every line
// was answered without an error.
struct StreamRun {
  double toLastAnswer;
  double toExit;
};

StreamRun RunStream(const std::string& requests, size_t lines) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, requests.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string host = BRENVIK_HOST, command = "check-url", user = kUser, dash = "-";
  char* argv[] = {host.data(), command.data(), user.data(), dash.data(), nullptr};
  pid_t child = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&child, host.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the host tool");
  size_t answered = 0, errors = 0;
  Clock::time_point last = start;
  char buffer[1 << 16];
  std::string tail;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    tail.append(buffer, static_cast<size_t>(n));
    size_t at = 0;
    for (size_t end; (end = tail.find('\n', at)) != std::string::npos; at = end + 1) {
      ++answered;
      if (tail.compare(at, 21, "{\"hr\":\"0x00000000\",\"a") != 0) ++errors;
    }
    tail.erase(0, at);
    if (answered == lines) last = Clock::now();
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const auto exited = Clock::now();
  if (answered != lines || errors != 0) {
    throw std::runtime_error(std::to_string(answered) + " answers of " + std::to_string(lines) + ", " +
                             std::to_string(errors) + " failed");
  }
  return StreamRun{std::chrono::duration<double>(last - start).count(),
                   std::chrono::duration<double>(exited - start).count()};
}

void HostStream(benchmark::State& state, int stream) {
  Setup& setup = Prepared();
  const size_t lines = setup.inputs.streams[stream].size();
  double exit = 0;
  for (auto _ : state) {
    try {
      const StreamRun run = RunStream(setup.streamFiles[stream], lines);
      state.SetIterationTime(run.toLastAnswer);
      exit += run.toExit - run.toLastAnswer;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
  state.counters["exit_ms"] = 1000 * exit / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The same requests through the loaded library, each line once: as many iterations as lines.
void Library(benchmark::State& state, int stream) {
  Setup& setup = Prepared();
  if (setup.filter == nullptr &&
      FAILED(testing_support::CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&setup.filter)))) {
    state.SkipWithError("no Filter object");
    return;
  }
  std::vector<CComBSTR> urls;
  for (const std::string& line : setup.inputs.streams[stream]) urls.emplace_back(text::FromUtf8Lossy(line));
  const CComBSTR user(text::FromUtf8Lossy(kUser));
  size_t i = 0;
  for (auto _ : state) {
    INT categories[64];
    _CHECK_PARAMS params{};
    params.maxCategories = 64;
    params.categories = categories;
    if (FAILED(setup.filter->CheckURL(user.m_str, urls[i++ % urls.size()].m_str, &params))) {
      state.SkipWithError("CheckURL failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Register() {
  const char* names[] = {"host", "path", "zipf"};
  for (int s = 0; s < 3; ++s) {
    benchmark::RegisterBenchmark((std::string("HostStream/") + names[s]).c_str(), HostStream, s)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (int s = 0; s < 3; ++s) {
    benchmark::RegisterBenchmark((std::string("Library/") + names[s]).c_str(), Library, s)
        ->Iterations(kRequests)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string flag = "--inputs_dir=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind(flag, 0) == 0) g_inputsDir = argv[i] + flag.size();
    else argv[kept++] = argv[i];
  }
  argc = kept;
  testing_support::UseFreshStateFolder();
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_setup != nullptr && g_setup->filter != nullptr) g_setup->filter->Release();
  g_setup.reset();
  return 0;
}

/*
 * Times plugin methods called through the loaded module and sets each rate beside memcpy on a
 * buffer of the same size. RegisterMethodBench only stores a Case; the module is loaded when the
 * first benchmark body asks for Plugin::Get, and later ones share that module and host. A body
 * makes one input string, times repeated CallOnce calls on it, releases it and then runs
 * MemcpyRate. Without TC_MINI_BENCH the body is handed to Google Benchmark; with it, cases wait in
 * Registry until main walks them.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "simulator/host_simulator.h"
#include "simulator/plugin_module.h"

#if !defined(TC_MINI_BENCH)
#include <benchmark/benchmark.h>
#endif

namespace tc_bench {
namespace {

// The empty asm takes the pointer and claims to touch memory, so the compiler must assume the
// buffer is read and cannot drop the copies into it.
inline void Escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

// One module and one simulator for the whole run, logging off.
struct Plugin {
  sim::HostSimulator host;
  std::unique_ptr<sim::PluginModule> module;
  std::vector<sim::Method> methods;

  // The first call loads the module and later calls return the same object, which is never
  // deleted. A failed load prints the loader's error and ends the process with status 1.
  static Plugin& Get() {
    static Plugin* plugin = [] {
      auto* p = new Plugin();
      p->host.SetLogging(false);
      p->host.SetNewStringFill(std::nullopt);
      std::string error;
      p->module = sim::PluginModule::Load(sim::DefaultPluginPath(), &error);
      if (!p->module) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        std::exit(1);
      }
      // The entry has to run before the method list is read, since the module registers its
      // methods through the resolver it is given here.
      p->module->entry()(p->host.Resolver());
      p->methods = sim::RegisteredMethods(p->host);
      return p;
    }();
    return *plugin;
  }

  // Returns the first method of that exact name. The reference points into `methods`, which does
  // not change once Get has filled it. An unknown name ends the run.
  const sim::Method& Find(const std::string& name) {
    for (const sim::Method& m : methods) {
      if (m.name() == name) return m;
    }
    std::fprintf(stderr, "bench: the module registers no method %s\n", name.c_str());
    std::exit(1);
  }
};

struct Case {
  std::string method;
  std::string input;
  Arg arg;
};

// One call as the host makes it; the result is given back at once.
inline void CallOnce(Plugin& p, const sim::Method& m, HostString data, const Arg& arg) {
  // An explicit lineWrap of 0 is passed on as 0; only an Arg without a value becomes 76.
  HostString result = m.kind() == sim::Method::Kind::kDataLineWrap
                          ? m.Call(data, arg.line_wrap.value_or(76))
                          : m.Call(data);
  if (!result) {
    std::fprintf(stderr, "bench: %s returned nil\n", m.name().c_str());
    std::exit(1);
  }
  // Callers time this whole function, so giving the result back is part of the reported time per
  // call.
  p.host.Release(result);
  p.host.Collect();
}

// memcpy's rate on a buffer of `n` bytes, in bytes per second: the best of a
// few rounds of about 20 ms each.
double MemcpyRate(std::size_t n) {
  // At least one element, so that n = 0 still has real buffers. Filling both vectors here also
  // touches their pages before the clock starts.
  std::vector<char> src(std::max<std::size_t>(n, 1), 'x');
  std::vector<char> dst(src.size());
  using Clock = std::chrono::steady_clock;
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    std::size_t copies = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    // The clock is read once per 64 copies, which keeps its cost small for short buffers. At 1 MiB
    // one batch already moves 64 MiB, so a round may run past 20 ms.
    do {
      for (int i = 0; i < 64; ++i) {
        std::memcpy(dst.data(), src.data(), n);
        Escape(dst.data());
      }
      copies += 64;
      elapsed = Clock::now() - start;
    } while (elapsed.count() < 0.02);
    best = std::max(best, static_cast<double>(copies * n) / elapsed.count());
  }
  return best;
}

#if defined(TC_MINI_BENCH)
// A function-local static is built on first use, so static initializers in other source files can
// register cases whatever order they run in.
std::vector<std::pair<std::string, Case>>& Registry() {
  static std::vector<std::pair<std::string, Case>> registry;
  return registry;
}
#endif

}  // namespace

// Takes the low eight bits of one draw per byte. The same seed gives the same bytes, and a shorter
// result is a prefix of a longer one.
std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

#if !defined(TC_MINI_BENCH)

void RegisterMethodBench(const std::string& name, std::string method, std::string input, Arg arg) {
  // The lambda runs long after this function returns and may be copied by the library; the shared
  // pointer keeps one input alive for all copies.
  auto c = std::make_shared<Case>(Case{std::move(method), std::move(input), arg});
  // The library owns what it registers, which the analyzer cannot see.
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) {
    Plugin& p = Plugin::Get();
    const sim::Method& m = p.Find(c->method);
    HostString data = p.host.NewString(c->input);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) CallOnce(p, m, data, c->arg);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    p.host.Release(data);
    p.host.Collect();

    // Counts input bytes, not output: 1000 iterations on 1024 bytes in 1 ms give 1.024e9 bytes per
    // second, shown as 1024 MB/s.
    const double rate = static_cast<double>(state.iterations()) *
                        static_cast<double>(c->input.size()) / elapsed.count();
    const double memcpy_rate = MemcpyRate(c->input.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->input.size()));
    state.counters["MB/s"] = rate / 1e6;
    state.counters["memcpy_MB/s"] = memcpy_rate / 1e6;
    state.counters["ratio"] = rate / memcpy_rate;
  })->Unit(benchmark::kMicrosecond);
}

#else

void RegisterMethodBench(const std::string& name, std::string method, std::string input, Arg arg) {
  Registry().emplace_back(name, Case{std::move(method), std::move(input), arg});
}

#endif

}  // namespace tc_bench

#if defined(TC_MINI_BENCH)

// The Windows build's runner: each case runs for about half a second (at least
// ten calls); same figures as natively. A filter substring may be given.
int main(int argc, char** argv) {
  using namespace tc_bench;
  using Clock = std::chrono::steady_clock;
  const std::string filter = argc > 1 ? argv[1] : "";
  std::printf("%-48s %12s %12s %12s %8s\n", "benchmark", "us/call", "MB/s", "memcpy_MB/s", "ratio");
  for (const auto& [name, c] : Registry()) {
    // Skipping comes before Plugin::Get, so a filter that matches nothing loads no module.
    if (!filter.empty() && name.find(filter) == std::string::npos) continue;
    Plugin& p = Plugin::Get();
    const sim::Method& m = p.Find(c.method);
    HostString data = p.host.NewString(c.input);
    CallOnce(p, m, data, c.arg);  // warm-up
    std::size_t calls = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    // Both limits must be met: calls of 100 ms each go on to ten calls and one second, while quick
    // calls stop after half a second.
    do {
      CallOnce(p, m, data, c.arg);
      ++calls;
      elapsed = Clock::now() - start;
    } while (elapsed.count() < 0.5 || calls < 10);
    p.host.Release(data);
    p.host.Collect();
    const double rate = static_cast<double>(calls * c.input.size()) / elapsed.count();
    const double memcpy_rate = MemcpyRate(c.input.size());
    std::printf("%-48s %12.2f %12.1f %12.1f %8.4f\n", name.c_str(),
                elapsed.count() * 1e6 / static_cast<double>(calls), rate / 1e6, memcpy_rate / 1e6,
                rate / memcpy_rate);
  }
  return 0;
}

#endif

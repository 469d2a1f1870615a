// codec_bench: the methods through the real module and a lean host, beside
// memcpy of the same buffer in the same run, and every fast path of each
// codec on its own. The same runner is built natively and for Windows (run
// under Wine); scripts/bench.sh runs both and sets them side by side.
//
//   codec_bench [--module PATH] [--today PATH] [--filter TEXT] [--passes N]
//               [--reps N] [--no-paths] [--no-pin] [--tsv]
//
// Every figure is the best of many rounds of about 10 ms each: --reps rounds
// of each row in each of --passes passes over all rows, each pass on the CPU
// that runs a probe fastest just then. Others build on the machine too; the
// best round is the one they disturbed least.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/inputs.h"
#include "bench/lean_host.h"
#include "bench/pin_cpu.h"
#include "codecs/base64.h"
#include "codecs/paths.h"
#include "simulator/plugin_module.h"

namespace {

using codec::Direction;
using tc_bench::EnglishLikeText;
using tc_bench::QueryValue;
using tc_bench::RandomBytes;
using tc_bench::SprinkleBlanks;

constexpr std::size_t kMiB = std::size_t{1024} * 1024;
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kShort = 16;

// Figures held to "no slower than today" pass within this much of today's
// figure: two runs of the same build differ by about this much here.
constexpr double kNoiseMargin = 0.05;

struct Options {
  std::string module;
  std::string today_module;  // measured beside the module, as today's figures
  std::string filter;
  int passes = 5;
  int reps = 3;
  double round_seconds = 0.01;
  bool paths = true;
  bool pin = true;
  bool tsv = false;
};

// Keeps the compiler from dropping a store or a result it sees no use for.
inline void Escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }
template <class T>
inline void Keep(T value) {
  asm volatile("" : : "r"(value));
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "codec_bench: %s\n", why.c_str());
  std::exit(1);
}

// --- timing ----------------------------------------------------------------

// ns per call of `f` over one round of at least `seconds`; calls go in batches
// that grow until reading the clock costs nothing worth counting.
template <class F>
double Round(F&& f, double seconds) {
  using Clock = std::chrono::steady_clock;
  std::size_t calls = 0;
  std::size_t batch = 1;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (std::size_t i = 0; i < batch; ++i) f();
    calls += batch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed < seconds / 64) batch *= 2;
  } while (elapsed < seconds);
  return elapsed * 1e9 / static_cast<double>(calls);
}

// memcpy of `n` bytes from `src` into a buffer of its own.
struct Memcpy {
  Memcpy(const void* from, std::size_t size) : src(from), n(size), dst(size + 1) {}
  void operator()() {
    std::memcpy(dst.data(), src, n);
    Escape(dst.data());
  }
  const void* src;
  std::size_t n;
  std::vector<char> dst;
};

// --- the codec paths -------------------------------------------------------

using Bytes = std::span<const std::uint8_t>;
using OutBytes = std::span<std::uint8_t>;

Bytes AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A path of either kind; the Base64 encoder's size comes from the length.
struct AnyPath {
  const char* name;
  unsigned needs;
  const codec::CodecPath* path;
  const codec::Base64EncodePath* base64_encode;

  // Size pass, then fill pass into `out`; returns the bytes written.
  std::size_t Run(Bytes in, OutBytes out, std::int32_t line_wrap) const {
    const std::int64_t m = path ? path->size(in) : codec::Base64EncodedSize(in.size(), line_wrap);
    if (m < 0 || static_cast<std::uint64_t>(m) > out.size()) Fail("output buffer too small");
    const OutBytes exact = out.first(static_cast<std::size_t>(m));
    return path ? path->fill(in, exact) : base64_encode->fill(in, exact, line_wrap);
  }
};

// What a row runs on: one direction of a codec.
struct Codec {
  bool base64_encode;
  Direction direction;  // when not the Base64 encoder

  std::vector<AnyPath> Paths() const {
    std::vector<AnyPath> paths;
    if (base64_encode) {
      for (const auto& p : codec::Base64EncodePaths())
        paths.push_back({p.name, p.needs, nullptr, &p});
    } else {
      for (const auto& p : codec::Paths(direction)) paths.push_back({p.name, p.needs, &p, nullptr});
    }
    return paths;
  }
  AnyPath Rule() const { return Paths().front(); }
};

constexpr Codec kBase64Encode{true, Direction::kBase64Decode};
constexpr Codec kBase64Decode{false, Direction::kBase64Decode};
constexpr Codec kQpEncode{false, Direction::kQuotedPrintableEncode};
constexpr Codec kQpDecode{false, Direction::kQuotedPrintableDecode};
constexpr Codec kUrlEncode{false, Direction::kURLComponentEncode};
constexpr Codec kUrlDecode{false, Direction::kURLComponentDecode};

// The rule's output for `in`.
std::string RuleOutput(const Codec& c, const std::string& in, std::int32_t line_wrap) {
  const AnyPath rule = c.Rule();
  const std::int64_t m =
      rule.path ? rule.path->size(AsBytes(in)) : codec::Base64EncodedSize(in.size(), line_wrap);
  std::string out(static_cast<std::size_t>(m), '\0');
  rule.Run(AsBytes(in), {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}, line_wrap);
  return out;
}

// --- the rows --------------------------------------------------------------

// A row's input of about `n` bytes.
using MakeInput = std::string (*)(std::size_t n);

// The encoder's output for data made by `make`, about `n` bytes long.
template <class Make>
std::string EncodedToSize(std::size_t n, Make make) {
  const std::uint64_t grown = std::max<std::size_t>(make(n).size(), 1);
  return make(static_cast<std::size_t>(std::uint64_t{n} * n / grown));
}

std::string Random(std::size_t n) { return RandomBytes(n); }
std::string Text(std::size_t n) { return EnglishLikeText(n); }
std::string Query(std::size_t n) { return QueryValue(n); }
std::string Base64Lines(std::size_t n) {
  return EncodedToSize(n,
                       [](std::size_t m) { return RuleOutput(kBase64Encode, RandomBytes(m), 76); });
}
std::string Base64Sprinkled(std::size_t n) {
  return EncodedToSize(n, [](std::size_t m) {
    return SprinkleBlanks(RuleOutput(kBase64Encode, RandomBytes(m), 76));
  });
}
std::string QpOfText(std::size_t n) {
  return EncodedToSize(n,
                       [](std::size_t m) { return RuleOutput(kQpEncode, EnglishLikeText(m), 0); });
}
// The same with every line ending in LF alone, soft line breaks too, as
// text files and mail stores on Unix hold it.
std::string QpOfTextLf(std::size_t n) {
  return EncodedToSize(n, [](std::size_t m) {
    std::string lf;
    for (char c : RuleOutput(kQpEncode, EnglishLikeText(m), 0)) {
      if (c != '\r') lf += c;
    }
    return lf;
  });
}
std::string QpOfRandom(std::size_t n) {
  return EncodedToSize(n, [](std::size_t m) { return RuleOutput(kQpEncode, RandomBytes(m), 0); });
}
std::string UrlOfQuery(std::size_t n) {
  return EncodedToSize(n, [](std::size_t m) { return RuleOutput(kUrlEncode, QueryValue(m), 0); });
}
std::string UrlOfRandom(std::size_t n) {
  return EncodedToSize(n, [](std::size_t m) { return RuleOutput(kUrlEncode, RandomBytes(m), 0); });
}

// A row's figures: ratio to memcpy at 1 MiB, ns per call at 1 KiB and 16 bytes.
struct Figures {
  double ratio;
  double ns_kib;
  double ns_short;
};

struct Row {
  const char* name;
  const char* method;
  Codec codec;
  std::int32_t line_wrap;  // EncodeBase64 only
  MakeInput input;
  // The goal at 1 MiB and at 1 KiB; 0 holds the row to today's figure.
  double goal_ratio;
  double goal_ns_kib;
  // Today's figures: the module built from commit 4e8723c (the scalar codecs
  // before any fast path), measured by this runner with --module
  // (scripts/bench.sh --baseline), the better of two runs; natively and the
  // DLL under Wine.
  Figures today_native;
  Figures today_wine;

  const Figures& Today() const {
#if defined(_WIN32)
    return today_wine;
#else
    return today_native;
#endif
  }
};

// Each row: name, method, codec, lineWrap, input, goal ratio and 1 KiB
// ns, today's figures natively and under Wine {ratio, 1 KiB ns, 16 B ns}.
// clang-format off
const Row kRows[] = {
    {"EncodeBase64 random lineWrap 0", "EncodeBase64", kBase64Encode, 0, Random, 0.65, 130,
     {0.10300, 326, 46.4}, {0.09089, 392, 50.3}},
    {"EncodeBase64 random lineWrap 76", "EncodeBase64", kBase64Encode, 76, Random, 0.45, 210,
     {0.09757, 359, 46.3}, {0.07823, 413, 50.9}},
    {"DecodeBase64 CR LF / 76", "DecodeBase64", kBase64Decode, 0, Base64Lines, 0.30, 400,
     {0.05288, 1480, 83.6}, {0.04751, 1384, 90.6}},
    {"DecodeBase64 SPACE TAB sprinkled", "DecodeBase64", kBase64Decode, 0, Base64Sprinkled,
     0.20, 600, {0.01372, 1728, 81.3}, {0.01587, 1618, 84.9}},
    {"EncodeQuotedPrintable text", "EncodeQuotedPrintable", kQpEncode, 0, Text, 0.06, 600,
     {0.01536, 1579, 87.7}, {0.01094, 2199, 112.3}},
    {"DecodeQuotedPrintable text", "DecodeQuotedPrintable", kQpDecode, 0, QpOfText, 0.12, 300,
     {0.02549, 793, 71.8}, {0.01845, 1073, 73.5}},
    {"EncodeURLComponent query", "EncodeURLComponent", kUrlEncode, 0, Query, 0.08, 500,
     {0.02790, 1113, 58.5}, {0.02363, 1226, 56.6}},
    {"DecodeURLComponent query", "DecodeURLComponent", kUrlDecode, 0, UrlOfQuery, 0.08, 500,
     {0.03493, 822, 66.9}, {0.01835, 1267, 64.5}},
    // Text whose lines end in LF alone: no slower than today.
    {"DecodeQuotedPrintable LF lines", "DecodeQuotedPrintable", kQpDecode, 0, QpOfTextLf,
     0, 0, {0.02560, 750, 69.2}, {0.01850, 1022, 70.9}},
    // Random bytes, the escape-heavy worst case: no slower than today.
    {"EncodeQuotedPrintable random", "EncodeQuotedPrintable", kQpEncode, 0, Random, 0, 0,
     {0.00273, 5635, 130.9}, {0.00244, 5950, 152.2}},
    {"DecodeQuotedPrintable random", "DecodeQuotedPrintable", kQpDecode, 0, QpOfRandom, 0, 0,
     {0.00975, 3213, 83.9}, {0.00869, 3326, 85.1}},
    {"EncodeURLComponent random", "EncodeURLComponent", kUrlEncode, 0, Random, 0, 0,
     {0.02745, 1098, 58.0}, {0.02352, 1230, 59.6}},
    {"DecodeURLComponent random", "DecodeURLComponent", kUrlDecode, 0, UrlOfRandom, 0, 0,
     {0.02687, 1026, 62.7}, {0.01929, 1440, 63.1}},
};
// clang-format on

bool Selected(const Options& o, std::string_view name) {
  return o.filter.empty() || name.find(o.filter) != std::string_view::npos;
}

// Starts a pass: pins the thread to the CPU where the Base64 rule runs
// fastest on 4 KiB just now (unless --no-pin), and notes which.
void StartPass(const Options& o, std::vector<int>* cpus) {
  if (!o.pin) return;
  static const std::string data = RandomBytes(4 * kKiB);
  static std::vector<std::uint8_t> out(
      static_cast<std::size_t>(codec::Base64EncodedSize(data.size(), 0)));
  const auto probe = [] {
    const auto encode = [] {
      codec::Base64Encode(AsBytes(data), out, 0);
      Escape(out.data());
    };
    double best = 1e300;
    for (int i = 0; i < 3; ++i) best = std::min(best, Round(encode, 0.001));
    return best;
  };
  cpus->push_back(tc_bench::PinToFastestCpu(probe));
}

std::string CpuList(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += " " + (cpu < 0 ? std::string("?") : std::to_string(cpu));
  return text;
}

// --- the methods through the module ------------------------------------------

// One method call on `data` as the host makes it; the result is given back.
struct MethodCall {
  const lean::Method& method;
  HostString data;
  std::int32_t line_wrap;
  void operator()() const {
    HostString result = method.Call(data, line_wrap);
    if (!result) Fail(method.name + " returned nil");
    lean::Release(result);
  }
};

// A method on one input held as a host string, and the best times so far.
struct MethodRun {
  MethodRun(const Row& row, const lean::Method& m, std::size_t n)
      : input(row.input(n)),
        data(lean::NewString(input)),
        call{m, data, row.line_wrap},
        copy(lean::Bytes(data).data(), input.size()) {
    HostString result = m.Call(data, row.line_wrap);
    if (lean::Bytes(result) != RuleOutput(row.codec, input, row.line_wrap)) {
      Fail(std::string(row.name) + ": the module's result differs from the rule's");
    }
    lean::Release(result);
  }
  ~MethodRun() { lean::Release(data); }
  MethodRun(const MethodRun&) = delete;
  MethodRun& operator=(const MethodRun&) = delete;

  // `reps` rounds of the call; with `with_memcpy`, a round of memcpy from the
  // very bytes the method reads before each, so that both see the machine alike.
  void Measure(const Options& o, bool with_memcpy) {
    for (int i = 0; i < o.reps; ++i) {
      if (with_memcpy) memcpy_ns = std::min(memcpy_ns, Round(copy, o.round_seconds));
      ns = std::min(ns, Round(call, o.round_seconds));
    }
  }

  std::string input;
  HostString data;
  MethodCall call;
  Memcpy copy;
  double ns = 1e300;
  double memcpy_ns = 1e300;
};

std::string Verdict(const Row& row, const Figures& f, const Figures& today) {
  std::string shortfalls;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) shortfalls += std::string(shortfalls.empty() ? "" : ", ") + what;
  };
  if (row.goal_ratio > 0) {
    check(f.ratio >= row.goal_ratio, "ratio");
    check(f.ns_kib <= row.goal_ns_kib, "1KiB");
  } else {
    if (today.ratio > 0) check(f.ratio >= today.ratio * (1 - kNoiseMargin), "ratio<today");
    if (today.ns_kib > 0) check(f.ns_kib <= today.ns_kib * (1 + kNoiseMargin), "1KiB>today");
  }
  if (today.ns_short > 0) check(f.ns_short <= today.ns_short * (1 + kNoiseMargin), "16B>today");
  return shortfalls.empty() ? "PASS" : "SHORT " + shortfalls;
}

// A goal column: the goal, or today's figure marked "=" for rows held to it.
std::string GoalText(double goal, double today, const char* format) {
  char value[24] = "-";
  if (goal > 0 || today > 0) std::snprintf(value, sizeof value, format, goal > 0 ? goal : today);
  return goal > 0 || today <= 0 ? value : std::string("=") + value;
}

// A row's method on its three inputs.
struct RowRuns {
  RowRuns(const Row& row, const lean::Method& m)
      : big(row, m, kMiB), kib(row, m, kKiB), small(row, m, kShort) {}
  void Measure(const Options& o) {
    big.Measure(o, true);
    kib.Measure(o, false);
    small.Measure(o, false);
  }
  Figures Best() const { return {big.memcpy_ns / big.ns, kib.ns, small.ns}; }
  MethodRun big, kib, small;
};

// `today_from`: where the today module's methods start in lean::Methods(),
// or 0 for none.
void MethodRows(const Options& o, std::size_t today_from) {
  struct Runs {
    const Row& row;
    std::unique_ptr<RowRuns> runs, today;
  };
  std::vector<Runs> runs;
  for (const Row& row : kRows) {
    if (!Selected(o, row.name)) continue;
    const auto find = [&](std::size_t from) {
      const lean::Method* m = lean::FindMethod(row.method, from);
      if (!m) Fail(std::string("a module registers no method ") + row.method);
      return std::make_unique<RowRuns>(row, *m);
    };
    runs.push_back({row, find(0), today_from ? find(today_from) : nullptr});
  }
  // Passes over all rows: a row's best round may come from any of them, so
  // a busy spell of the machine spoils no row's every round.
  std::vector<int> cpus;
  for (int pass = 0; pass < o.passes; ++pass) {
    StartPass(o, &cpus);
    for (Runs& r : runs) {
      r.runs->Measure(o);
      if (r.today) r.today->Measure(o);
    }
  }

  tc_bench::Unpin();
  if (o.pin) std::printf("\nthe passes ran on CPUs%s\n", CpuList(cpus).c_str());
  std::printf("%-34s %9s %11s %7s %7s %8s %7s %7s %6s  %s\n", "method at 1 MiB, 1 KiB, 16 B",
              "MB/s", "memcpy MB/s", "ratio", "goal", "1KiB ns", "goal", "16B ns", "today",
              "verdict");
  for (const Runs& r : runs) {
    const Row& row = r.row;
    const MethodRun& big = r.runs->big;
    const Figures f = r.runs->Best();
    const Figures today = r.today ? r.today->Best() : row.Today();
    const double bytes = static_cast<double>(big.input.size());
    std::printf("%-34s %9.1f %11.1f %7.4f %7s %8.0f %7s %7.1f %6s  %s\n", row.name,
                bytes / big.ns * 1e3, bytes / big.memcpy_ns * 1e3, f.ratio,
                GoalText(row.goal_ratio, today.ratio, "%.4f").c_str(), f.ns_kib,
                GoalText(row.goal_ns_kib, today.ns_kib, "%.0f").c_str(), f.ns_short,
                GoalText(today.ns_short, 0, "%.1f").c_str(), Verdict(row, f, today).c_str());
    if (o.tsv) {
      std::fprintf(stderr, "tsv\tmethod\t%s\t%.5f\t%.0f\t%.1f\n", row.name, f.ratio, f.ns_kib,
                   f.ns_short);
    }
  }
  std::fflush(stdout);
  runs.clear();
  if (lean::LiveCount() != 0) Fail("strings left with a hold after the method rows");
}

// --- every path on its own ---------------------------------------------------

// One codec path on a row's 1 MiB input, without the host.
struct PathRun {
  const Row& row;
  AnyPath path;
  const std::string& input;
  std::vector<std::uint8_t>& out;
  double ns = 1e300;
  double memcpy_ns = 1e300;

  void operator()() const {
    path.Run(AsBytes(input), out, row.line_wrap);
    Escape(out.data());
  }
};

void PathRows(const Options& o) {
  struct Input {
    const Row& row;
    std::string bytes;
    std::vector<std::uint8_t> out;
  };
  std::vector<std::unique_ptr<Input>> inputs;
  std::vector<PathRun> runs;
  for (const Row& row : kRows) {
    if (!Selected(o, row.name)) continue;
    auto& in = *inputs.emplace_back(new Input{row, row.input(kMiB), {}});
    const std::string expected = RuleOutput(row.codec, in.bytes, row.line_wrap);
    in.out.resize(expected.size() + 64);
    for (const AnyPath& path : row.codec.Paths()) {
      if (!codec::CpuHas(path.needs)) continue;
      const std::size_t n = path.Run(AsBytes(in.bytes), in.out, row.line_wrap);
      if (std::string_view(reinterpret_cast<const char*>(in.out.data()), n) != expected) {
        Fail(std::string(row.name) + ": path " + path.name + " differs from the rule");
      }
      runs.push_back({row, path, in.bytes, in.out});
    }
  }
  std::vector<int> cpus;
  for (int pass = 0; pass < o.passes; ++pass) {
    StartPass(o, &cpus);
    for (PathRun& run : runs) {
      Memcpy copy(run.input.data(), run.input.size());
      for (int i = 0; i < o.reps; ++i) {
        run.memcpy_ns = std::min(run.memcpy_ns, Round(copy, o.round_seconds));
        run.ns = std::min(run.ns, Round(run, o.round_seconds));
      }
    }
  }

  tc_bench::Unpin();
  if (o.pin) std::printf("\nthe passes ran on CPUs%s\n", CpuList(cpus).c_str());
  std::printf("%-34s %-8s %9s %11s %7s %8s\n", "codec path at 1 MiB (no host)", "path", "MB/s",
              "memcpy MB/s", "ratio", "of best");
  const auto ratio = [](const PathRun& r) { return r.memcpy_ns / r.ns; };
  for (std::size_t first = 0; first < runs.size();) {
    const Row& row = runs[first].row;
    std::size_t end = first;
    double top = 0;
    const PathRun* ssse3 = nullptr;
    const PathRun* avx2 = nullptr;
    for (; end < runs.size() && &runs[end].row == &row; ++end) {
      top = std::max(top, ratio(runs[end]));
      if (std::string_view(runs[end].path.name) == "ssse3") ssse3 = &runs[end];
      if (std::string_view(runs[end].path.name) == "avx2") avx2 = &runs[end];
    }
    for (std::size_t i = first; i < end; ++i) {
      const PathRun& r = runs[i];
      const double bytes = static_cast<double>(r.input.size());
      std::printf("%-34s %-8s %9.1f %11.1f %7.4f %8.2f\n", row.name, r.path.name,
                  bytes / r.ns * 1e3, bytes / r.memcpy_ns * 1e3, ratio(r), ratio(r) / top);
      if (o.tsv) {
        std::fprintf(stderr, "tsv\tpath\t%s / %s\t%.5f\n", row.name, r.path.name, ratio(r));
      }
    }
    // CPUs without AVX2 take the SSSE3 path: it must keep at least half the pace.
    if (ssse3 && avx2) {
      const double share = ratio(*ssse3) / ratio(*avx2);
      std::printf("%-34s ssse3 at %.3f of avx2 (goal 0.5): %s\n", row.name, share,
                  share >= 0.5 ? "PASS" : "SHORT");
    }
    first = end;
  }
  std::fflush(stdout);
}

// --- the lean host's own cost ------------------------------------------------

template <class Fn>
Fn Entry(const char* name) {
  return reinterpret_cast<Fn>(lean::Resolver()(name));
}

// `methods`: how many of lean::Methods() are the module's.
void HostCost(const Options& o, std::size_t methods) {
  const auto build = Entry<host_fn::ORBABuildString>(host_name::kBuildString);
  const auto lock = Entry<host_fn::ORBALockString>(host_name::kLockString);
  const auto unlock = Entry<host_fn::ORBAUnlockString>(host_name::kUnlockString);
  const auto get = Entry<host_fn::StringGetCString>(host_name::kGetCString);
  const auto set_encoding = Entry<host_fn::ORBASetStringEncoding>(host_name::kSetStringEncoding);
  const auto load = Entry<host_fn::ORBALoadGlobalMethod>(host_name::kLoadGlobalMethod);
  const auto lenb = reinterpret_cast<host_fn::LenB>(load(nullptr, host_name::kLenBDeclaration));
  const auto define = reinterpret_cast<host_fn::DefineEncoding>(
      load(nullptr, host_name::kDefineEncodingDeclaration));
  HostString data = lean::NewString(std::string(kShort, 'x'));
  HostString empty = lean::NewString("");
  // The host calls of an encoder's call on 16 bytes, and the caller's release.
  const auto encoder = [&] {
    lock(data);
    Keep(get(data));
    Keep(lenb(data));
    HostString r = build(nullptr, kShort);
    Keep(get(r));
    Keep(get(data));
    unlock(data);
    set_encoding(r, kAsciiEncodingCode);
    unlock(r);
  };
  // A decoder's: the same, the terminator's refetch and the copy in DefineEncoding.
  const auto decoder = [&] {
    lock(data);
    Keep(get(data));
    Keep(lenb(data));
    HostString r = build(nullptr, kShort);
    Keep(get(data));
    Keep(get(r));
    Keep(get(r));
    Keep(lenb(r));
    HostString tagged = define(r, nullptr);
    unlock(r);
    unlock(data);
    unlock(tagged);
  };
  // Best of the passes, as for the rows; then a call on the empty input of
  // each method, which does nothing but its host calls.
  double encoder_ns = 1e300;
  double decoder_ns = 1e300;
  std::vector<double> empty_ns(methods, 1e300);
  std::vector<int> cpus;
  for (int pass = 0; pass < o.passes; ++pass) {
    StartPass(o, &cpus);
    for (int i = 0; i < o.reps; ++i) {
      encoder_ns = std::min(encoder_ns, Round(encoder, o.round_seconds));
      decoder_ns = std::min(decoder_ns, Round(decoder, o.round_seconds));
      for (std::size_t m = 0; m < methods; ++m) {
        const MethodCall call{lean::Methods()[m], empty, 76};
        empty_ns[m] = std::min(empty_ns[m], Round(call, o.round_seconds));
      }
    }
  }
  tc_bench::Unpin();
  lean::Release(data);
  lean::Release(empty);
  std::printf(
      "lean host: an encoder's 9 host calls on 16 bytes %.1f ns (%.1f ns a call); "
      "a decoder's 12 with DefineEncoding's copy %.1f ns\n",
      encoder_ns, encoder_ns / 9, decoder_ns);
  std::printf("a call on the empty input:");
  for (std::size_t m = 0; m < methods; ++m) {
    std::printf(" %s %.1f ns%s", lean::Methods()[m].name.c_str(), empty_ns[m],
                m + 1 == methods ? "\n" : ",");
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  o.module = sim::DefaultPluginPath();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--module") {
      o.module = value();
    } else if (arg == "--today") {
      o.today_module = value();
    } else if (arg == "--filter") {
      o.filter = value();
    } else if (arg == "--passes") {
      o.passes = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--reps") {
      o.reps = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--no-paths") {
      o.paths = false;
    } else if (arg == "--no-pin") {
      o.pin = false;
    } else if (arg == "--tsv") {
      o.tsv = true;
    } else {
      Fail(
          "usage: codec_bench [--module PATH] [--today PATH] [--filter TEXT] [--passes N] "
          "[--reps N] [--no-paths] [--no-pin] [--tsv]");
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::string error;
  const std::unique_ptr<sim::PluginModule> module = sim::PluginModule::Load(o.module, &error);
  if (!module) Fail(error);
  module->entry()(lean::Resolver());
  std::printf("module: %s\n", o.module.c_str());
  // Another build, whose figures measured in the same passes stand for
  // today's. Its methods follow the module's in the host's list.
  std::unique_ptr<sim::PluginModule> today;
  const std::size_t today_from = lean::Methods().size();
  if (!o.today_module.empty()) {
    today = sim::PluginModule::LoadFresh(o.today_module, &error);
    if (!today) Fail(error);
    today->entry()(lean::Resolver());
    std::printf("today: %s, measured in the same passes\n", o.today_module.c_str());
  } else {
    std::printf("today: commit 4e8723c, as measured before\n");
  }
  std::printf(
      "best of %d passes of %d rounds of %.0f ms; ratio = the method's MB/s over "
      "memcpy's on the same buffer, in the same run\n",
      o.passes, o.reps, o.round_seconds * 1e3);
  // Half a second of copying first, so that the first row does not pay for
  // the clock speed coming up.
  {
    const std::string warm(kMiB, 'x');
    Memcpy copy(warm.data(), warm.size());
    Round(copy, 0.5);
  }
  HostCost(o, today_from);
  MethodRows(o, today ? today_from : 0);
  if (o.paths) PathRows(o);
  return 0;
}

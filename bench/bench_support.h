// Benchmarks of the methods as the host runs them: through the real module
// and the host simulator, each beside memcpy of the same buffer in the same
// run. Natively they run under Google Benchmark; the Windows build (run under
// Wine) has a small runner of its own with the same figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tc_bench {

struct Arg {
  std::optional<std::int32_t> line_wrap;  // EncodeBase64 only; 76 when absent
};

// Registers a benchmark named `name` that calls `method` on `input` (decoders
// with a nil encoding). Reports MB/s of input, memcpy's MB/s on the same
// buffer, and the ratio of the two. Call from a static initializer.
void RegisterMethodBench(const std::string& name, std::string method, std::string input,
                         Arg arg = {});

// Deterministic test data.
std::string RandomBytes(std::size_t n, std::uint32_t seed = 1);

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = kKiB * kKiB;

}  // namespace tc_bench

// EncodeBase64 on random bytes, with and without line breaks.
#include "bench/bench_support.h"

namespace {

const bool registered = [] {
  using namespace tc_bench;
  for (auto [label, size] : {std::pair{"1KiB", kKiB}, std::pair{"1MiB", kMiB}}) {
    for (std::int32_t wrap : {0, 76}) {
      RegisterMethodBench(std::string("EncodeBase64/") + label + "/lineWrap" + std::to_string(wrap),
                          "EncodeBase64", RandomBytes(size), Arg{wrap});
    }
  }
  return true;
}();

}  // namespace

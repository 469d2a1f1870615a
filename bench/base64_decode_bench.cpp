// DecodeBase64 on the encoding of random bytes, on one line and with CR LF
// after every 76 letters.
#include <span>
#include <string>

#include "bench/bench_support.h"
#include "codecs/base64.h"

namespace {

// Encodes random bytes, keeping about `size` letters of the result.
std::string EncodedInput(std::size_t size, std::int32_t line_wrap) {
  const std::string data = tc_bench::RandomBytes(size / 4 * 3);
  std::string out(static_cast<std::size_t>(codec::Base64EncodedSize(data.size(), line_wrap)), '\0');
  codec::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                      std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()),
                      line_wrap);
  return out;
}

const bool registered = [] {
  using namespace tc_bench;
  for (auto [label, size] : {std::pair{"1KiB", kKiB}, std::pair{"1MiB", kMiB}}) {
    for (std::int32_t wrap : {0, 76}) {
      RegisterMethodBench(std::string("DecodeBase64/") + label + "/lineWrap" + std::to_string(wrap),
                          "DecodeBase64", EncodedInput(size, wrap));
    }
  }
  return true;
}();

}  // namespace

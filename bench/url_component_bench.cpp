// EncodeURLComponent and DecodeURLComponent on a typical query value and on
// random bytes; each decoder runs on what the encoder makes of that input.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "codecs/url_component.h"

namespace {

// Text like a search field's value: words of letters and digits, mostly
// separated by spaces, now and then punctuation or a word with UTF-8 letters
// (roughly three bytes in four are letters or digits).
std::string QueryValue(std::size_t n) {
  static constexpr std::string_view kAlnum =
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kPunct = "-._~!*'()+,;=&/?:@";
  static constexpr std::string_view kUtf8[] = {"\xC3\xA9",        "\xC3\xBC",     "\xC3\x9F",
                                               "\xC3\xB1",        "\xE2\x82\xAC", "\xE6\x9D\xB1",
                                               "\xF0\x9F\x98\x80"};
  std::mt19937 rng(7);
  auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
  std::string s;
  while (s.size() < n) {
    const std::size_t letters = 2 + pick(9);
    for (std::size_t i = 0; i < letters; ++i) {
      if (pick(20) == 0) {
        s += kUtf8[pick(std::size(kUtf8))];
      } else {
        s += kAlnum[pick(kAlnum.size())];
      }
    }
    s += pick(5) == 0 ? kPunct[pick(kPunct.size())] : ' ';
  }
  s.resize(n);
  return s;
}

std::string Encoded(const std::string& s) {
  const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  std::string out(static_cast<std::size_t>(codec::URLComponentEncodedSize(in)), '\0');
  codec::URLComponentEncode(in, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  return out;
}

const bool registered = [] {
  using namespace tc_bench;
  for (auto [label, size] : {std::pair{"1KiB", kKiB}, std::pair{"1MiB", kMiB}}) {
    for (auto [kind, input] :
         {std::pair{"query", QueryValue(size)}, std::pair{"random", RandomBytes(size)}}) {
      const std::string suffix = std::string("/") + label + "/" + kind;
      RegisterMethodBench("EncodeURLComponent" + suffix, "EncodeURLComponent", input);
      RegisterMethodBench("DecodeURLComponent" + suffix, "DecodeURLComponent", Encoded(input));
    }
  }
  return true;
}();

}  // namespace

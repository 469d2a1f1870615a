// Every URL component path this CPU runs against the scalar rule: the same
// size, the same bytes, and nothing written past the counted size. The
// inputs aim at where vector blocks meet: lengths around 16, 32 and 64
// bytes, "%" and malformed escapes at every offset, "%" chains, the last two
// bytes of the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/paths.h"

namespace {

using codec::CodecPath;
using codec::Direction;

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

struct Result {
  std::int64_t size;
  std::size_t written;
  std::string bytes;
  bool guard_intact;
};

// Runs one path on its own exact-size copy of the input (so that
// AddressSanitizer sees a read past it) into an output with a guard zone
// after the counted size.
Result Run(const CodecPath& path, std::string_view s) {
  const std::vector<std::uint8_t> in(s.begin(), s.end());
  Result r{};
  r.size = path.size(in);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(r.size) + kGuard, kGuardByte);
  r.written = path.fill(in, {out.data(), static_cast<std::size_t>(r.size)});
  r.bytes.assign(out.begin(), out.begin() + r.size);
  r.guard_intact = true;
  for (std::size_t i = static_cast<std::size_t>(r.size); i < out.size(); ++i) {
    r.guard_intact = r.guard_intact && out[i] == kGuardByte;
  }
  return r;
}

std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '[';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      out += ']';
    }
  }
  return out;
}

// Compares every fast path of `d` that this CPU runs with the rule on each
// input; stops at the first input a path gets wrong.
class PathsAgree {
 public:
  explicit PathsAgree(Direction d) : paths_(codec::Paths(d)) {}

  void Check(std::string_view s) {
    if (failed_) return;
    ++inputs_;
    const Result want = Run(paths_[0], s);
    for (std::size_t i = 1; i < paths_.size(); ++i) {
      if (!codec::CpuHas(paths_[i].needs)) continue;
      const Result got = Run(paths_[i], s);
      const bool ok = got.size == want.size && got.written == static_cast<std::size_t>(got.size) &&
                      got.bytes == want.bytes && got.guard_intact;
      if (!ok) {
        ADD_FAILURE() << paths_[i].name << " on " << s.size() << " bytes \"" << Printable(s)
                      << "\": size " << got.size << " (rule " << want.size << "), wrote "
                      << got.written << ", guard " << (got.guard_intact ? "intact" : "overwritten")
                      << "\n got  \"" << Printable(got.bytes) << "\"\n want \""
                      << Printable(want.bytes) << "\"";
        failed_ = true;
        return;
      }
    }
  }
  std::size_t inputs() const { return inputs_; }

 private:
  std::span<const CodecPath> paths_;
  std::size_t inputs_ = 0;
  bool failed_ = false;
};

std::string RandomString(std::mt19937& rng, std::size_t n, std::string_view alphabet) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
  }
  return s;
}

// Alphabets: query-like text, "%"-dense text with digits of both cases and
// non-digits, and (empty) every byte value.
constexpr std::string_view kQueryLike = "abcdefgxyzABCXYZ0189-._ ~+&=/?%\xC3\xA9";
constexpr std::string_view kPercentDense = "%%%4aAfFgz09 \x80";
constexpr std::string_view kAnyByte = "";

constexpr std::size_t kLongest = 300;

TEST(URLComponentPaths, EveryPathIsListedAfterTheRule) {
  for (Direction d : {Direction::kURLComponentEncode, Direction::kURLComponentDecode}) {
    const std::span<const CodecPath> paths = codec::Paths(d);
    ASSERT_FALSE(paths.empty());
    EXPECT_STREQ(paths[0].name, "scalar");
    EXPECT_EQ(paths[0].needs, codec::kCpuBaseline);
    for (const CodecPath& path : paths) {
      std::printf("%s %s: %s\n", codec::DirectionName(d), path.name,
                  codec::CpuHas(path.needs) ? "checked" : "not run by this CPU");
    }
  }
}

TEST(URLComponentPaths, EncodersAgreeWithTheRule) {
  PathsAgree agree(Direction::kURLComponentEncode);
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= kLongest; ++n) {
    for (std::string_view alphabet : {kQueryLike, kPercentDense, kAnyByte}) {
      for (int round = 0; round < 3; ++round) agree.Check(RandomString(rng, n, alphabet));
    }
    agree.Check(std::string(n, 'a'));
    agree.Check(std::string(n, ' '));
  }
  // Every byte value at every offset of safe text two vector blocks long.
  for (int b = 0; b < 256; ++b) {
    for (std::size_t i = 0; i < 70; ++i) {
      std::string s(70, 'q');
      s[i] = static_cast<char>(b);
      agree.Check(s);
    }
  }
  // Long inputs, many blocks after one another.
  for (std::string_view alphabet : {kQueryLike, kAnyByte})
    agree.Check(RandomString(rng, 5000, alphabet));
  // Every byte value in one input, in order and reversed.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  agree.Check(all);
  agree.Check(std::string(all.rbegin(), all.rend()));
  EXPECT_GT(agree.inputs(), 0u);
}

TEST(URLComponentPaths, DecodersAgreeWithTheRule) {
  PathsAgree agree(Direction::kURLComponentDecode);
  std::mt19937 rng(12);
  for (std::size_t n = 0; n <= kLongest; ++n) {
    for (std::string_view alphabet : {kQueryLike, kPercentDense, kAnyByte}) {
      for (int round = 0; round < 3; ++round) agree.Check(RandomString(rng, n, alphabet));
    }
  }
  for (std::string_view alphabet : {kQueryLike, kPercentDense, kAnyByte}) {
    agree.Check(RandomString(rng, 5000, alphabet));
  }
  // Sparse well-formed escapes, so that whole blocks decide alone, at every
  // length: one unit every few bytes.
  for (std::size_t n = 0; n <= kLongest; ++n) {
    std::string s = RandomString(rng, n, "abcXYZ019-._");
    for (std::size_t i = rng() % 5; i + 3 <= n; i += 3 + rng() % 7) {
      s.replace(i, 3, i % 2 ? "%C3" : "%a9");
    }
    agree.Check(s);
  }
  // A "%", a malformed escape or a "%" chain at every offset of plain text,
  // the last two bytes included, at lengths around the vector widths; then
  // the same after a unit that reaches into the next block.
  static constexpr std::string_view kPieces[] = {"%",  "%41", "%zz",  "%4z",   "%z4",  "%%4",
                                                 "%%", "%%%", "%%%%", "%%%%%", "%%%41"};
  // Lengths from 258 up give the size passes' 256-byte chunks: one chunk,
  // then two, with a unit reaching from the first into the second.
  for (std::size_t n :
       {1,  2,  3,  15, 16,  17,  18,  31,  32,  33,  34,  47,  48,  63,  64,  65, 66,
        67, 95, 96, 97, 127, 128, 129, 130, 131, 150, 258, 259, 260, 514, 515, 516}) {
    for (std::string_view piece : kPieces) {
      for (std::size_t i = 0; i < n; ++i) {
        std::string s(n, 'a');
        s.replace(i, std::min(piece.size(), n - i), piece.substr(0, n - i));
        agree.Check(s);
        if (i >= 3) {
          s.replace(i - 3, 3, "%7e");
          agree.Check(s);
        }
      }
    }
  }
  // Every pair of bytes after a "%", in one input.
  std::string pairs;
  for (int hi = 0; hi < 256; ++hi) {
    for (int lo = 0; lo < 256; ++lo) {
      pairs += '%';
      pairs += static_cast<char>(hi);
      pairs += static_cast<char>(lo);
    }
  }
  agree.Check(pairs);
  EXPECT_GT(agree.inputs(), 0u);
}

}  // namespace

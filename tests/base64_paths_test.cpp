// Every Base64 path this CPU runs gives the same bytes as the rule (the
// first path of each list), and the rule the same bytes as the decoder's
// rules written out plainly below. The paths are called directly, on exact-
// size outputs followed by a canary, so a byte written past the end shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/base64.h"
#include "codecs/paths.h"
#include "fuzz/rules.h"
#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A heap block of the data's own size, which the paths are given, so that
// AddressSanitizer sees a read past its end (a string has room past its
// size).
std::vector<std::uint8_t> ExactCopy(std::string_view s) { return {s.begin(), s.end()}; }

constexpr std::size_t kCanary = 40;
constexpr std::uint8_t kCanaryByte = 0xA5;

// Runs `fill` into an output of `size` bytes (the new string's bytes start as
// 0x5A) followed by a canary; checks the canary and returns the bytes written.
template <class Fill>
std::string RunFill(std::size_t size, Fill&& fill, const std::string& what) {
  std::vector<std::uint8_t> out(size + kCanary, 0x5A);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(size), out.end(), kCanaryByte);
  const std::size_t written = fill(std::span<std::uint8_t>(out.data(), size));
  for (std::size_t i = size; i < out.size(); ++i) {
    if (out[i] != kCanaryByte) {
      ADD_FAILURE() << what << ": byte " << i - size << " past the output written";
      break;
    }
  }
  EXPECT_LE(written, size) << what;
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(written, size))};
}

template <class Path>
std::vector<const Path*> FastPathsHere(std::span<const Path> paths) {
  std::vector<const Path*> here;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    if (codec::CpuHas(paths[i].needs)) {
      here.push_back(&paths[i]);
    } else {
      std::printf("  (this CPU cannot run the %s path)\n", paths[i].name);
    }
  }
  return here;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// ---------------------------------------------------------------------------
// Encoder

std::string EncodeWith(const codec::Base64EncodePath& path, std::string_view in,
                       std::int32_t wrap) {
  const auto size = static_cast<std::size_t>(codec::Base64EncodedSize(in.size(), wrap));
  const std::string what = std::string(path.name) + " encoding " + std::to_string(in.size()) +
                           " bytes, lineWrap " + std::to_string(wrap);
  const std::vector<std::uint8_t> data = ExactCopy(in);
  std::size_t written = 0;
  std::string out = RunFill(
      size,
      [&](std::span<std::uint8_t> o) {
        written = path.fill(data, o, wrap);
        return written;
      },
      what);
  EXPECT_EQ(written, size) << what;
  return out;
}

// Around every vector width and line length, and every kind of lineWrap: 0,
// negative, below 4, not a multiple of 4, shorter and longer than a vector,
// and the extremes.
const std::int32_t kLineWraps[] = {INT32_MIN, -77, -4, -1, 0,  1,  3,   4,   5,    7,        8,
                                   12,        16,  20, 28, 31, 32, 36,  44,  48,   63,       64,
                                   72,        76,  77, 79, 80, 96, 100, 128, 1000, INT32_MAX};

TEST(Base64EncodePaths, EveryPathMatchesTheRule) {
  const std::span<const codec::Base64EncodePath> paths = codec::Base64EncodePaths();
  ASSERT_STREQ(paths[0].name, "scalar");
  std::mt19937 rng(1);
  const std::string data = RandomBytes(rng, 5000);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n : {1000, 1023, 1024, 1025, 4095, 4096, 4097, 4999, 5000}) sizes.push_back(n);
  for (const codec::Base64EncodePath* path : FastPathsHere(paths)) {
    for (std::size_t n : sizes) {
      const std::string_view in(data.data(), n);
      for (std::int32_t wrap : kLineWraps) {
        ASSERT_EQ(EncodeWith(*path, in, wrap), EncodeWith(paths[0], in, wrap))
            << path->name << ", " << n << " bytes, lineWrap " << wrap;
      }
    }
  }
}

// Every line length from none to past three steps of 64 letters: a line's
// CR LF falls at every place of a vector, lines end on a vector's end (64,
// 128 and 192 letters) and the data ends at every place of its last two
// lines, among them where the padded last group completes a line.
TEST(Base64EncodePaths, EveryLineWrapEndingAnywhere) {
  const std::span<const codec::Base64EncodePath> paths = codec::Base64EncodePaths();
  const std::vector<const codec::Base64EncodePath*> fast = FastPathsHere(paths);
  std::mt19937 rng(3);
  const std::string data = RandomBytes(rng, 400);
  for (std::int32_t wrap = -5; wrap <= 200; ++wrap) {
    const std::size_t line_in = wrap >= 4 ? static_cast<std::size_t>(wrap / 4 * 3) : 48;
    for (std::size_t n = 0; n <= 2 * line_in + 50; ++n) {
      const std::string_view in(data.data(), n);
      const std::string expected = EncodeWith(paths[0], in, wrap);
      for (const codec::Base64EncodePath* path : fast) {
        ASSERT_EQ(EncodeWith(*path, in, wrap), expected)
            << path->name << ", " << n << " bytes, lineWrap " << wrap;
      }
    }
  }
}

// Every 6-bit value at every place of a 64-letter vector: letter i of block k
// has the value (i + k) % 64, over 64 blocks, so each value's translation is
// checked in every lane and every byte of a group, whatever the offset at
// which a path's vectors start.
TEST(Base64EncodePaths, EveryValueAtEveryPlace) {
  const std::span<const codec::Base64EncodePath> paths = codec::Base64EncodePaths();
  std::string data;
  for (unsigned k = 0; k < 64; ++k) {
    for (unsigned i = 0; i < 64; i += 4) {
      std::uint32_t group = 0;
      for (unsigned j = 0; j < 4; ++j) group = group << 6 | ((i + j + k) % 64);
      data += static_cast<char>(group >> 16);
      data += static_cast<char>(group >> 8 & 0xFF);
      data += static_cast<char>(group & 0xFF);
    }
  }
  for (const codec::Base64EncodePath* path : FastPathsHere(paths)) {
    for (std::size_t skip : {0, 3, 12, 21}) {
      const std::string_view in = std::string_view(data).substr(skip);
      for (std::int32_t wrap : {0, 76}) {
        ASSERT_EQ(EncodeWith(*path, in, wrap), EncodeWith(paths[0], in, wrap))
            << path->name << ", from byte " << skip << ", lineWrap " << wrap;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Decoder

struct Decoded {
  std::int64_t size;
  std::string bytes;
  bool operator==(const Decoded&) const = default;
};

Decoded DecodeWith(const codec::CodecPath& path, std::string_view in) {
  const std::vector<std::uint8_t> data = ExactCopy(in);
  const std::int64_t size = path.size(data);
  const std::string what = std::string(path.name) + " decoding " + Show(in);
  std::size_t written = 0;
  std::string bytes = RunFill(
      static_cast<std::size_t>(size),
      [&](std::span<std::uint8_t> o) {
        written = path.fill(data, o);
        return written;
      },
      what);
  EXPECT_EQ(static_cast<std::int64_t>(written), size) << what;
  return {size, bytes};
}

// The first `room` bytes only: the fill writes what fits, never past it.
std::string DecodeShort(const codec::CodecPath& path, std::string_view in, std::size_t room) {
  const std::vector<std::uint8_t> data = ExactCopy(in);
  return RunFill(
      room, [&](std::span<std::uint8_t> o) { return path.fill(data, o); },
      std::string(path.name) + " decoding into " + std::to_string(room) + " bytes");
}

std::string EncodeRule(std::string_view in, std::int32_t wrap) {
  return EncodeWith(codec::Base64EncodePaths()[0], in, wrap);
}

// Checks every fast path against the rule on `in`, in full and into a few
// outputs too short for it.
void ExpectPathsAgree(const std::vector<const codec::CodecPath*>& fast, std::string_view in) {
  const codec::CodecPath& rule = codec::Paths(codec::Direction::kBase64Decode)[0];
  const Decoded expected = DecodeWith(rule, in);
  for (const codec::CodecPath* path : fast) {
    ASSERT_EQ(DecodeWith(*path, in), expected) << path->name << " on " << Show(in);
    for (std::size_t less : {1, 7, 40}) {
      if (static_cast<std::size_t>(expected.size) < less) break;
      const std::size_t room = static_cast<std::size_t>(expected.size) - less;
      ASSERT_EQ(DecodeShort(*path, in, room), expected.bytes.substr(0, room))
          << path->name << " into " << room << " bytes on " << Show(in);
    }
  }
}

class Base64DecodePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::span<const codec::CodecPath> paths = codec::Paths(codec::Direction::kBase64Decode);
    ASSERT_STREQ(paths[0].name, "scalar");
    fast = FastPathsHere(paths);
  }
  std::vector<const codec::CodecPath*> fast;
  std::mt19937 rng{2};
};

// The encoder's own output at every length up to 300 letters and beyond, and
// of every lineWrap, so line breaks fall at every place in a vector; and
// runs of letters longer than 255 vectors, where a count per byte wraps.
TEST_F(Base64DecodePaths, EveryLengthAndLineLength) {
  const std::string data = RandomBytes(rng, 6200);
  for (std::size_t n = 0; n <= 240; ++n) {
    for (std::int32_t wrap : kLineWraps) {
      ExpectPathsAgree(fast, EncodeRule(std::string_view(data.data(), n), wrap));
    }
  }
  for (std::size_t n : {767, 768, 769, 3000, 6200}) {
    for (std::int32_t wrap : {0, 4, 76, 77}) {
      ExpectPathsAgree(fast, EncodeRule(std::string_view(data.data(), n), wrap));
    }
  }
}

// A stray byte, a run of them, a line break and "=" at every offset of
// letters long enough for several vectors, with the letters' count at every
// remainder.
TEST_F(Base64DecodePaths, StrayBytesLineBreaksAndPadAtEveryOffset) {
  const std::string inserts[] = {
      " ",  "\t",          "\r\n", "\n",    std::string(1, '\0'), "\x80", "\xFF",
      "-_", "  \t \r\n  ", "=",    "=YWJj", Repeat(" ", 40)};
  const std::string letters = EncodeRule(RandomBytes(rng, 150), 0).substr(0, 200);
  for (std::size_t cut : {197, 198, 199, 200}) {
    const std::string base = letters.substr(0, cut);
    for (std::size_t at = 0; at <= base.size(); ++at) {
      for (const std::string& insert : inserts) {
        std::string in = base;
        in.insert(at, insert);
        ExpectPathsAgree(fast, in);
      }
    }
  }
}

// Over several rounds of four vectors: "=", bytes from 0x80 up whose low
// seven bits are those of "=" or of a letter, and a line break, at every
// offset, with the data starting on a cache line and off one. (642 letters:
// one more or fewer changes the size.)
TEST_F(Base64DecodePaths, PadAndHighBytesAtEveryOffsetOfLongerTexts) {
  const std::string letters = EncodeRule(RandomBytes(rng, 500), 0).substr(0, 642);
  const std::string inserts[] = {"=", "\xBD", "\xC1", "\xFF\xAF", "\r\n"};
  std::vector<char> buffer(letters.size() + 128);
  const auto line = (reinterpret_cast<std::uintptr_t>(buffer.data()) + 63) / 64 * 64;
  char* const aligned = buffer.data() + (line - reinterpret_cast<std::uintptr_t>(buffer.data()));
  for (std::size_t offset : {0, 5}) {
    for (std::size_t at = 0; at <= letters.size(); ++at) {
      for (const std::string& insert : inserts) {
        std::string in = letters;
        in.insert(at, insert);
        std::copy(in.begin(), in.end(), aligned + offset);
        ExpectPathsAgree(fast, std::string_view(aligned + offset, in.size()));
      }
    }
  }
}

// Into an output with room to spare, every path still ends the data at the
// first "=", as the rule does, wherever the "=" falls in a stage of values.
TEST_F(Base64DecodePaths, RoomToSpareAfterThePad) {
  const codec::CodecPath& rule = codec::Paths(codec::Direction::kBase64Decode)[0];
  const std::string letters = EncodeRule(RandomBytes(rng, 6000), 0);
  for (std::size_t at : {70, 100, 1000, 4090, 4200, 7000}) {
    std::string in = letters;
    in.insert(at, "=");
    const auto room = static_cast<std::size_t>(rule.size(AsBytes(in))) + 200;
    const std::string expected = DecodeShort(rule, in, room);
    for (const codec::CodecPath* path : fast) {
      EXPECT_EQ(DecodeShort(*path, in, room), expected) << path->name << " with \"=\" at " << at;
    }
  }
}

// Lines of one length with their breaks, where one line's break is missing,
// moved by a group of letters either way, or of another kind, or a letter of
// the line is a stray byte or "=": every path must decode what follows from
// where the lines stop being alike.
TEST_F(Base64DecodePaths, LinesThatChangeShape) {
  const std::string letters = EncodeRule(RandomBytes(rng, 1200), 0);
  const std::string breaks[] = {"\r\n", "\n"};
  for (std::size_t line : {32, 36, 64, 76, 80}) {
    for (const std::string& brk : breaks) {
      for (std::size_t changed = 0; changed < 14; changed += changed < 3 ? 1 : 5) {
        for (int edit = 0; edit < 8; ++edit) {
          std::string in;
          for (std::size_t i = 0, at = 0; i < 14 && at + line <= letters.size(); ++i) {
            std::size_t length = line;
            std::string b = brk;
            if (i == changed) {
              if (edit == 0) b.clear();
              if (edit == 1) length -= 4;
              if (edit == 2) length += 4;
              if (edit == 3) b = brk.size() == 2 ? "\n\r" : "\r";
              if (edit == 4) b = brk + " ";
              if (edit == 5) b = std::string(1, letters[at]) + brk;
            }
            std::string text = letters.substr(at, length);
            if (i == changed && edit >= 6) text[length / 2] = edit == 6 ? '\x80' : '=';
            in += text + b;
            at += length;
          }
          ExpectPathsAgree(fast, in);
        }
      }
    }
  }
}

// Random texts: letters with bytes that are no letter mixed in at several
// densities, every other byte value among them, and now and then an "=".
TEST_F(Base64DecodePaths, RandomMixes) {
  const std::string letters = EncodeRule(RandomBytes(rng, 3000), 0);
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = rng() % 1200;
    const unsigned one_in = 1u + rng() % 40;
    std::string in;
    for (std::size_t i = 0; i < n; ++i) {
      if (rng() % one_in == 0) {
        char b = static_cast<char>(rng() & 0xFF);
        if (b == '=' && rng() % 8 != 0) b = ' ';
        in += b;
      } else {
        in += letters[i % letters.size()];
      }
    }
    ExpectPathsAgree(fast, in);
  }
}

// The same texts at every offset from a 64-byte boundary, so that the bytes
// before the first whole cache line are of every count, with "=" and stray
// bytes among them, in the middle, and among the last bytes.
TEST_F(Base64DecodePaths, EveryAlignment) {
  const std::string lines = EncodeRule(RandomBytes(rng, 600), 76);
  std::string sprinkled;
  for (const char c : lines) {
    sprinkled += c;
    if (rng() % 20 == 0) sprinkled += rng() % 2 != 0 ? ' ' : '\t';
  }
  std::vector<std::string> texts = {lines, sprinkled, lines.substr(0, 64), lines.substr(0, 127),
                                    lines.substr(0, 130)};
  for (std::size_t at : {3, 40, 63, 64, 65, 400}) {
    for (const std::string& insert : {std::string("="), std::string("\x80="), std::string(" ")}) {
      std::string in = sprinkled;
      in.insert(at, insert);
      texts.push_back(in);
    }
  }
  for (std::size_t from_end : {1, 2, 3, 5, 60}) {
    std::string in = lines;
    in.insert(in.size() - from_end, "=");
    texts.push_back(in);
  }
  std::vector<char> buffer(sprinkled.size() + 256);
  const auto line = (reinterpret_cast<std::uintptr_t>(buffer.data()) + 63) / 64 * 64;
  char* const aligned = buffer.data() + (line - reinterpret_cast<std::uintptr_t>(buffer.data()));
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (const std::string& text : texts) {
      std::copy(text.begin(), text.end(), aligned + offset);
      ExpectPathsAgree(fast, std::string_view(aligned + offset, text.size()));
    }
  }
}

// Texts longer than a stage of values (a few thousand letters), stray bytes
// at several densities, with "=" near where a stage fills up, or none.
TEST_F(Base64DecodePaths, TextsLongerThanAStage) {
  const std::string letters = EncodeRule(RandomBytes(rng, 15000), 0);
  for (const unsigned one_in : {0u, 3u, 20u, 78u}) {
    std::string in;
    for (const char c : letters) {
      in += c;
      if (one_in != 0 && rng() % one_in == 0) in += rng() % 2 != 0 ? '\n' : '\t';
    }
    ExpectPathsAgree(fast, in);
    for (std::size_t at : {4000, 4095, 4096, 4097, 4160, 8191, 8200, 12288}) {
      std::string cut = in;
      cut.insert(at, "=");
      ExpectPathsAgree(fast, cut);
    }
  }
}

// The decoder as its rules read, one byte at a time (shared with the fuzz
// targets): 3k/4 bytes from the k letters before the first "=".
Decoded ReferenceDecode(std::string_view in) {
  const fuzz::rules::Bytes out = fuzz::rules::Base64Decode(AsBytes(in));
  return {static_cast<std::int64_t>(out.size()), std::string(out.begin(), out.end())};
}

// Every string of up to six symbols over two letters ("z" = 110011 and
// "B" = 000001, so dropped bits show), "=", CR, LF and a stray byte, alone
// and placed across the 16- and 32-byte steps of the fast paths by letters
// before and after it.
TEST_F(Base64DecodePaths, AllShortStringsAgreeWithTheRules) {
  const std::string_view symbols("zB=\r\n\x80", 6);
  const std::span<const codec::CodecPath> paths = codec::Paths(codec::Direction::kBase64Decode);
  std::vector<const codec::CodecPath*> all = {&paths[0]};
  all.insert(all.end(), fast.begin(), fast.end());
  const std::string filler = EncodeRule(RandomBytes(rng, 60), 0);
  std::string s;
  std::vector<std::size_t> digits;
  for (std::size_t length = 0; length <= 6; ++length) {
    digits.assign(length, 0);
    s.assign(length, symbols[0]);
    while (true) {
      for (std::size_t before : {0, 13, 30, 62}) {
        for (std::size_t after : {0, 45}) {
          const std::string in = filler.substr(0, before) + s + filler.substr(0, after);
          const Decoded expected = ReferenceDecode(in);
          for (const codec::CodecPath* path : all) {
            ASSERT_EQ(DecodeWith(*path, in), expected) << path->name << " on " << Show(in);
          }
        }
      }
      std::size_t i = 0;
      while (i < length && ++digits[i] == symbols.size()) {
        digits[i] = 0;
        s[i] = symbols[0];
        ++i;
      }
      if (i == length) break;
      s[i] = symbols[digits[i]];
    }
  }
}

}  // namespace
}  // namespace tc_test

// Every quoted-printable path this CPU runs against the rule (the first path
// of each direction), on inputs built to land each byte that decides
// something on every place within a vector block: sizes around the block
// widths, "=", CR, LF, TAB and SPACE at every offset, runs of blanks across
// every block end, malformed escapes, and line ends at every line position
// near the cut points.
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codecs/paths.h"
#include "gtest/gtest.h"

namespace {

using codec::Direction;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Printable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x21 && b <= 0x7E) {
      out += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += '[';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += ']';
    }
  }
  return out;
}

// The rule's bytes for `in`.
std::string RuleOutput(Direction d, const std::string& in) {
  const codec::CodecPath& rule = codec::Paths(d)[0];
  std::string out(static_cast<std::size_t>(rule.size(Bytes(in))), '\0');
  rule.fill(Bytes(in), {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  return out;
}

// Checks every fast path of `d` on each input: the same size as the rule,
// a fill that writes exactly that many bytes, the rule's bytes whatever the
// output held before, and nothing stored past the end.
void ExpectPathsAgree(Direction d, const std::vector<std::string>& inputs) {
  const auto paths = codec::Paths(d);
  constexpr std::size_t kGuard = 64;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const codec::CodecPath& path = paths[i];
    if (!codec::CpuHas(path.needs)) {
      std::printf("%s path %s: not run, this CPU lacks what it needs\n", codec::DirectionName(d),
                  path.name);
      continue;
    }
    int failures = 0;
    for (const std::string& in : inputs) {
      const std::string expected = RuleOutput(d, in);
      // The data in a heap block of its own size, so that ASan sees a read
      // past its end (a string has room past its size).
      const std::vector<std::uint8_t> data(in.begin(), in.end());
      const std::int64_t size = path.size(data);
      bool ok = size == static_cast<std::int64_t>(expected.size());
      for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xA5}}) {
        if (!ok) break;
        std::vector<std::uint8_t> out(expected.size() + kGuard, fill);
        const std::size_t written = path.fill(data, {out.data(), expected.size()});
        ok = written == expected.size() &&
             std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)) ==
                 expected;
        for (std::size_t k = expected.size(); ok && k < out.size(); ++k) ok = out[k] == fill;
      }
      if (!ok) {
        ADD_FAILURE() << codec::DirectionName(d) << " path " << path.name
                      << " differs from the rule"
                      << " (size " << size << ", rule " << expected.size() << ") on " << in.size()
                      << " bytes: " << Printable(in);
        if (++failures == 5) break;
      }
    }
  }
}

std::string Letters(std::size_t n, std::size_t start = 0) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (start + i) % 26);
  return s;
}

// Random strings of every length up to 300 over a small alphabet that holds
// every byte the codecs decide on, from sparse to dense.
std::vector<std::string> EveryShortSize(const std::string& alphabet) {
  std::mt19937 rng(2045);
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n <= 300; ++n) {
    for (const unsigned per_mille : {30u, 200u, 700u}) {
      std::string s;
      for (std::size_t i = 0; i < n; ++i) {
        s += rng() % 1000 < per_mille ? alphabet[rng() % alphabet.size()]
                                      : static_cast<char>('A' + rng() % 26);
      }
      inputs.push_back(s);
    }
  }
  return inputs;
}

// `piece` at every offset from 0 to 100 of 140 letters, and as the tail.
std::vector<std::string> AtEveryOffset(const std::vector<std::string>& pieces) {
  std::vector<std::string> inputs;
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 100; ++at) {
      inputs.push_back(Letters(at) + piece + Letters(140 - at, at));
      inputs.push_back(Letters(at) + piece);
    }
  }
  return inputs;
}

const std::string kDecodeAlphabet = "=\r\n\t 4fG.";
const std::string kEncodeAlphabet = "=.\r\n\t \xE9\x7F";

TEST(QuotedPrintablePaths, DecodeEverySizeUpTo300) {
  ExpectPathsAgree(Direction::kQuotedPrintableDecode, EveryShortSize(kDecodeAlphabet));
}

TEST(QuotedPrintablePaths, DecodeEachByteThatDecidesAtEveryOffset) {
  ExpectPathsAgree(Direction::kQuotedPrintableDecode,
                   AtEveryOffset({"=", "\r", "\n", "\t", " ", "\r\n", "=41", "=e9=E9x", "=\r\n",
                                  "=\r", "=\n", "=\r\nx", "=\r\r\n", "=\n=\r\n=", " =\r\n"}));
}

TEST(QuotedPrintablePaths, DecodeMalformedEscapesAtEveryOffset) {
  // Escapes whose digits are no digits, or are bytes that decide something
  // elsewhere: each is consumed by its "=".
  ExpectPathsAgree(Direction::kQuotedPrintableDecode,
                   AtEveryOffset({"=G", "=4G", "=g4", "=4\r\n", "=\t\t\r\n", "= ", "=  \n",
                                  "==", "===", "==41", "=4=", "=\x80\xFF", "=4", "=a", "=4\n"}));
}

TEST(QuotedPrintablePaths, DecodeBlankRunsAcrossEveryBlockEnd) {
  std::vector<std::string> inputs;
  for (std::size_t start = 0; start <= 70; ++start) {
    for (std::size_t run = 1; run <= 40; run += run < 6 ? 1 : 7) {
      for (const char* after : {"\r\nx", "\nx", "\r", "x", "=41", "=\r\nx", ""}) {
        std::string blanks;
        for (std::size_t i = 0; i < run; ++i) blanks += (i % 3 == 1) ? '\t' : ' ';
        inputs.push_back(Letters(start) + blanks + after + Letters(70));
        inputs.push_back(Letters(start) + blanks + after);
      }
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableDecode, inputs);
}

TEST(QuotedPrintablePaths, DecodeAroundEvery64ByteBlock) {
  // 64-byte blocks, from the third byte on and again after each scalar step:
  // each byte that decides something and each malformed escape at every
  // offset up to the fifth block's end, and at the end of data long enough
  // for such blocks; behind escapes that leave the output short of a
  // block's room while the input still holds more; blank runs as long as a
  // block or longer, ending at every offset, after letters or an "=".
  const std::vector<std::string> pieces = {
      "=",      "\r",   "\n",    "\t",    " ",     "=41",   "=\r\n", "=\r", "=\n",
      " =\r\n", "  ",   " \r\n", "\t\n",  " \t\r", "==41",  "=4=",   "=4G", "=G4",
      "=\t",    "= \n", "===",   "=\xC1", "=4",    "=\r\r", "\t=20", "=  "};
  std::vector<std::string> inputs;
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 330; ++at) {
      inputs.push_back(Letters(at) + piece + Letters(360 - at, at));
      inputs.push_back(Letters(at) + piece);
    }
    for (std::size_t escapes = 1; escapes <= 90; escapes += 1 + escapes / 10) {
      std::string dense;
      for (std::size_t i = 0; i < escapes; ++i)
        dense += "=4" + std::string(1, "0123456789abcdefF"[i % 17]);
      inputs.push_back(dense + piece + Letters(escapes % 70));
      inputs.push_back(dense + Letters(escapes % 5) + piece + dense);
    }
  }
  for (const std::size_t run : {1, 2, 3, 63, 64, 65, 66, 130}) {
    for (std::size_t end = run; end <= 300; ++end) {
      for (const char* after : {"\r\nx", "\n", "\rx", "x", "=41", "=\r\nx", ""}) {
        std::string blanks;
        for (std::size_t i = 0; i < run; ++i) blanks += (i % 5 == 2) ? '\t' : ' ';
        inputs.push_back(Letters(end - run) + blanks + after + Letters(90));
        inputs.push_back(Letters(end - run) + blanks + after);
        // The run's first blanks as the digits of an escape.
        inputs.push_back(Letters(end - run) + "=" + blanks + after);
      }
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableDecode, inputs);
}

TEST(QuotedPrintablePaths, DecodeTwoTokensAtEveryPlace) {
  // Two "=" tokens of every kind, apart by 0 to 3 letters, the first at
  // every offset: a block holding both decodes them without a branch, and
  // the second may end past the block, taking bytes of the next.
  const std::vector<std::string> tokens = {"=41", "=\r\n", "=\r", "=\n", "=4g", "=4\r"};
  std::vector<std::string> pieces;
  for (const std::string& first : tokens) {
    for (const std::string& second : tokens) {
      for (std::size_t gap = 0; gap <= 3; ++gap) pieces.push_back(first + Letters(gap) + second);
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableDecode, AtEveryOffset(pieces));
}

TEST(QuotedPrintablePaths, DecodeEncodedText) {
  // The encoder's own output: dense escapes, soft line breaks, long inputs.
  std::mt19937 rng(76);
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n < 2000; n += 1 + n / 8) {
    std::string raw;
    for (std::size_t i = 0; i < n; ++i) {
      raw += (i % 5 == 0) ? static_cast<char>(rng()) : kEncodeAlphabet[rng() % 8];
    }
    inputs.push_back(RuleOutput(Direction::kQuotedPrintableEncode, raw));
  }
  ExpectPathsAgree(Direction::kQuotedPrintableDecode, inputs);
}

TEST(QuotedPrintablePaths, DecodeATokenInTheSameLaneOfEveryBlock) {
  // An "=" token every 32 bytes, so that each lands in the same lane of
  // every block: a path that adds up tokens per lane and sums them only now
  // and then must do so before a lane's count overflows.
  std::vector<std::string> inputs;
  for (const std::string token : {"=41", "=\r\n"}) {
    for (const std::size_t n : {20000, 70001}) {
      std::string in;
      while (in.size() < n) in += token + Letters(32 - token.size());
      inputs.push_back(in);
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableDecode, inputs);
}

TEST(QuotedPrintablePaths, EncodeEverySizeUpTo300) {
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, EveryShortSize(kEncodeAlphabet));
}

TEST(QuotedPrintablePaths, EncodeEachByteThatDecidesAtEveryOffset) {
  ExpectPathsAgree(
      Direction::kQuotedPrintableEncode,
      AtEveryOffset({"=", ".", "\r", "\n", "\t", " ", "\r\n", " \r\n", "\t\n", "\n\r", "\r\r\n",
                     std::string("\xFF\x00", 2), "  ",
                     // A line that starts in a block and reaches a cut in it.
                     "\r\n" + std::string(30, '='), "\r\n\r\n" + std::string(24, '.'),
                     "\r\na" + std::string(23, '=') + "bcdefg",      // "=" at 67, none at 68
                     "\r\n" + std::string(23, '=') + "abcdefgh"}));  // "f" at 74
}

TEST(QuotedPrintablePaths, EncodeLineEndsAtEveryLinePositionNearTheCuts) {
  // A line of 55 to 85 characters, started at every place of a block by the
  // lines before it, ending in each piece that decides where it breaks.
  std::vector<std::string> inputs;
  for (std::size_t shift = 0; shift < 34; ++shift) {
    const std::string before = Letters(shift) + "\r\n";
    for (std::size_t n = 55; n <= 85; ++n) {
      for (const char* end :
           {"", ".", "..", " ", " x", "\t\r\n", "\r\n", "\r", "\n", "=x", ". .", "x\r\n"}) {
        inputs.push_back(before + Letters(n) + end + Letters(40));
        inputs.push_back(before + Letters(n) + end);
      }
      // Escapes from the line's start up to the cut.
      inputs.push_back(before + std::string(n / 3, '=') + Letters(n % 3) + "x" + Letters(40));
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeLinesThatRestartWithinABlock) {
  // A block that holds a CR LF restarts the line there and goes on. Lines of
  // 60 to 80 characters, ending in escapes near the cut points, started at
  // every place of a block, and after each CR LF in the same block: another
  // CR LF soon after, escapes that reach a cut point by themselves, a bare
  // CR, or text.
  const std::vector<std::string> afters = {"\r\n" + Letters(5) + "\r\n",
                                           "\r\n\r\n",
                                           "\r\n" + std::string(26, '='),
                                           "\r\n" + std::string(20, '.') + Letters(60),
                                           "\r",
                                           "\r\n" + Letters(3)};
  std::vector<std::string> inputs;
  for (std::size_t shift = 0; shift < 33; ++shift) {
    for (std::size_t n = 60; n <= 80; ++n) {
      for (const std::string line_end : {"", ".", "=x", "..", ".abcd", " "}) {
        const std::string line = Letters(n - line_end.size(), shift) + line_end;
        for (const std::string& after : afters) {
          inputs.push_back(Letters(shift) + "\r\n" + line + after + Letters(40));
        }
      }
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeLinePositionsAtBlockEnds) {
  // A line that holds 60 to 80 characters where a 64-byte block ends (byte
  // 128), the bytes there deciding where it breaks, from a few bytes before
  // the block end to a few after; and the same line filled with escapes,
  // which reaches the cut points by threes.
  const std::vector<std::string> pieces = {"",       "=",  ".",    " \r\n", "\t\r\n", "\r\n",
                                           "  \r\n", "\r", "\n",   "=\r\n", ". .",    "\r\n\r\n",
                                           " ",      "\t", "\xFF", "=="};
  std::vector<std::string> inputs;
  for (std::size_t position = 60; position <= 80; ++position) {
    const std::size_t start = 128 - position;  // the line's first byte
    for (std::size_t shift = 0; shift <= 6; ++shift) {
      for (const std::string& piece : pieces) {
        const std::string before = Letters(start - 2) + "\r\n" + Letters(position + shift - 3);
        inputs.push_back(before + piece + Letters(90));
        inputs.push_back(before + piece + "\r\n" + Letters(70) + "=");
        inputs.push_back(before + piece);
      }
    }
    inputs.push_back(Letters(start - 2) + "\r\n" + std::string(position / 3 + 2, '=') +
                     Letters(80));
    inputs.push_back(Letters(start - 2) + "\r\n" + std::string(position / 3 + 2, '.') + "\r\n" +
                     Letters(80));
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeBlankRunsAndLineBreaksAcrossBlockEnds) {
  // Runs of TAB and SPACE, and CR LF pairs, that start before a 64-byte
  // block ends and end after it, in lines of every length up to the cut,
  // and blocks with two CR LF or two cut points.
  std::vector<std::string> inputs;
  for (std::size_t start = 40; start <= 70; ++start) {
    for (std::size_t run = 1; run <= 30; run += run < 6 ? 1 : 6) {
      for (const char* after : {"\r\nx", "\nx", "\rx", "x", "=", ""}) {
        std::string blanks;
        for (std::size_t i = 0; i < run; ++i) blanks += (i % 3 == 1) ? '\t' : ' ';
        inputs.push_back(Letters(start) + blanks + after + Letters(70));
        inputs.push_back(Letters(start) + blanks + after);
        inputs.push_back(Letters(start % 20) + "\r\n" + Letters(start - start % 20) + blanks +
                         after + Letters(100));
      }
    }
    // Two CR LF in one block, a CR LF that crosses its end, many cut points,
    // a cut point on each side of a CR LF.
    inputs.push_back(Letters(start + 35) + "\r\n" + std::string(30, '=') + Letters(40));
    inputs.push_back(Letters(start) + "\r\n" + Letters(5) + "\r\n" + Letters(90));
    inputs.push_back(Letters(start) + "\r\n\r\n\r\n" + Letters(90));
    inputs.push_back(Letters(start) + std::string(100, '=') + Letters(start));
    inputs.push_back(Letters(start) + std::string(100, '.') + "\r\n" + std::string(60, '=') +
                     "\r\n" + Letters(70));
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeFewEscapesAndASoftBreakAtEveryPlaceOfABlock) {
  // Text with the block of bytes 128 to 191 far from the end of the data:
  // the line holds every length where it starts (from a CR LF placed
  // before it), so its soft line break falls at every place, with no
  // escape, one or two escapes at every place of it.
  std::vector<std::string> inputs;
  for (std::size_t shift = 0; shift < 128; ++shift) {
    std::string text = Letters(400);
    text.replace(shift, 2, "\r\n");
    inputs.push_back(text);
    for (std::size_t e = 0; e < 64; ++e) {
      std::string one = text;
      one[128 + e] = e % 2 == 0 ? '.' : '\xC3';
      inputs.push_back(one);
      one[128 + (e * 37 + shift) % 64] = '=';
      inputs.push_back(one);
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeABlockOfFewEscapesBeforeAnEscapedTail) {
  // Text, then a block with no escape or one, then a tail of escapes: the
  // output leaves room for whole blocks up to the end of the data, while
  // the data holds few bytes past the block with few escapes, whose
  // stores read the bytes after it (run under ASan: a read past the end).
  std::vector<std::string> inputs;
  for (std::size_t text = 0; text < 48; ++text) {
    for (std::size_t tail = 12; tail <= 20; ++tail) {
      for (const char* block : {"abcdefghijklmnop", "abcdefg.ijklmnop"}) {
        inputs.push_back(Letters(text) + block + std::string(tail, '\xE9'));
      }
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeNeighbouringEscapesAtEveryPlaceOfABlock) {
  // Two escapes one, two or three bytes apart, and three in a row, at every
  // place of the block of bytes 128 to 191, on lines that start at every
  // place before it: the escapes' characters touch or overlap where the
  // soft line break goes.
  std::vector<std::string> inputs;
  for (std::size_t shift = 0; shift < 128; shift += 3) {
    std::string text = Letters(400);
    text.replace(shift, 2, "\r\n");
    for (std::size_t e = 0; e < 64; ++e) {
      for (std::size_t apart = 1; apart <= 3; ++apart) {
        std::string two = text;
        two[128 + e] = '=';
        two[128 + e + apart] = '\x7F';
        inputs.push_back(two);
      }
      std::string three = text;
      three.replace(128 + e, 3, "=.=");
      inputs.push_back(three);
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeEscapesJustBeforeALineBreak) {
  // A line of 66 to 76 characters whose last escapes stand zero to four
  // bytes before its CR LF (an escape at 68 or later goes to a new line),
  // with the CR at every place of a block. The next line is letters, or
  // opens with escapes, which then share the CR's block and must not count
  // as bytes before it.
  const std::vector<std::string> tails = {
      "=", "=a", "=ab", "=abc", "=abcd", "==", "=a=", ".ab.", std::string(2, '\x7F') + "a"};
  const std::vector<std::string> next_lines = {Letters(70), std::string(30, '=') + Letters(40)};
  std::vector<std::string> inputs;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    for (std::size_t n = 66; n <= 76; ++n) {
      for (const std::string& tail : tails) {
        const std::string line = Letters(n - tail.size() - tail.size() / 2) + tail;
        for (const std::string& next : next_lines) {
          inputs.push_back(Letters(shift) + "\r\n" + line + "\r\n" + next);
        }
      }
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeEscapesBeforeALineBreakAcrossABlockOfShortLines) {
  // A block that ends two short lines and starts a third, which ends in the
  // first four bytes of the next block: dense escapes take that line to 66
  // to 78 characters, and each pattern of escapes in its last four bytes
  // (some in the block before the CR) decides whether its last escape
  // starts at 68 or later.
  std::vector<std::string> inputs;
  for (std::size_t cr = 0; cr < 4; ++cr) {
    const std::size_t n = 26 + cr;  // the third line's bytes
    for (std::size_t dense = 0; dense + 4 <= n; ++dense) {
      for (unsigned near = 0; near < 16; ++near) {
        std::string line = std::string(dense, '=') + Letters(n - dense);
        for (std::size_t i = 0; i < 4; ++i) {
          if ((near >> i & 1) != 0) line[n - 4 + i] = '.';
        }
        inputs.push_back(Letters(32) + "x\r\ny\r\n" + line + "\r\n" + Letters(70));
      }
    }
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeLinesAroundTwoSoftBreaks) {
  // Lines of 125 to 150 characters (a second soft line break from about
  // 138 on), of letters or with escapes spread over them, ending at every
  // place of a block, with a CR LF, a bare CR, or the end of the data
  // after them; and lines far longer.
  std::vector<std::string> inputs;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    for (std::size_t n = 125; n <= 150; ++n) {
      std::string spread = Letters(n);
      for (std::size_t i = 5; i < n; i += 23) spread[i] = '=';
      // An escape at 68 goes to a new line, and one at the end of the line
      // can make that new line need a second soft line break.
      const std::string two_cuts = Letters(68) + "=" + Letters(n - 70) + "=";
      for (const std::string& line : {Letters(n), spread, two_cuts}) {
        const std::string before = Letters(shift) + "\r\n";
        inputs.push_back(before + line + "\r\n" + Letters(70) + "\r\n" + Letters(80));
        inputs.push_back(before + line + "\r" + Letters(70));
        inputs.push_back(before + line);
      }
    }
    inputs.push_back(Letters(shift) + "\r\n" + Letters(400) + "\r\n" + Letters(75) + "\r\n" +
                     std::string(200, '='));
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeLinesOfManyKilobytes) {
  // Lines far wider than any cut point reckoning, of random bytes or of text
  // with escapes now and then, long enough to be counted in several
  // stretches, and ending in a CR LF at places around a stretch's end, with
  // lines of text after them.
  std::mt19937 rng(2718);
  std::vector<std::string> inputs;
  for (const std::size_t n : {4000u, 4100u, 9000u, 13000u, 30000u}) {
    std::string raw;
    for (std::size_t i = 0; i < n; ++i) raw += static_cast<char>(rng());
    inputs.push_back(raw);
    std::string text = Letters(n);
    for (std::size_t i = 7; i < n; i += 7 + rng() % 90) text[i] = rng() % 2 != 0 ? '=' : ' ';
    inputs.push_back(text);
    inputs.push_back(raw.substr(0, n / 2) + "\r\n" + text.substr(0, n / 2) + "\r\n" + Letters(75));
  }
  for (std::size_t at = 4090; at < 4110; ++at) {
    inputs.push_back(Letters(at) + "\r\n" + Letters(74) + "=\r\n" + Letters(200));
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

TEST(QuotedPrintablePaths, EncodeRandomBytes) {
  std::mt19937 rng(1521);
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n < 3000; n += 1 + n / 6) {
    std::string raw;
    for (std::size_t i = 0; i < n; ++i) raw += static_cast<char>(rng());
    inputs.push_back(raw);
  }
  ExpectPathsAgree(Direction::kQuotedPrintableEncode, inputs);
}

}  // namespace

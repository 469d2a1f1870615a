// EncodeQuotedPrintable and DecodeQuotedPrintable: RFC 2045 section 6.7 with
// this library's line rule (an escape goes to a new line at 68 characters, a
// soft line break follows the 75th) and its lenient decoding.
#include "codecs/quoted_printable.h"

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/rules.h"
#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

struct Case {
  std::string input;   // in byte notation
  std::string output;  // in byte notation
};

std::string A(std::size_t n) { return std::string(n, 'A'); }

// Worked out by hand from the encoding rule.
const std::vector<Case> kEncodeCases = {
    {"", ""},
    {"a.b=c", "a=2Eb=3Dc"},
    {"a[SP]b", "a[SP]b"},
    {"a[SP]", "a=20"},
    {"a[SP]=", "a[SP]=3D"},
    {"a[SP][CR][LF]b", "a=20[CR][LF]b"},
    {"a[TAB]x", "a[TAB]x"},
    {"a[TAB][LF]b", "a=09=0Ab"},
    {"a[SP][CR]", "a=20=0D"},
    {"[SP][SP]x", "[SP][SP]x"},
    {"x[CR]", "x=0D"},
    {"[CR][CR][LF]", "=0D[CR][LF]"},
    {"[LF][CR]", "=0A=0D"},
    {"[CR][LF][CR][LF]", "[CR][LF][CR][LF]"},
    {"[E9]t[E9]", "=E9t=E9"},
    {"[00][7F][80][FF]", "=00=7F=80=FF"},
    {"[1F]!~[20]", "=1F!~=20"},
    // Line lengths: a soft line break after the 75th character, never at the end.
    {A(75), A(75)},
    {A(76), A(75) + "=[CR][LF]A"},
    {A(150), A(75) + "=[CR][LF]" + A(75)},
    {A(151), A(75) + "=[CR][LF]" + A(75) + "=[CR][LF]A"},
    {A(75) + "[CR][LF]", A(75) + "=[CR][LF][CR][LF]"},
    {A(74) + "[CR][LF]" + A(76), A(74) + "[CR][LF]" + A(75) + "=[CR][LF]A"},
    {A(74) + "[SP]x", A(74) + "[SP]=[CR][LF]x"},
    {A(74) + "[SP]", A(74) + "=[CR][LF]=20"},
    {A(73) + "[SP][SP]x", A(73) + "[SP][SP]=[CR][LF]x"},
    // An escape goes to a new line when the line already holds 68 characters.
    {A(67) + "=", A(67) + "=3D"},
    {A(68) + "=", A(68) + "=[CR][LF]=3D"},
    {A(72) + "=", A(72) + "=[CR][LF]=3D"},
    {A(74) + ".", A(74) + "=[CR][LF]=2E"},
    {A(67) + "=" + A(5), A(67) + "=3D" + A(5)},
    {A(67) + "=" + A(6), A(67) + "=3D" + A(5) + "=[CR][LF]A"},
    {Repeat("=", 23), Repeat("=3D", 23)},
    {Repeat("=", 24), Repeat("=3D", 23) + "=[CR][LF]=3D"},
    // RFC 2045 6.7 rule 1: form feed and "=" as escapes.
    {"[0C]", "=0C"},
    {"=", "=3D"},
};

// Worked out by hand from the decoding rule.
const std::vector<Case> kDecodeCases = {
    {"", ""},
    {"=41=4a=4A", "AJJ"},
    {"=e9=E9", "[E9][E9]"},
    {"=3D=2E", "=."},
    {"[E9][00]", "[E9][00]"},
    {"a=[CR][LF]b", "ab"},
    {"a=[CR]b", "ab"},
    {"a=[LF]b", "ab"},
    {"a=[LF][CR]b", "a[CR]b"},
    {"a=[CR][LF]=[CR][LF]b", "ab"},
    {"a[SP]=[CR][LF]b", "a[SP]b"},
    {"a[SP]=41", "a[SP]A"},
    {"[SP]a", "[SP]a"},
    {"a[SP][SP]", "a"},
    {"a[TAB][CR][LF]b", "a[CR][LF]b"},
    {"a[SP][LF]b", "a[LF]b"},
    {"a[SP][TAB][CR]b", "a[CR]b"},
    {"[SP][CR][LF][SP][CR][LF][SP]", "[CR][LF][CR][LF]"},
    {"a=20[CR][LF]", "a[SP][CR][LF]"},
    {"a=20=09", "a[SP][TAB]"},
    {"a[SP][SP]b[SP]", "a[SP][SP]b"},
    {"=4G", "[40]"},
    {"=4[CR][LF]b", "[40][LF]b"},
    {"=4", "[40]"},
    {"=a", "[A0]"},
    {"a=[CR]", "a"},
    {"a=[LF]", "a"},
    {"=[CR]", ""},
    // Long runs that cross many words of the bulk scan.
    {A(40) + "[SP][SP]" + A(3) + Repeat("[SP]", 13) + "[CR][LF]" + A(9),
     A(40) + "[SP][SP]" + A(3) + "[CR][LF]" + A(9)},
    {A(13) + Repeat("[TAB]", 20), A(13)},
    {Repeat("[SP]", 20) + "=[CR][LF]" + Repeat("[SP]", 9) + "b",
     Repeat("[SP]", 20) + Repeat("[SP]", 9) + "b"},
    // RFC 2045 6.7: the escapes of rule 1 and the soft line breaks of rule 5.
    {"=0C=3D", "[0C]="},
    {"Now's[SP]the[SP]time[SP]=[CR][LF]for[SP]all[SP]folk[SP]to[SP]come=[CR][LF][SP]to[SP]the[SP]"
     "aid"
     "[SP]of[SP]their[SP]country.",
     "Now's the time for all folk to come to the aid of their country."},
};

// An escape without a hexadecimal first digit yields the value of its second
// one, or 0: whatever a new string held before the fill pass.
const std::vector<Case> kMalformedEscapeCases = {
    {"=", "[00]"},
    {"=[SP][SP][CR][LF]b", "[00][CR][LF]b"},
    {"a=x", "a[00]"},
    {"=G", "[00]"},
    {"=G9", "[09]"},
    {"==41", "[04]1"},
    {"=[SP]A[SP][CR][LF]", "[0A][CR][LF]"},
    {"=[SP][SP][SP][CR][LF]", "[00][CR][LF]"},
};

std::span<const std::uint8_t> AsSpan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The pure passes, with the fill's count checked against the size. Input and
// output sit in buffers of their exact size, so that a sanitizer build sees
// any byte read or written past either end.
std::string RunPure(std::string_view in, std::int64_t (*size_pass)(std::span<const std::uint8_t>),
                    std::size_t (*fill_pass)(std::span<const std::uint8_t>,
                                             std::span<std::uint8_t>)) {
  const std::vector<std::uint8_t> input(in.begin(), in.end());
  const std::int64_t size = size_pass(input);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0x7F);
  const std::size_t written = fill_pass(input, out);
  EXPECT_EQ(written, out.size()) << Show(in);
  return std::string(out.begin(), out.end());
}

std::string EncodePure(std::string_view in) {
  return RunPure(in, codec::QuotedPrintableEncodedSize, codec::QuotedPrintableEncode);
}

std::string DecodePure(std::string_view in) {
  return RunPure(in, codec::QuotedPrintableDecodedSize, codec::QuotedPrintableDecode);
}

// The rules as they read, one byte at a time (shared with the fuzz targets),
// to hold the codec's bulk paths against.
std::string ReferenceEncode(std::string_view in) {
  const fuzz::rules::Bytes out = fuzz::rules::QuotedPrintableEncode(AsSpan(in));
  return std::string(out.begin(), out.end());
}

std::string ReferenceDecode(std::string_view in) {
  const fuzz::rules::Bytes out = fuzz::rules::QuotedPrintableDecode(AsSpan(in));
  return std::string(out.begin(), out.end());
}

// What every encoder output keeps to; returns the first breach, or "".
std::string BreachOfEncodedForm(std::string_view out) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '.') return "a '.' at " + std::to_string(i);
    if (!(c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7E))) {
      return "a byte outside the set at " + std::to_string(i);
    }
    if (c == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) {
      return "a CR without LF at " + std::to_string(i);
    }
    if (c == '\n' && (i == 0 || out[i - 1] != '\r')) {
      return "an LF without CR at " + std::to_string(i);
    }
    const bool line_ends = c == '\r' || i + 1 == out.size();
    if (c != '\r' && c != '\n') ++line;
    if (line > 76) return "a line longer than 76 at " + std::to_string(i);
    if (line_ends) {
      const std::size_t last = c == '\r' ? i - 1 : i;
      if (line > 0 && (out[last] == ' ' || out[last] == '\t')) {
        return "white space at a line end at " + std::to_string(last);
      }
      line = 0;
    }
  }
  return "";
}

// The pieces that the line rule and the white-space rule turn on.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "=",     ".",    "\r\n",  "\r",     "\n",
      "\t",    " ",    "  ",    " \r\n",  "\t\r\n",
      " \n",   "\t\r", "=\r\n", "\xE9",   std::string(1, '\0'),
      "word ", ". ",   "=41",   "\r\r\n", "\n\r"};
  return pieces;
}

// Text made of those pieces, with runs of letters that put them around 68,
// 74, 75 and 76.
std::string RandomText(std::mt19937& rng) {
  const std::vector<std::string>& pieces = Pieces();
  std::string s;
  const int count = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < count; ++i) {
    const int letters = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                            ? std::uniform_int_distribution<int>(60, 80)(rng)
                            : std::uniform_int_distribution<int>(0, 10)(rng);
    s += A(static_cast<std::size_t>(letters));
    s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  }
  if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
    s += A(std::uniform_int_distribution<std::size_t>(0, 80)(rng));
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
  return s;
}

// Every string over `alphabet` of up to `max_length` bytes.
template <class Fn>
void ForEachString(std::string_view alphabet, std::size_t max_length, Fn&& fn) {
  std::string s;
  std::vector<std::size_t> digits;
  for (std::size_t length = 0; length <= max_length; ++length) {
    digits.assign(length, 0);
    s.assign(length, alphabet[0]);
    while (true) {
      fn(s);
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) {
        digits[i] = 0;
        s[i] = alphabet[0];
        ++i;
      }
      if (i == length) break;
      s[i] = alphabet[digits[i]];
    }
  }
}

class QuotedPrintableTest : public PluginTest {};

TEST_F(QuotedPrintableTest, EncodeCases) {
  for (const Case& c : kEncodeCases) {
    const std::string input = Bytes(c.input);
    EXPECT_EQ(Show(Encode("EncodeQuotedPrintable", input)), Show(Bytes(c.output)))
        << "input " << Show(input);
  }
}

TEST_F(QuotedPrintableTest, DecodeCases) {
  for (const Case& c : kDecodeCases) {
    const std::string input = Bytes(c.input);
    EXPECT_EQ(Show(Decode("DecodeQuotedPrintable", input)), Show(Bytes(c.output)))
        << "input " << Show(input);
  }
}

TEST_F(QuotedPrintableTest, MalformedEscapesDoNotDependOnTheNewStringsFill) {
  for (std::uint8_t fill : {0x00, 0xFF}) {
    host.SetNewStringFill(fill);
    for (const Case& c : kMalformedEscapeCases) {
      const std::string input = Bytes(c.input);
      EXPECT_EQ(Show(Decode("DecodeQuotedPrintable", input)), Show(Bytes(c.output)))
          << "input " << Show(input) << ", new strings filled with " << int{fill};
    }
  }
}

TEST_F(QuotedPrintableTest, ByteClassAndDigitTables) {
  for (int b = 0; b < 256; ++b) {
    codec::QpByteClass expected = codec::QpByteClass::kEscape;
    if (b == 0x09 || b == 0x20) {
      expected = codec::QpByteClass::kWhiteSpace;
    } else if (b == 0x0D) {
      expected = codec::QpByteClass::kCarriageReturn;
    } else if (b >= 0x21 && b <= 0x7E && b != 0x2E && b != 0x3D) {
      expected = codec::QpByteClass::kLiteral;
    }
    EXPECT_EQ(codec::kQpByteClasses[b], expected) << "byte " << b;
    EXPECT_EQ(codec::kHexDigitValues[b],
              std::max(fuzz::rules::HexValue(static_cast<std::uint8_t>(b)), 0))
        << "byte " << b;
  }
}

// Every short string of the bytes that matter, alone and with text around
// it, so the codec's word-at-a-time paths meet each at every offset.
TEST_F(QuotedPrintableTest, AllShortStringsAgreeWithTheRulesAsTheyRead) {
  ForEachString(std::string_view("A \t\r\n=.\xE9", 8), 5, [](const std::string& s) {
    for (std::size_t before : {0, 5, 11}) {
      for (std::size_t after : {0, 9}) {
        const std::string t = std::string(before, 'b') + s + std::string(after, 'c');
        ASSERT_EQ(EncodePure(t), ReferenceEncode(t)) << Show(t);
        ASSERT_EQ(DecodePure(EncodePure(t)), t) << Show(t);
      }
    }
  });
  ForEachString(std::string_view("=\r\n \ta4G", 8), 5, [](const std::string& s) {
    for (std::size_t before : {0, 3, 7}) {
      for (std::size_t after : {0, 9}) {
        const std::string t = std::string(before, 'b') + s + std::string(after, 'c');
        ASSERT_EQ(Show(DecodePure(t)), Show(ReferenceDecode(t))) << Show(t);
      }
    }
  });
}

// Each piece at every line position from 60 to 80, on the first line and
// after a line break, and followed by nothing, by one letter or by more.
TEST_F(QuotedPrintableTest, EveryPieceAtEveryLinePositionAroundTheLimits) {
  for (const std::string& piece : Pieces()) {
    for (std::size_t position = 60; position <= 80; ++position) {
      for (const std::string& before : {std::string(), std::string("xy\r\n")}) {
        for (const std::string& after : {std::string(), std::string("z"), A(12) + piece}) {
          const std::string input = before + A(position) + piece + after;
          const std::string encoded = EncodePure(input);
          ASSERT_EQ(encoded, ReferenceEncode(input)) << Show(input);
          ASSERT_EQ(BreachOfEncodedForm(encoded), "") << Show(input) << " gave " << Show(encoded);
          ASSERT_EQ(DecodePure(encoded), input) << Show(encoded);
        }
      }
    }
  }
}

TEST_F(QuotedPrintableTest, RandomInputsRoundTripAndKeepTheEncodedForm) {
  std::mt19937 rng(20450607);
  for (int i = 0; i < 3000; ++i) {
    const std::string input =
        i % 2 == 0 ? RandomText(rng)
                   : RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 400)(rng));
    const std::string encoded = EncodePure(input);
    ASSERT_EQ(encoded, ReferenceEncode(input)) << Show(input);
    ASSERT_EQ(BreachOfEncodedForm(encoded), "") << Show(input) << " gave " << Show(encoded);
    ASSERT_EQ(DecodePure(encoded), input) << Show(encoded);
    // Decoding itself, on text that is mostly not an encoder's output.
    ASSERT_EQ(DecodePure(input), ReferenceDecode(input)) << Show(input);
  }
}

TEST_F(QuotedPrintableTest, RandomInputsThroughTheModule) {
  std::mt19937 rng(19961202);
  for (int i = 0; i < 60; ++i) {
    const std::string input =
        i % 2 == 0 ? RandomText(rng)
                   : RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 300)(rng));
    const std::string encoded = Encode("EncodeQuotedPrintable", input);
    ASSERT_EQ(Show(encoded), Show(ReferenceEncode(input))) << Show(input);
    ASSERT_EQ(Decode("DecodeQuotedPrintable", encoded), input) << Show(encoded);
    ASSERT_EQ(Show(Decode("DecodeQuotedPrintable", input)), Show(ReferenceDecode(input)));
  }
}

// Escapes only: 23 to a line of 69 characters and a soft line break, which
// reaches the bound 3n + 3 * floor((n - 1) / 23).
TEST_F(QuotedPrintableTest, AllEscapeInputsReachTheBound) {
  std::mt19937 rng(7);
  // Bytes that are escaped wherever they stand (no CR, so no LF follows one).
  const std::string escaped("=.\0\x7F\x80\xFF\n", 7);
  for (std::size_t n = 1; n <= 200; ++n) {
    std::string input(n, '\0');
    for (char& c : input) {
      c = escaped[std::uniform_int_distribution<std::size_t>(0, escaped.size() - 1)(rng)];
    }
    const auto bound = 3 * static_cast<std::int64_t>(n + (n - 1) / 23);
    ASSERT_EQ(codec::QuotedPrintableEncodedSize(AsSpan(input)), bound) << Show(input);
    ASSERT_LE(codec::QuotedPrintableEncodedSize(AsSpan(RandomBytes(rng, n))), bound);
  }
  EXPECT_EQ(Encode("EncodeQuotedPrintable", std::string(47, '.')).size(), 147u);
}

#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
// Near the 2^31 limit, natively (the 32-bit build cannot hold such strings;
// ThreadSanitizer's shadow makes them too costly). Bytes that are all escaped
// reach the bound 3n + 3 * floor((n - 1) / 23): 686,001,721 of them make
// 2,147,483,646 bytes, which fit; one more makes 2,147,483,649, which do not.
TEST_F(QuotedPrintableTest, RefusesJustOverTheLimitAndEncodesJustUnderIt) {
  constexpr std::size_t kFits = 686001721;
  constexpr std::int32_t kFitsEncoded = 2147483646;
  // The test's bytes, the host's copy of each input and its record of it,
  // and the result.
  constexpr std::uint64_t kNeeded = 3ull * (kFits + 1) + kFitsEncoded + (512ull << 20);
  if (AvailableMemory() < kNeeded) {
    GTEST_SKIP() << "needs " << (kNeeded >> 20) << " MiB of free memory, the machine has "
                 << (AvailableMemory() >> 20) << " MiB";
  }
  host.SetLogging(false);
  std::string bytes(kFits + 1, '\xFF');

  // Just over: refused before anything is made, the hold given back.
  HostString over = host.NewString(bytes);
  host.SetLogging(true);
  EXPECT_EQ(M("EncodeQuotedPrintable").Call(over), nullptr);
  host.SetLogging(false);
  EXPECT_EQ(host.Holds(over), 1);
  const std::vector<std::string> calls = host.Calls();
  for (const std::string& call : calls) {
    EXPECT_EQ(call.find("ORBABuildString"), std::string::npos) << call;
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "ORBAUnlockString(#1)");
  host.Check();
  host.Release(over);
  host.Collect();

  // Just under: made and filled to the last line.
  HostString under = host.NewString(std::string_view(bytes).substr(0, kFits));
  std::string().swap(bytes);
  HostString result = M("EncodeQuotedPrintable").Call(under);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Holds(under), 1);
  EXPECT_EQ(host.Holds(result), 1);
  EXPECT_EQ(host.EncodingCode(result), kAsciiEncodingCode);
  EXPECT_EQ(host.Length(result), kFitsEncoded);
  // 23 escapes and a soft line break to a line, the last line short of one.
  const std::string line = Repeat("=FF", 23) + "=\r\n";
  const std::string_view out = host.View(result);
  std::size_t at = 0;
  while (at + line.size() < out.size() && out.compare(at, line.size(), line) == 0) {
    at += line.size();
  }
  EXPECT_EQ(out.substr(at), Repeat("=FF", (kFits - 1) % 23 + 1)) << "at byte " << at;
  host.Release(result);
  host.Release(under);
  host.Collect();
}
#endif

}  // namespace
}  // namespace tc_test

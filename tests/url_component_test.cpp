// EncodeURLComponent and DecodeURLComponent: percent-encoding after RFC 3986
// section 2.1, with "~" escaped and a decoder that rejects nothing.
#include "codecs/url_component.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

// The safe set written out by hand: RFC 3986's unreserved characters
// (section 2.3) without "~".
constexpr std::string_view kSafeBytes =
    "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

bool InSafeBytes(unsigned char b) {
  return kSafeBytes.find(static_cast<char>(b)) != kSafeBytes.npos;
}

// Each byte as itself if it is safe, else "%" and two upper-case digits.
std::string ReferenceEncode(std::string_view s) {
  std::string out;
  for (unsigned char b : s) {
    if (InSafeBytes(b)) {
      out += static_cast<char>(b);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", b);
      out += escape;
    }
  }
  return out;
}

// A hexadecimal digit's value, 0 for any other byte.
int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Decoding by position, the slow way: a "%" with two bytes after it takes
// three bytes, everything else stands for itself.
std::string ReferenceDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%' && s.size() - i >= 3) {
      const auto hi = static_cast<unsigned char>(s[i + 1]);
      const auto lo = static_cast<unsigned char>(s[i + 2]);
      out += static_cast<char>(DigitValue(hi) * 16 + DigitValue(lo));
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::vector<std::uint8_t> AsVector(std::string_view s) { return {s.begin(), s.end()}; }

// The pure passes on heap blocks of exactly the right sizes (so that AddressSanitizer sees any
// byte read past the input or written past the output); fill must write what size counted.
std::string PureEncode(std::string_view s) {
  const std::vector<std::uint8_t> in = AsVector(s);
  const std::int64_t size = codec::URLComponentEncodedSize(in);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  EXPECT_EQ(codec::URLComponentEncode(in, out), out.size()) << Show(s);
  return {out.begin(), out.end()};
}

std::string PureDecode(std::string_view s) {
  const std::vector<std::uint8_t> in = AsVector(s);
  const std::int64_t size = codec::URLComponentDecodedSize(in);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  EXPECT_EQ(codec::URLComponentDecode(in, out), out.size()) << Show(s);
  return {out.begin(), out.end()};
}

struct Case {
  std::vector<std::string> inputs;  // in byte notation; each gives `output`
  std::string output;
};

class URLComponentTest : public PluginTest {
 protected:
  void ExpectEncodes(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      for (const std::string& input : c.inputs) {
        EXPECT_EQ(Show(Encode("EncodeURLComponent", Bytes(input))), Show(Bytes(c.output)))
            << "input " << input;
      }
    }
  }
  void ExpectDecodes(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      for (const std::string& input : c.inputs) {
        EXPECT_EQ(Show(Decode("DecodeURLComponent", Bytes(input))), Show(Bytes(c.output)))
            << "input " << input;
      }
    }
  }
};

// --- encoder ---------------------------------------------------------------

TEST_F(URLComponentTest, SafeSetIsTheUnreservedBytesWithoutTilde) {
  ASSERT_EQ(kSafeBytes.size(), 65u);
  int members = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(codec::kUrlSafeSet[byte], InSafeBytes(byte)) << b;
    EXPECT_EQ(codec::IsUrlSafe(byte), InSafeBytes(byte)) << b;
    members += codec::kUrlSafeSet[byte];
  }
  EXPECT_EQ(members, 65);
}

TEST_F(URLComponentTest, EncodeCases) {
  ExpectEncodes({
      {{""}, ""},
      {{"a[SP]b"}, "a%20b"},  // SPACE is %20, never "+"
      {{"A-Z_a.z~"}, "A-Z_a.z%7E"},
      {{"!*'()"}, "%21%2A%27%28%29"},
      {{"a+b=c&d"}, "a%2Bb%3Dc%26d"},
      {{"/path?q=1"}, "%2Fpath%3Fq%3D1"},
      {{"100%"}, "100%25"},
      {{"caf[C3][A9]"}, "caf%C3%A9"},
      {{"[00][7F][80][FF]"}, "%00%7F%80%FF"},
      // Escapes at the very end and the very start, and a run of them.
      {{"ab[SP]"}, "ab%20"},
      {{"[SP]ab"}, "%20ab"},
      {{"[SP][SP][SP]"}, "%20%20%20"},
  });
}

TEST_F(URLComponentTest, EncodesEveryByteValueAsItselfOrItsEscape) {
  std::string input;
  for (int b = 0; b < 256; ++b) input += static_cast<char>(b);
  const std::string out = Encode("EncodeURLComponent", input);
  EXPECT_EQ(out.size(), 638u);
  EXPECT_EQ(out, ReferenceEncode(input));
}

// --- decoder ---------------------------------------------------------------

TEST_F(URLComponentTest, DecodeCases) {
  ExpectDecodes({
      {{""}, ""},
      {{"a%20b"}, "a[SP]b"},
      {{"a+b"}, "a+b"},  // "+" is never SPACE
      {{"%2B"}, "+"},
      {{"%41"}, "A"},
      {{"%4a", "%4A"}, "J"},
      {{"%6a"}, "j"},
      {{"%7e", "%7E"}, "~"},
      {{"caf%C3%A9", "caf%c3%a9"}, "caf[C3][A9]"},
      {{"100%25"}, "100%"},
      {{"%25%32%30"}, "%20"},  // decoded once only
      {{"%4z"}, "[40]"},
      {{"%0G"}, "[00]"},
      {{"[E9][SP][00]"}, "[E9][SP][00]"},
  });
}

// A "%" without room for two digits is kept as it is, with the byte after it.
TEST_F(URLComponentTest, DecodeKeepsAPercentNearTheEndAsItIs) {
  ExpectDecodes({
      {{"%"}, "%"},
      {{"100%"}, "100%"},
      {{"a%4"}, "a%4"},
      {{"%%"}, "%%"},
      {{"a%%"}, "a%%"},
      {{"%41%"}, "A%"},
      {{"%41%4"}, "A%4"},
      {{"%%41%"}, "[04]1%"},
  });
}

// A unit whose high digit is no hexadecimal digit gives the low digit's value,
// or 0: the same bytes whatever a new string holds before it is written.
TEST_F(URLComponentTest, DecodeOfANonDigitHighHalfIgnoresTheNewStringsFill) {
  for (std::uint8_t fill : {0x00, 0xFF}) {
    SCOPED_TRACE("new strings filled with " + std::to_string(fill));
    host.SetNewStringFill(fill);
    ExpectDecodes({
        {{"%zz"}, "[00]"},
        {{"%z1"}, "[01]"},
        {{"%zF", "%zf", "%[FF]f"}, "[0F]"},
        {{"%G0"}, "[00]"},
        {{"%%41"}, "[04]1"},
        {{"a%zzb"}, "a[00]b"},
        {{"%4z"}, "[40]"},
        {{"%[SP][SP]%[00][00]"}, "[00][00]"},
    });
  }
}

// Every pair of bytes after a "%", in one call: both digit cases, every
// non-digit in either half.
TEST_F(URLComponentTest, DecodesEveryPairOfDigitBytes) {
  host.SetNewStringFill(0xFF);
  std::string input;
  std::string expected;
  for (int hi = 0; hi < 256; ++hi) {
    for (int lo = 0; lo < 256; ++lo) {
      input += '%';
      input += static_cast<char>(hi);
      input += static_cast<char>(lo);
      expected += static_cast<char>(DigitValue(static_cast<unsigned char>(hi)) * 16 +
                                    DigitValue(static_cast<unsigned char>(lo)));
    }
  }
  EXPECT_EQ(Decode("DecodeURLComponent", input), expected);
}

// Every string of up to seven bytes over a small alphabet rich in "%": the
// passes agree, match decoding by position, and stay inside both blocks. The
// shorter ones also go through the module.
TEST_F(URLComponentTest, DecodesEveryShortStringOfPercentsAndDigits) {
  constexpr std::string_view kAlphabet = "%4az";
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 7; ++length) {
    std::vector<std::string> next;
    for (const std::string& s : level) {
      for (char c : kAlphabet) next.push_back(s + c);
    }
    level = std::move(next);
    for (const std::string& s : level) {
      ASSERT_EQ(PureDecode(s), ReferenceDecode(s)) << s;
      if (length <= 4) {
        ASSERT_EQ(Decode("DecodeURLComponent", s), ReferenceDecode(s)) << s;
      }
    }
  }
}

// One "%" at every position of plain text, across a few blocks: near the end
// it has no room for its digits. Then a unit right before it too.
TEST_F(URLComponentTest, DecodesAPercentAtEveryPosition) {
  for (std::size_t n = 1; n <= 140; ++n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::string s(n, 'a');
      s[i] = '%';
      ASSERT_EQ(PureDecode(s), ReferenceDecode(s)) << n << " " << i;
      if (i >= 3) {
        s.replace(i - 3, 3, "%41");
        ASSERT_EQ(PureDecode(s), ReferenceDecode(s)) << n << " " << i;
      }
      if (i + 3 >= n) {
        ASSERT_EQ(Decode("DecodeURLComponent", s), ReferenceDecode(s)) << s;
      }
    }
  }
}

// Longer strings, which the passes take in blocks of eight machine words:
// "%" dense (close together, so blocks go byte by byte) and sparse (every "%"
// begins a unit), at every length across a few blocks.
TEST_F(URLComponentTest, DecodesLongStringsAsByPosition) {
  std::mt19937 rng(977);
  for (std::string_view alphabet : {"%%4az", "%4azAB09-._+~ "}) {
    for (std::size_t n = 0; n <= 300; ++n) {
      for (int round = 0; round < 8; ++round) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(PureDecode(s), ReferenceDecode(s)) << s;
      }
    }
  }
  const std::string dense = Repeat("%%41%4", 50) + "%";
  EXPECT_EQ(Decode("DecodeURLComponent", dense), ReferenceDecode(dense));
  const std::string sparse = Repeat("ab%20cd%C3%A9", 40) + "%2";
  EXPECT_EQ(Decode("DecodeURLComponent", sparse), ReferenceDecode(sparse));
}

// --- both ------------------------------------------------------------------

TEST_F(URLComponentTest, RoundTripsRandomBytes) {
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t n = 0; n <= 300; ++n) {
    std::string input;
    for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(byte(rng));
    const std::string encoded = PureEncode(input);
    ASSERT_EQ(encoded, ReferenceEncode(input)) << n;
    ASSERT_EQ(PureDecode(encoded), input) << n;
  }
  std::string input;
  for (int i = 0; i < 5000; ++i) input += static_cast<char>(byte(rng));
  // The module runs the fastest path this CPU has; the rule's passes on their own.
  EXPECT_EQ(PureEncode(input), ReferenceEncode(input));
  EXPECT_EQ(PureDecode(ReferenceEncode(input)), input);
  EXPECT_EQ(Decode("DecodeURLComponent", Encode("EncodeURLComponent", input)), input);
}

TEST_F(URLComponentTest, RoundTripsUtf8Text) {
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln, \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x80\x94 "
      "na\xC3\xAFve caf\xC3\xA9 100% ~ok~ a+b=c&d/e?f#g \xF0\x9F\x98\x80";
  const std::string encoded = Encode("EncodeURLComponent", text);
  EXPECT_EQ(encoded.substr(0, 24), "Gr%C3%BC%C3%9Fe%20aus%20");
  EXPECT_EQ(Decode("DecodeURLComponent", encoded), text);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    ASSERT_EQ(PureDecode(PureEncode(text.substr(0, n))), text.substr(0, n)) << n;
  }
}

// 64-bit builds only: the input alone takes 700 MB.
#if UINTPTR_MAX > 0xFFFFFFFFu
// 715,827,883 bytes that all need escaping would make 2,147,483,649: more than
// a host string holds. The encoder returns nil before it makes anything. One
// byte fewer makes 2,147,483,646, which fits.
TEST_F(URLComponentTest, RefusesAnInputWhoseResultWouldNotFit) {
  constexpr std::size_t kTooLong = 715827883;
  HostString data;
  {
    const std::string input(kTooLong, '\xFF');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    EXPECT_EQ(codec::URLComponentEncodedSize({bytes, kTooLong - 1}), 2147483646);
    data = host.NewString(input);
  }
  host.ClearLog();
  EXPECT_EQ(M("EncodeURLComponent").Call(data), nullptr);
  EXPECT_EQ(host.Holds(data), 1);
  const std::vector<std::string> calls = host.Calls();
  for (const std::string& call : calls) {
    EXPECT_EQ(call.find("ORBABuildString"), std::string::npos) << call;
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind("ORBAUnlockString(", 0), 0u) << calls.back();
  host.Release(data);
  host.Collect();
}
#endif

}  // namespace
}  // namespace tc_test

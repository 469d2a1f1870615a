// DecodeBase64: RFC 4648 section 4 letters, read leniently. Every byte that is
// no letter is passed over, the data ends at the first "=", padding may be
// missing, and nothing is rejected.
#include <barrier>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codecs/base64.h"
#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs both passes over `input` into an output of exactly the size found,
// followed by a canary that must stay untouched; checks that the fill wrote
// exactly that size. Returns the decoded bytes.
std::string DecodePure(std::string_view input) {
  const std::int64_t size = codec::Base64DecodedSize(AsBytes(input));
  constexpr std::size_t kCanary = 16;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) + kCanary, 0xA5);
  const std::size_t written = codec::Base64Decode(
      AsBytes(input), std::span<std::uint8_t>(out.data(), static_cast<std::size_t>(size)));
  EXPECT_EQ(written, static_cast<std::size_t>(size)) << Show(input);
  for (std::size_t i = 0; i < kCanary; ++i) {
    EXPECT_EQ(out[static_cast<std::size_t>(size) + i], 0xA5) << "written past the output";
  }
  return std::string(out.begin(), out.begin() + size);
}

std::string EncodePure(std::string_view input, std::int32_t line_wrap) {
  std::string out(static_cast<std::size_t>(codec::Base64EncodedSize(input.size(), line_wrap)),
                  '\0');
  codec::Base64Encode(
      AsBytes(input),
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), line_wrap);
  return out;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

bool IsLetter(int b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' ||
         b == '/';
}

struct DecodeCase {
  const char* input;   // in byte notation
  const char* output;  // in byte notation
};

// The lenient rules applied by hand: the tail of the last group, bytes passed
// over, and the data ending at the first "=".
const DecodeCase kDecodeCases[] = {
    {"", ""},
    {"YWJj", "abc"},
    {"YQ==", "a"},
    {"YWI=", "ab"},
    {"YQ", "a"},
    {"YWI", "ab"},
    {"YR", "a"},  // the low four bits of "R" only pad
    {"Y", ""},    // a single last letter gives nothing
    {"YWJjZ", "abc"},
    {"YWJjZA", "abcd"},
    {"YWJjZGU", "abcde"},
    {"YW[SP]Jj[CR][LF]ZA==", "abcd"},
    {"Y[00]WJj", "abc"},
    {"YW[80]Jj", "abc"},
    {"QUJD-_", "ABC"},
    {"//4=", "[FF][FE]"},
    {"//4", "[FF][FE]"},
    {"YQ==YWJj", "a"},
    {"=YWJj", ""},
    {"====", ""},
    {"[SP][SP][SP]", ""},
    // The test vectors of RFC 4648 section 10, read backwards.
    {"Zg==", "f"},
    {"Zm8=", "fo"},
    {"Zm9v", "foo"},
    {"Zm9vYg==", "foob"},
    {"Zm9vYmE=", "fooba"},
    {"Zm9vYmFy", "foobar"},
};

// New strings start with a non-zero terminator byte: a result whose NUL the
// decoder does not write fails every test.
class DecodeBase64Test : public PluginTest {
 protected:
  DecodeBase64Test() { host.SetNewStringTerminator(0xFF); }
};

TEST_F(DecodeBase64Test, Cases) {
  for (const DecodeCase& c : kDecodeCases) {
    EXPECT_EQ(Show(Decode("DecodeBase64", Bytes(c.input))), Show(Bytes(c.output)))
        << "input " << c.input;
  }
}

// Zero bytes out of a string whose new bytes start as 0xFF: every output byte
// is written, and the terminator byte after them is NUL (the simulator checks
// it and the guard zone after every host call).
TEST_F(DecodeBase64Test, WritesEveryByteAndTheTerminator) {
  for (std::uint8_t fill : {0x00, 0xFF}) {
    host.SetNewStringFill(fill);
    for (std::size_t k = 0; k <= 13; ++k) {
      EXPECT_EQ(Show(Decode("DecodeBase64", std::string(k, 'A') + "==")),
                Show(std::string(3 * k / 4, '\0')))
          << k << " letters, fill " << int{fill};
    }
  }
}

// Encode then decode gives the input back, for every length up to 3000 and
// line lengths with and without breaks. The module runs a subset; the pure
// passes run the whole sweep.
TEST_F(DecodeBase64Test, RoundTrips) {
  const std::int32_t kLineWraps[] = {-5, -1, 0, 1, 2, 3, 4, 5, 76, 77, 1 << 20};
  const std::string data = RandomBytes(3000, 7);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const std::string_view input(data.data(), n);
    for (std::int32_t wrap : kLineWraps) {
      ASSERT_EQ(DecodePure(EncodePure(input, wrap)), input) << n << " bytes, lineWrap " << wrap;
    }
  }
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 56, 57, 58, 59, 60, 100, 1000, 2999, 3000}) {
    const std::string input = data.substr(0, n);
    for (std::int32_t wrap : kLineWraps) {
      ASSERT_EQ(Decode("DecodeBase64", Encode("EncodeBase64", input, wrap)), input)
          << n << " bytes, lineWrap " << wrap;
    }
  }
}

// Each of the 191 non-letters other than "=" is passed over wherever it
// stands in a group, alone or in a run, NUL and 0x80 to 0xFF included.
TEST_F(DecodeBase64Test, PassesOverEveryNonLetter) {
  const std::string letters = "YWJjZGVmZw";  // "abcdefg"
  int non_letters = 0;
  for (int b = 0; b < 256; ++b) {
    if (IsLetter(b) || b == '=') continue;
    ++non_letters;
    const std::string x(1, static_cast<char>(b));
    for (std::size_t at = 0; at <= letters.size(); ++at) {
      for (std::size_t run : {1, 5}) {
        std::string input = letters;
        input.insert(at, Repeat(x, run));
        ASSERT_EQ(DecodePure(input), "abcdefg") << Show(input);
      }
    }
    const std::string spread = x + "YW" + x + "Jj" + x + x + "ZGV" + x + "mZw" + x;
    EXPECT_EQ(Decode("DecodeBase64", spread), "abcdefg") << Show(spread);
  }
  EXPECT_EQ(non_letters, 191);
  // Runs longer than the size pass's 4096-byte blocks.
  const std::string runs =
      Repeat(" ", 5000) + "YWJj" + Repeat("\r\n", 4096) + "ZA" + Repeat("-", 9000);
  EXPECT_EQ(Decode("DecodeBase64", runs), "abcd");
}

// Long data (which the fill pass decodes eight letters at a time) with a
// run of non-letters, or the first "=", at every place in it and at every
// length of the data: whatever window a non-letter falls in, and however
// little room is left after it.
TEST(Base64DecodeLong, NonLettersAndPadAtEveryPlace) {
  const std::string kRuns[] = {" ", "\r\n", "-_.", std::string("\x80\0\xFF\r\n", 5)};
  const std::string data = RandomBytes(48, 11);
  for (std::size_t n = 24; n <= data.size(); ++n) {
    const std::string_view bytes(data.data(), n);
    const std::string encoded = EncodePure(bytes, 0);
    for (std::size_t at = 0; at <= encoded.size(); ++at) {
      for (const std::string& run : kRuns) {
        std::string input = encoded;
        input.insert(at, run);
        ASSERT_EQ(DecodePure(input), bytes) << Show(input);
      }
      std::string padded = encoded;
      padded.insert(at, "=");
      const std::size_t letters = std::min(at, encoded.find('='));
      ASSERT_EQ(DecodePure(padded), bytes.substr(0, 3 * letters / 4)) << padded;
    }
  }
}

// Everything from the first "=" on is ignored, wherever it stands.
TEST_F(DecodeBase64Test, DataEndsAtTheFirstPad) {
  const std::string encoded = "YWJjZGVmZ2hp";  // "abcdefghi"
  const std::string decoded = "abcdefghi";
  for (std::size_t at = 0; at <= encoded.size(); ++at) {
    std::string input = encoded;
    input.insert(at, "=");
    const std::string expected = decoded.substr(0, 3 * at / 4);
    EXPECT_EQ(DecodePure(input), expected) << input;
    EXPECT_EQ(Decode("DecodeBase64", input), expected) << input;
  }
  // Long data, cut near multiples of 4096 (the size pass counts in blocks).
  const std::string long_encoded = Repeat("QUJD", 3000);  // "ABC" x 3000
  const std::string long_decoded = Repeat("ABC", 3000);
  for (std::size_t at : {4095, 4096, 4097, 8190, 8191, 8192, 8193, 11999}) {
    std::string input = long_encoded;
    input.insert(at, "=");
    EXPECT_EQ(Decode("DecodeBase64", input), long_decoded.substr(0, 3 * at / 4)) << at;
  }
}

// Every entry against the rule: "A".."Z" byte - 0x41, "a".."z" byte - 0x47,
// "0".."9" byte + 4, "+" 62, "/" 63, all else 0xFF.
TEST(Base64DecodeTable, EveryEntryFollowsTheRule) {
  for (int b = 0; b < 256; ++b) {
    int expected = 0xFF;
    if (b >= 0x41 && b <= 0x5A) expected = b - 0x41;
    if (b >= 0x61 && b <= 0x7A) expected = b - 0x47;
    if (b >= 0x30 && b <= 0x39) expected = b + 4;
    if (b == 0x2B) expected = 62;
    if (b == 0x2F) expected = 63;
    EXPECT_EQ(codec::Base64DecodeTable[static_cast<std::size_t>(b)], expected) << "byte " << b;
  }
  static_assert(codec::BuildBase64DecodeTable()['/'] == 63);
}

// 3k/4 for counts whose 3k no longer fits in 32 bits. 700 MB of letters: only
// in 64-bit builds, and not under the sanitizers, which make it slow.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Base64DecodedSize, LargeLetterCountsDoNotOverflow) {
  const std::vector<std::uint8_t> letters(715827884, 'A');
  EXPECT_EQ(codec::Base64DecodedSize(letters), 536870913);
}
#endif

// Many threads make the first call of a freshly loaded module at the same
// moment, each on its own input; run under ThreadSanitizer as well.
TEST_F(DecodeBase64Test, FirstCallsFromManyThreadsAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 4;
  HostEncoding utf8 = host.Encoding("UTF-8");
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      host.ClearRegistered();
      LoadPlugin();
    }
    std::vector<std::string> expected;
    std::vector<HostString> inputs;
    for (int t = 0; t < kThreads; ++t) {
      expected.push_back(RandomBytes(500 + 97 * static_cast<std::size_t>(t), 100 * round + t));
      inputs.push_back(host.NewString(EncodePure(expected.back(), t % 2 ? 76 : 0)));
    }
    std::vector<HostString> results(kThreads, nullptr);
    std::barrier start(kThreads);
    const sim::Method& decode = M("DecodeBase64");
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        results[static_cast<std::size_t>(t)] =
            decode.Call(inputs[static_cast<std::size_t>(t)], utf8);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
      ASSERT_NE(results[t], nullptr) << "thread " << t;
      EXPECT_EQ(host.Bytes(results[t]), expected[t]) << "thread " << t;
      EXPECT_EQ(host.Holds(results[t]), 1) << "thread " << t;
      EXPECT_EQ(host.EncodingTag(results[t]), utf8) << "thread " << t;
      EXPECT_EQ(host.Holds(inputs[t]), 1) << "thread " << t;
      host.Release(results[t]);
      host.Release(inputs[t]);
    }
    EXPECT_EQ(host.TakeErrors(), std::vector<std::string>{}) << "round " << round;
    host.Collect();
  }
}

}  // namespace
}  // namespace tc_test

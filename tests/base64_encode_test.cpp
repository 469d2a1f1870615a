// EncodeBase64: RFC 4648 section 4 letters, lines of W letters with CR LF.
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

struct EncodeCase {
  std::string input;
  std::vector<std::int32_t> line_wraps;
  std::string output;  // in byte notation
};

// Expected values worked out by hand from the RFC's alphabet and the line rule.
const std::vector<EncodeCase> kEncodeCases = {
    {"", {76, 0, 4, -1}, ""},
    {"a", {76}, "YQ=="},
    {"ab", {76}, "YWI="},
    {"abc", {76}, "YWJj"},
    {"abcd", {76}, "YWJjZA=="},
    {Bytes("[FF][FE]"), {76}, "//4="},
    {"abcdefghijkl", {0, 1, 2, 3, -1, -4, INT32_MIN}, "YWJjZGVmZ2hpamts"},
    {"abcdefghijkl", {4, 5, 6, 7}, "YWJj[CR][LF]ZGVm[CR][LF]Z2hp[CR][LF]amts[CR][LF]"},
    {"abcdefghijkl", {8}, "YWJjZGVm[CR][LF]Z2hpamts[CR][LF]"},
    {"abcdefghijkl", {12}, "YWJjZGVmZ2hp[CR][LF]amts"},
    {"abcdefghijkl", {16}, "YWJjZGVmZ2hpamts[CR][LF]"},
    {"abcdefghijkl", {20, INT32_MAX}, "YWJjZGVmZ2hpamts"},
    {"abcd", {4}, "YWJj[CR][LF]ZA==[CR][LF]"},
    {"abcde", {4}, "YWJj[CR][LF]ZGU=[CR][LF]"},
    // 57 bytes fill one 76-letter line exactly; 58 spill two letters and "==".
    {Repeat("abc", 19), {76}, Repeat("YWJj", 19) + "[CR][LF]"},
    {Repeat("abc", 19) + "a", {76, 77, 78, 79}, Repeat("YWJj", 19) + "[CR][LF]YQ=="},
    // The test vectors of RFC 4648 section 10.
    {"f", {76}, "Zg=="},
    {"fo", {76}, "Zm8="},
    {"foo", {76}, "Zm9v"},
    {"foob", {76}, "Zm9vYg=="},
    {"fooba", {76}, "Zm9vYmE="},
    {"foobar", {76}, "Zm9vYmFy"},
};

// New strings start with a non-zero terminator byte: a result whose NUL the
// encoder does not write fails every test.
class EncodeBase64Test : public PluginTest {
 protected:
  EncodeBase64Test() { host.SetNewStringTerminator(0xFF); }
};

TEST_F(EncodeBase64Test, Cases) {
  for (const EncodeCase& c : kEncodeCases) {
    for (std::int32_t wrap : c.line_wraps) {
      EXPECT_EQ(Show(Encode("EncodeBase64", c.input, wrap)), Show(Bytes(c.output)))
          << "input " << Show(c.input) << " lineWrap " << wrap;
    }
  }
}

TEST_F(EncodeBase64Test, LineLengthsAtTheDefault) {
  EXPECT_EQ(Encode("EncodeBase64", std::string(57, 'x')).size(), 78u);
  EXPECT_EQ(Encode("EncodeBase64", std::string(58, 'x')).size(), 82u);
}

TEST_F(EncodeBase64Test, ResultIsNulTerminatedAndIndependentOfTheNewStringsFill) {
  for (std::uint8_t fill : {0x00, 0xFF}) {
    host.SetNewStringFill(fill);
    HostString data = host.NewString("abcd");
    HostString result = M("EncodeBase64").Call(data, 4);
    // The terminator byte right after the result's bytes.
    const std::string bytes = host.Bytes(result);
    EXPECT_EQ(bytes, Bytes("YWJj[CR][LF]ZA==[CR][LF]"));
    host.Release(result);
    host.Release(data);
  }
}

// Every length and many line lengths: the module agrees with the arithmetic of
// the size rule, and every line but the last holds exactly W letters.
TEST_F(EncodeBase64Test, LinesAndSizesOverManyLengths) {
  std::string input;
  for (int n = 0; n <= 300; ++n) {
    for (std::int32_t wrap : {-5, 0, 3, 4, 5, 8, 76, 77, 1000}) {
      const std::string out = Encode("EncodeBase64", input, wrap);
      ASSERT_EQ(static_cast<std::int64_t>(out.size()), codec::Base64EncodedSize(input.size(), wrap))
          << n << " " << wrap;
      const std::size_t w = wrap >= 4 ? static_cast<std::size_t>(wrap & ~3) : 0;
      std::size_t start = 0;
      while (start < out.size()) {
        const std::size_t crlf = out.find("\r\n", start);
        const std::size_t line = (crlf == std::string::npos ? out.size() : crlf) - start;
        if (crlf != std::string::npos) {
          ASSERT_EQ(line, w) << n << " " << wrap;
        } else {
          ASSERT_TRUE(w == 0 || (line > 0 && line < w)) << n << " " << wrap;
        }
        start = crlf == std::string::npos ? out.size() : crlf + 2;
      }
    }
    input += static_cast<char>(n * 7 + 3);
  }
}

// An input whose encoded size would pass 2,147,483,647 bytes is refused
// before anything is made or read: its bytes sit on memory that faults.
TEST_F(EncodeBase64Test, RefusesAnInputWhoseResultWouldNotFit) {
  struct Limit {
    std::int32_t length;
    std::int32_t line_wrap;
  };
  for (const Limit& l :
       {Limit{1610612734, 0}, Limit{1569314974, 76}, Limit{1073741824, 4}, Limit{INT32_MAX, -1}}) {
    SCOPED_TRACE(std::to_string(l.length) + " bytes, lineWrap " + std::to_string(l.line_wrap));
    host.ClearLog();
    HostString data = host.NewUnreadableString(l.length);
    EXPECT_EQ(M("EncodeBase64").Call(data, l.line_wrap), nullptr);
    EXPECT_EQ(host.Holds(data), 1);
    for (const std::string& call : host.Calls()) {
      EXPECT_EQ(call.find("StringGetCString"), std::string::npos) << call;
      EXPECT_EQ(call.find("ORBABuildString"), std::string::npos) << call;
    }
    host.Release(data);
  }
  // The largest sizes that still fit are computed exactly.
  EXPECT_EQ(codec::Base64EncodedSize(1610612733, 0), 2147483644);
  EXPECT_EQ(codec::Base64EncodedSize(1569314973, 76), 2147483646);
  EXPECT_EQ(codec::Base64EncodedSize(1073741823, 4), 2147483646);
}

}  // namespace
}  // namespace tc_test

// The frames every method runs in: resolution on use, the order of host
// calls, holds, and what each method does when a host service is missing
// (every combination of missing services: fault_matrix_test).
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

// Compared as whole strings with the host's log, so the nil argument and the spacing inside the
// signature must match what the module passes exactly. Both texts stay above kCases, whose
// initialiser copies them: objects in one source file are initialised from top to bottom.
const std::string kLenBLoad = "ORBALoadGlobalMethod(nil, \"LenB( s as string ) as integer\")";
const std::string kDefineLoad =
    "ORBALoadGlobalMethod(nil, \"DefineEncoding( s as String, enc as TextEncoding ) as String\")";

// A row's numbers hold only when the input is the first string a test makes; a string made before
// it would shift every "#" in `calls`.
struct MethodCase {
  const char* method;
  const char* input;   // becomes string #1
  const char* output;  // what the method makes of it, string #2
  // The host calls of a first call, in order; #1 is the input, #2 the result
  // built, #3 the copy that DefineEncoding makes.
  std::vector<std::string> calls;
};

// The calls shared by the four methods that must read the input to size their result. The input's
// address is fetched once for that size pass and again for the fill, after the result is built.
// `out_size` is the result's length in bytes: 5 for "a=3Db".
std::vector<std::string> Plain(bool encoder, int out_size) {
  std::vector<std::string> calls = {"ORBALockString(#1)",
                                    "StringGetCString(#1)",
                                    kLenBLoad,
                                    "LenB(#1)",
                                    "ORBABuildString(nil, " + std::to_string(out_size) + ")",
                                    "StringGetCString(#2)",
                                    "StringGetCString(#1)",
                                    "ORBAUnlockString(#1)"};
  // The input's hold is given back before the result is finished, so these steps follow the unlock
  // of #1.
  if (encoder) {
    calls.push_back("ORBASetStringEncoding(#2, 1536)");
  } else {
    // DefineEncoding returns a new string, so the built #2 is no longer needed and its hold goes
    // back last, after the copy exists.
    calls.insert(calls.end(), {kDefineLoad, "DefineEncoding(#2, UTF-8)", "ORBAUnlockString(#2)"});
  }
  return calls;
}

// Base64 has its own sequences. The encoder sizes from the length alone (3 bytes give 4), so it
// fetches no address before building. The decoder fetches the input and then the result for the
// fill, and ends by fetching the result again and asking its length; that second LenB needs no
// second load.
const MethodCase kCases[] = {
    {"EncodeBase64",
     "abc",
     "YWJj",
     {"ORBALockString(#1)", kLenBLoad, "LenB(#1)", "ORBABuildString(nil, 4)",
      "StringGetCString(#2)", "StringGetCString(#1)", "ORBAUnlockString(#1)",
      "ORBASetStringEncoding(#2, 1536)"}},
    {"DecodeBase64",
     "YWJj",
     "abc",
     {"ORBALockString(#1)", "StringGetCString(#1)", kLenBLoad, "LenB(#1)",
      "ORBABuildString(nil, 3)", "StringGetCString(#1)", "StringGetCString(#2)",
      "StringGetCString(#2)", "LenB(#2)", "ORBAUnlockString(#1)", kDefineLoad,
      "DefineEncoding(#2, UTF-8)", "ORBAUnlockString(#2)"}},
    {"EncodeQuotedPrintable", "a=b", "a=3Db", Plain(true, 5)},
    {"DecodeQuotedPrintable", "a=3Db", "a=b", Plain(false, 3)},
    {"EncodeURLComponent", "a b", "a%20b", Plain(true, 5)},
    {"DecodeURLComponent", "a%20b", "a b", Plain(false, 3)},
};

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of
// MethodCase; without it a failure would print the row's raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.method; }

// A resolved entry stays cached in the module, so the tests that withhold a service do so before
// their first call.
class FrameTest : public PluginTest, public ::testing::WithParamInterface<MethodCase> {
 protected:
  bool Encoder() const { return IsEncoder(GetParam().method); }

  // Decoders take the target encoding as a second argument, encoders the input alone.
  HostString Call(HostString data) {
    const sim::Method& m = M(GetParam().method);
    return Encoder() ? m.Call(data) : m.Call(data, host.Encoding("UTF-8"));
  }

  // Every distinct resolver name asked, sorted.
  std::vector<std::string> Asked() const {
    // Sorting keeps repeats, so a name asked twice makes this list longer than the expected one
    // and the comparison fails.
    std::vector<std::string> names = host.Lookups();
    std::sort(names.begin(), names.end());
    return names;
  }

  // LenB and DefineEncoding are absent because they come through the loader, not the resolver. The
  // encoder's extra name is added before the sort, as the list must be in the same order as
  // Asked().
  std::vector<std::string> FirstCallLookups() const {
    std::vector<std::string> names = {"ORBABuildString", "ORBALoadGlobalMethod", "ORBALockString",
                                      "ORBAUnlockString", "StringGetCString"};
    if (Encoder()) names.push_back("ORBASetStringEncoding");
    std::sort(names.begin(), names.end());
    return names;
  }

  // Releases whatever the test still holds and checks nothing else lives.
  void Done(std::initializer_list<HostString> held) {
    // Gives back one hold for each string and skips nil. A string on which a method left an extra
    // hold survives this and shows in the live count.
    for (HostString s : held) {
      if (s) host.Release(s);
    }
    EXPECT_EQ(host.LiveCount(), 0u);
  }
};

// No string is made here, so there is nothing to release.
TEST_P(FrameTest, NilInputReturnsNilWithoutAnyHostCall) {
  EXPECT_EQ(Call(nullptr), nullptr);
  EXPECT_TRUE(host.Log().empty());
}

TEST_P(FrameTest, FirstCallMakesTheHostCallsInOrderAndResolvesEachOnce) {
  HostString data = host.NewString(GetParam().input);
  HostString result = Call(data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Calls(), GetParam().calls);
  EXPECT_EQ(Asked(), FirstCallLookups()) << "each entry point asked exactly once";
  EXPECT_EQ(host.Bytes(result), GetParam().output);
  EXPECT_EQ(host.Holds(data), 1);
  EXPECT_EQ(host.Holds(result), 1);
  if (Encoder()) {
    // An encoder tags the built string in place and returns #2; a decoder returns the copy, #3,
    // and #2 must be gone by the time Done counts.
    EXPECT_EQ(host.Id(result), 2);
    EXPECT_EQ(host.EncodingCode(result), kAsciiEncodingCode);
  } else {
    EXPECT_EQ(host.Id(result), 3);
    EXPECT_EQ(host.EncodingName(host.EncodingTag(result)), "UTF-8");
  }
  Done({data, result});
}

TEST_P(FrameTest, SecondCallAsksNothing) {
  HostString data = host.NewString(GetParam().input);
  HostString first = Call(data);
  // Drops the first call's entries, so that what follows shows the second call alone.
  host.ClearLog();
  HostString second = Call(data);
  EXPECT_TRUE(host.Lookups().empty());
  for (const std::string& call : host.Calls()) {
    // The loader's own entry is cached too, so loading LenB again would show no lookup, only a
    // call.
    EXPECT_EQ(call.find("ORBALoadGlobalMethod"), std::string::npos) << call;
  }
  EXPECT_EQ(host.Bytes(second), GetParam().output);
  Done({data, first, second});
}

TEST_P(FrameTest, WithoutLockStringWorksAndLeavesHoldsAsTheyWere) {
  host.SetMissing("ORBALockString");
  HostString data = host.NewString(GetParam().input);
  HostString result = Call(data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Bytes(result), GetParam().output);
  EXPECT_EQ(host.Holds(data), 1);
  const auto calls = host.Calls();
  // Giving back a hold that was never taken would use up the test's own hold and free the input
  // under it.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ORBAUnlockString(#1)"), 0);
  Done({data, result});
}

// The loader still answers here, so a zero length empties the result but the finishing step runs:
// an encoder tags it, a decoder still gets its DefineEncoding copy.
TEST_P(FrameTest, WithoutLenBEveryLengthIsZero) {
  host.SetMissing("LenB");
  HostString data = host.NewString(GetParam().input);
  HostString result = Call(data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Bytes(result), "");
  if (Encoder()) {
    EXPECT_EQ(host.EncodingCode(result), kAsciiEncodingCode);
  } else {
    EXPECT_TRUE(host.HasEncodingTag(result));
  }
  EXPECT_EQ(host.Holds(data), 1);
  Done({data, result});
}

TEST_P(FrameTest, WithoutTheLoaderAnEncoderGivesEmptyAsciiADecoderItsUntaggedResult) {
  host.SetMissing("ORBALoadGlobalMethod");
  HostString data = host.NewString(GetParam().input);
  HostString result = Call(data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Bytes(result), "");
  EXPECT_EQ(host.Holds(result), 1);
  if (Encoder()) {
    EXPECT_EQ(host.EncodingCode(result), kAsciiEncodingCode);
  } else {
    // With no DefineEncoding there is no copy, so the built string itself comes back.
    EXPECT_EQ(host.Id(result), 2);
    EXPECT_FALSE(host.HasEncodingTag(result));
  }
  // Asked again at the next call: a failed lookup is not remembered.
  host.ClearLog();
  HostString again = Call(data);
  const auto asked = host.Lookups();
  // LenB of the input (and, for the Base64 decoder, of the result), then
  // DefineEncoding for a decoder: each asks the loader afresh.
  const long loads = Encoder() ? 1 : std::string(GetParam().method) == "DecodeBase64" ? 3 : 2;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "ORBALoadGlobalMethod"), loads);
  Done({data, result, again});
}

TEST_P(FrameTest, WithoutUnlockStringTheHoldsStay) {
  host.SetMissing("ORBAUnlockString");
  HostString data = host.NewString(GetParam().input);
  HostString result = Call(data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Bytes(result), GetParam().output);
  EXPECT_EQ(host.Holds(data), 2) << "the method's hold could not be given back";
  EXPECT_EQ(host.Holds(result), 1);
  // Takes the input from 2 holds to 1. For an encoder, Done then releases it to 0. For a decoder
  // three strings stay alive: the input, the built #2 and the result #3.
  host.Release(data);
  if (!Encoder()) {
    // The untagged string keeps the method's hold after DefineEncoding.
    EXPECT_EQ(host.LiveCount(), 3u);
    return;  // the simulator frees what is left
  }
  Done({data, result});
}

// Becomes part of the test's name, so it must be unique among the rows and hold only letters,
// digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<MethodCase>& param) {
  return param.param.method;
}

INSTANTIATE_TEST_SUITE_P(AllMethods, FrameTest, ::testing::ValuesIn(kCases), CaseName);

// --- what only encoders or only decoders do ---------------------------------

class EncoderTaggingTest : public PluginTest, public ::testing::WithParamInterface<const char*> {};

// All three calls run in one module, so the last one shows that a failed lookup does not stop a
// later one from succeeding.
TEST_P(EncoderTaggingTest, SetStringEncodingAnsweringLaterTagsFromThenOn) {
  host.SetMissing("ORBASetStringEncoding");
  HostString data = host.NewString("abc");
  HostString untagged1 = M(GetParam()).Call(data);
  HostString untagged2 = M(GetParam()).Call(data);
  EXPECT_FALSE(host.EncodingCode(untagged1).has_value());
  EXPECT_FALSE(host.EncodingCode(untagged2).has_value());
  auto asked = host.Lookups();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "ORBASetStringEncoding"), 2)
      << "asked at every call while missing";

  host.SetMissing("ORBASetStringEncoding", false);
  HostString tagged = M(GetParam()).Call(data);
  EXPECT_EQ(host.EncodingCode(tagged), kAsciiEncodingCode);
  for (HostString s : {data, untagged1, untagged2, tagged}) host.Release(s);
  EXPECT_EQ(host.LiveCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderTaggingTest,
                         ::testing::Values("EncodeBase64", "EncodeQuotedPrintable",
                                           "EncodeURLComponent"));

// Kept apart from FrameTest because these cases concern the step only decoders have: passing the
// built string and the caller's encoding to DefineEncoding.
class DecoderFinishTest : public PluginTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DecoderFinishTest, WithoutDefineEncodingTheBuiltStringComesBackWithItsHold) {
  host.SetMissing("DefineEncoding");
  HostString data = host.NewString("");
  HostString result = M(GetParam()).Call(data, host.Encoding("UTF-8"));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(host.Id(result), 2) << "the very string that ORBABuildString made";
  EXPECT_FALSE(host.HasEncodingTag(result));
  EXPECT_EQ(host.Holds(result), 1);
  const auto calls = host.Calls();
  // The hold from building passes to the caller. Giving it back here would free the string before
  // it is returned, since that is its only hold.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ORBAUnlockString(#2)"), 0);
  host.Release(result);
  host.Release(data);
  EXPECT_EQ(host.LiveCount(), 0u);
}

TEST_P(DecoderFinishTest, NilEncodingIsPassedToDefineEncoding) {
  HostString data = host.NewString("");
  HostString result = M(GetParam()).Call(data, HostEncoding{nullptr});
  ASSERT_NE(result, nullptr);
  const auto calls = host.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "DefineEncoding(#2, nil)"), 1);
  // Tells a string tagged with a nil encoding from one never tagged; the nil tag checked next
  // would not prove that DefineEncoding ran.
  EXPECT_TRUE(host.HasEncodingTag(result));
  EXPECT_EQ(host.EncodingTag(result), nullptr);
  host.Release(result);
  host.Release(data);
  EXPECT_EQ(host.LiveCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Decoders, DecoderFinishTest,
                         ::testing::Values("DecodeBase64", "DecodeQuotedPrintable",
                                           "DecodeURLComponent"));

}  // namespace
}  // namespace tc_test

// Every method with every combination of eight host services withheld, with
// ORBABuildString answering nil, and with StringGetCString answering nil at
// each of its calls in turn. In every case: no crash, no call on nil, no hold
// given back that was not taken, holds balanced but for those the host's
// missing ORBAUnlockString leaves, and the result the fallback rules give:
//
//   no ORBALockString           no hold taken on the input, none given back
//   no ORBAUnlockString         the method's holds stay where they are
//   no StringGetCString, or     the result (if one was made) is given back
//     it answers nil            and the method returns nil
//   no ORBABuildString, or nil  nil, the input's hold given back
//   no loader, or no LenB       every length is 0: an empty result
//   no ORBASetStringEncoding    an encoder's result stays untagged
//   no loader, or no DefineEncoding
//                               a decoder returns the string it built, untagged
//
// Afterwards the host supplies everything again and the same module works
// normally. Found entries stay cached for good, so every case runs in a fresh
// copy of the module.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

// The services that can be withheld, one bit each.
enum Fault : unsigned {
  kLock = 1u << 0,
  kUnlock = 1u << 1,
  kGetCString = 1u << 2,
  kSetEncoding = 1u << 3,
  kBuild = 1u << 4,
  kLoader = 1u << 5,
  kLenB = 1u << 6,
  kDefine = 1u << 7,
};
constexpr unsigned kFaultSets = 1u << 8;

struct Service {
  Fault fault;
  const char* name;  // as the simulator withholds it
};
constexpr Service kServices[] = {
    {kLock, "ORBALockString"},
    {kUnlock, "ORBAUnlockString"},
    {kGetCString, "StringGetCString"},
    {kSetEncoding, "ORBASetStringEncoding"},
    {kBuild, "ORBABuildString"},
    {kLoader, "ORBALoadGlobalMethod"},
    {kLenB, "LenB"},
    {kDefine, "DefineEncoding"},
};

std::string FaultNames(unsigned faults) {
  std::string names;
  for (const Service& service : kServices) {
    if (faults & service.fault) names += std::string(names.empty() ? "" : " ") + service.name;
  }
  return names.empty() ? "nothing missing" : "missing " + names;
}

struct MethodRow {
  const char* method;
  const char* input;
  const char* output;
  // The result is made before the input's bytes are fetched (the size needs
  // the length alone).
  bool length_sized;
  int get_cstring_calls;  // on the way to a result
};

const MethodRow kRows[] = {
    {"EncodeBase64", "abc", "YWJj", true, 2},
    {"DecodeBase64", "YWJj", "abc", false, 4},
    {"EncodeQuotedPrintable", "a=b", "a=3Db", false, 3},
    {"DecodeQuotedPrintable", "a=3Db", "a=b", false, 3},
    {"EncodeURLComponent", "a b", "a%20b", false, 3},
    {"DecodeURLComponent", "a%20b", "a b", false, 3},
};

void PrintTo(const MethodRow& row, std::ostream* os) { *os << row.method; }

bool IsEncoderRow(const MethodRow& row) {
  return std::string_view(row.method).starts_with("Encode");
}

// What a call gives under a fault set, by the rules above.
struct Outcome {
  bool nil = false;
  std::string bytes;     // the result's, unless nil
  bool ascii = false;    // an encoder's result tagged 1536
  bool defined = false;  // a decoder's result is DefineEncoding's copy
  int input_holds = 1;   // the test's own, plus one the method could not give back
  int left_over = 0;     // the built string, when its hold could not be given back
};

Outcome NilWithEveryHoldGivenBack() {
  Outcome e;
  e.nil = true;
  return e;
}

Outcome Expect(const MethodRow& row, unsigned faults) {
  const auto has = [faults](unsigned service) { return (faults & service) == 0; };
  Outcome e;
  e.input_holds = has(kLock) && !has(kUnlock) ? 2 : 1;
  // Without an address of the input the size pass cannot run: nothing is made.
  const bool built = has(kBuild) && (row.length_sized || has(kGetCString));
  if (!built || !has(kGetCString)) {
    e.nil = true;
    e.left_over = built && !has(kUnlock) ? 1 : 0;
    return e;
  }
  e.bytes = has(kLoader) && has(kLenB) ? row.output : "";
  if (IsEncoderRow(row)) {
    e.ascii = has(kSetEncoding);
  } else {
    e.defined = has(kLoader) && has(kDefine);
    e.left_over = e.defined && !has(kUnlock) ? 1 : 0;
  }
  return e;
}

class FaultMatrixTest : public PluginTest, public ::testing::WithParamInterface<MethodRow> {
 protected:
  FaultMatrixTest() { load_in_setup = false; }

  bool Encoder() const { return IsEncoderRow(GetParam()); }

  // A fresh copy of the module, its entry called by this host.
  void Reload() {
    host.ClearRegistered();
    LoadPlugin();
    host.Collect();
  }

  HostString Call(HostString data) {
    const sim::Method& m = M(GetParam().method);
    return Encoder() ? m.Call(data) : m.Call(data, host.Encoding("UTF-8"));
  }

  // Runs the method once on a new input and checks the result against `e`;
  // gives back the test's own holds.
  void RunCase(const Outcome& e) {
    const std::size_t live_before = host.LiveCount();
    HostString data = host.NewString(GetParam().input);
    HostString result = Call(data);
    host.Check();
    EXPECT_EQ(host.TakeErrors(), std::vector<std::string>{});
    EXPECT_EQ(host.Holds(data), e.input_holds) << "input holds";
    if (e.nil) {
      EXPECT_EQ(result, nullptr);
    } else if (result == nullptr) {
      ADD_FAILURE() << "returned nil";
    } else {
      EXPECT_EQ(host.Bytes(result), e.bytes);
      EXPECT_EQ(host.Holds(result), 1) << "result holds";
      if (Encoder()) {
        EXPECT_EQ(host.EncodingCode(result).has_value(), e.ascii) << "tagged ASCII";
        if (e.ascii) {
          EXPECT_EQ(host.EncodingCode(result), kAsciiEncodingCode);
        }
      } else {
        EXPECT_EQ(host.HasEncodingTag(result), e.defined) << "made by DefineEncoding";
        if (e.defined) {
          EXPECT_EQ(host.EncodingName(host.EncodingTag(result)), "UTF-8");
        }
        EXPECT_FALSE(host.EncodingCode(result).has_value());
      }
      host.Release(result);
    }
    host.Release(data);
    // What is still alive holds only the holds the rules leave.
    const std::size_t stays = (e.input_holds > 1 ? 1u : 0u) + static_cast<std::size_t>(e.left_over);
    EXPECT_EQ(host.LiveCount() - live_before, stays) << "strings left with a hold";
  }

  // With every service back, the method works as on a complete host.
  void RunNormally() {
    const std::string out = Encoder() ? Encode(GetParam().method, GetParam().input)
                                      : Decode(GetParam().method, GetParam().input);
    EXPECT_EQ(out, GetParam().output) << "once the host supplies everything again";
  }
};

TEST_P(FaultMatrixTest, EveryCombinationOfMissingServices) {
  for (unsigned faults = 0; faults < kFaultSets; ++faults) {
    SCOPED_TRACE(FaultNames(faults));
    Reload();
    for (const Service& service : kServices)
      host.SetMissing(service.name, (faults & service.fault) != 0);
    RunCase(Expect(GetParam(), faults));
    for (const Service& service : kServices) host.SetMissing(service.name, false);
    RunNormally();
    if (HasFailure()) break;  // the first failing set says enough
  }
}

TEST_P(FaultMatrixTest, BuildStringNilMakesNoCallOnTheResult) {
  host.SetBuildStringFails(true);
  Reload();
  RunCase(NilWithEveryHoldGivenBack());
  const std::vector<std::string> calls = host.Calls();
  const auto build = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.starts_with("ORBABuildString");
  });
  ASSERT_NE(build, calls.end());
  EXPECT_EQ(std::vector<std::string>(build + 1, calls.end()),
            std::vector<std::string>{"ORBAUnlockString(#1)"});
  host.SetBuildStringFails(false);
  RunNormally();
}

TEST_P(FaultMatrixTest, GetCStringNilAtEachCallInTurn) {
  const int calls = GetParam().get_cstring_calls;
  for (int k = 1; k <= calls + 1; ++k) {
    SCOPED_TRACE("StringGetCString nil at call " + std::to_string(k));
    Reload();
    int seen = 0;
    host.SetGetCStringFails([&seen, k](HostString) { return ++seen == k; });
    // Past the last call nothing fails: that run counts the calls.
    RunCase(k <= calls ? NilWithEveryHoldGivenBack() : Expect(GetParam(), 0));
    EXPECT_EQ(seen, std::min(k, calls));
    host.SetGetCStringFails(nullptr);
    RunNormally();
  }
}

std::string RowName(const ::testing::TestParamInfo<MethodRow>& param) { return param.param.method; }

INSTANTIATE_TEST_SUITE_P(AllMethods, FaultMatrixTest, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace tc_test

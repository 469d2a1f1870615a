// Sixteen threads call all six methods at once, on the same input strings,
// starting in a freshly loaded module whose service cache is empty: every
// result matches what one thread alone gets, and the holds and tags are as
// the frame promises. Runs under ThreadSanitizer and under Wine as well.
#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 3;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// What one call left behind, read on the calling thread and checked later.
struct Outcome {
  bool made = false;
  std::string bytes;
  int result_holds = 0;
  bool tag_ok = false;
};

class ThreadsTest : public PluginTest {
 protected:
  // Calls method `m` on `data` and reads back what the frame promises.
  Outcome Run(const sim::Method& m, HostString data, HostEncoding encoding) {
    HostString result = m.kind() == sim::Method::Kind::kDataEncoding   ? m.Call(data, encoding)
                        : m.kind() == sim::Method::Kind::kDataLineWrap ? m.Call(data, 76)
                                                                       : m.Call(data);
    Outcome o;
    if (!result) return o;
    o.made = true;
    o.bytes = host.Bytes(result);
    o.result_holds = host.Holds(result);
    o.tag_ok = m.kind() == sim::Method::Kind::kDataEncoding
                   ? host.HasEncodingTag(result) && host.EncodingTag(result) == encoding
                   : host.EncodingCode(result) == kAsciiEncodingCode;
    host.Release(result);
    return o;
  }
};

TEST_F(ThreadsTest, AllSixAtOnceFromAnEmptyCacheMatchOneThread) {
  // Random bytes (every decoder is lenient) and text in all three forms.
  const std::vector<std::string> texts = {
      "", RandomBytes(1, 1), RandomBytes(77, 2), RandomBytes(4099, 3),
      Repeat("YWJj ZA==\r\ncaf=C3=A9 au =\r\nlait=4x %41%4a+%zz%", 40)};
  std::vector<HostString> inputs;
  inputs.reserve(texts.size());
  for (const std::string& t : texts) inputs.push_back(host.NewString(t));
  HostEncoding utf8 = host.Encoding("UTF-8");
  const std::size_t live_before = host.LiveCount();

  // outcomes[thread][round][method][input]
  using PerRound = std::vector<std::vector<Outcome>>;
  std::vector<std::vector<PerRound>> outcomes(
      kThreads, std::vector<PerRound>(
                    kRounds, PerRound(methods.size(), std::vector<Outcome>(inputs.size()))));
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const HostEncoding encoding = t % 2 ? utf8 : nullptr;
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts with a different method, so that every method's
        // first call meets others' first calls.
        for (std::size_t k = 0; k < methods.size(); ++k) {
          const std::size_t m = (k + static_cast<std::size_t>(t)) % methods.size();
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            outcomes[t][round][m][i] = Run(methods[m], inputs[i], encoding);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::size_t m = 0; m < methods.size(); ++m) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (int t = 0; t < kThreads; ++t) {
        const Outcome alone = Run(methods[m], inputs[i], t % 2 ? utf8 : nullptr);
        ASSERT_TRUE(alone.made);
        for (int round = 0; round < kRounds; ++round) {
          const Outcome& o = outcomes[t][round][m][i];
          const std::string where = methods[m].name() + " on input " + std::to_string(i) +
                                    ", thread " + std::to_string(t) + ", round " +
                                    std::to_string(round);
          ASSERT_TRUE(o.made) << where;
          EXPECT_EQ(o.bytes, alone.bytes) << where;
          EXPECT_EQ(o.result_holds, 1) << where;
          EXPECT_TRUE(o.tag_ok) << where;
        }
      }
    }
  }
  for (HostString data : inputs) EXPECT_EQ(host.Holds(data), 1);
  EXPECT_EQ(host.LiveCount(), live_before) << "a string was left with a hold";
  for (HostString data : inputs) host.Release(data);
}

}  // namespace
}  // namespace tc_test

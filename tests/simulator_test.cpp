// The simulator catches the faults every other test relies on it to catch.
#include <gtest/gtest.h>

#include <cstring>

#include "simulator/host_simulator.h"

namespace {

template <class Fn>
Fn Entry(sim::HostSimulator& host, const char* name) {
  // The cast is unchecked and a missing entry would give null, so Fn must be the type that belongs
  // to name.
  return reinterpret_cast<Fn>(host.Resolver()(name));
}

TEST(SimulatorTest, CatchesAWritePastTheTerminatorByteAtTheNextCall) {
  sim::HostSimulator host;
  auto build = Entry<host_fn::ORBABuildString>(host, "ORBABuildString");
  auto get = Entry<host_fn::StringGetCString>(host, "StringGetCString");
  auto tag = Entry<host_fn::ORBASetStringEncoding>(host, "ORBASetStringEncoding");
  HostString s = build(nullptr, 3);
  char* bytes = get(s);
  std::memcpy(bytes, "abc", 3);
  bytes[3] = 0;  // the terminator byte may be written, with NUL
  // The simulator looks at the string's bytes when a service is called, so a write is judged here
  // and not when it happens.
  tag(s, kAsciiEncodingCode);
  EXPECT_TRUE(host.TakeErrors().empty());

  bytes[3] = 'x';
  tag(s, kAsciiEncodingCode);
  EXPECT_EQ(host.TakeErrors(), std::vector<std::string>{"string #1: terminator byte is not NUL"});
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer stops such a write itself
  bytes[4] = 'x';
  tag(s, kAsciiEncodingCode);
  // bytes[3] still holds 'x' from the step before, yet only the new fault is expected.
  EXPECT_EQ(host.TakeErrors(),
            std::vector<std::string>{"string #1: written past its terminator byte"});
#endif
  host.Release(s);
}

TEST(SimulatorTest, CatchesAHoldGivenBackTwiceAndAWriteIntoAnInput) {
  sim::HostSimulator host;
  auto lock = Entry<host_fn::ORBALockString>(host, "ORBALockString");
  auto unlock = Entry<host_fn::ORBAUnlockString>(host, "ORBAUnlockString");
  auto get = Entry<host_fn::StringGetCString>(host, "StringGetCString");
  HostString s = host.NewString("abc");
  lock(s);
  // One hold from NewString and one from the lock.
  EXPECT_EQ(host.Holds(s), 2);
  unlock(s);
  get(s)[0] = 'X';
  // No service call follows the write, so the check has to be asked for.
  host.Check();
  EXPECT_EQ(host.TakeErrors(),
            std::vector<std::string>{"string #1: an input string was written to"});
  unlock(s);  // the test's own hold: the string is freed
  unlock(s);
  // TakeErrors emptied the list above, so the one error comes from these two unlocks: the first
  // gives back the last hold, the second has none left to give.
  ASSERT_EQ(host.TakeErrors().size(), 1u);
}

TEST(SimulatorTest, NewStringsHoldTheFillAndLoaderAnswersOnlyExactDeclarations) {
  sim::HostSimulator host;
  host.SetNewStringFill(0xEE);
  auto build = Entry<host_fn::ORBABuildString>(host, "ORBABuildString");
  HostString s = build(nullptr, 2);
  EXPECT_EQ(host.Bytes(s), "\xEE\xEE");
  auto load = Entry<host_fn::ORBALoadGlobalMethod>(host, "ORBALoadGlobalMethod");
  EXPECT_NE(load(nullptr, "LenB( s as string ) as integer"), nullptr);
  // Spaces inside the parentheses are part of the match, so the same declaration without them
  // finds nothing.
  EXPECT_EQ(load(nullptr, "LenB(s as string) as integer"), nullptr);
  EXPECT_NE(load(nullptr, "DefineEncoding( s as String, enc as TextEncoding ) as String"), nullptr);
  EXPECT_EQ(load(nullptr, "definencoding( s as String, enc as TextEncoding ) as String"), nullptr);
  host.SetMissing("LenB");
  // SetMissing takes the bare name, yet it hides the full declaration that was found above.
  EXPECT_EQ(load(nullptr, "LenB( s as string ) as integer"), nullptr);
  EXPECT_EQ(host.Resolver()("NoSuchEntry"), nullptr);
  host.Release(s);
}

}  // namespace

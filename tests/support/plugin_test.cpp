/*
 * Carries a test from byte notation to checked result bytes. The fixture loads a fresh module,
 * hands its entry the simulator's resolver and turns what was registered into callable methods,
 * which M finds by name. Encode and Decode wrap such a call and a tag check in lambdas and leave
 * the rest to RunChecked, which makes the input, checks holds and live strings, and copies the
 * bytes out before releasing. The host member is the shared state: its log is emptied after
 * loading, and its errors are taken after a checked call and again in TearDown.
 */
#include "tests/support/plugin_test.h"

#include <cctype>
#include <cstdio>
#include <fstream>

namespace tc_test {

std::string Bytes(std::string_view notation) {
  std::string out;
  for (std::size_t i = 0; i < notation.size();) {
    if (notation[i] == '[') {
      const std::size_t close = notation.find(']', i);
      const std::string_view token = notation.substr(i + 1, close - i - 1);
      if (token == "CR") {
        out += '\r';
      } else if (token == "LF") {
        out += '\n';
      } else if (token == "TAB") {
        out += '\t';
      } else if (token == "SP") {
        out += ' ';
      } else if (token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
                 std::isxdigit(static_cast<unsigned char>(token[1]))) {
        // Both characters are known to be hex digits here, so stoi cannot throw and the value
        // stays within 0 to 255: [E9] gives the one byte 233.
        out += static_cast<char>(std::stoi(std::string(token), nullptr, 16));
      } else {
        ADD_FAILURE() << "bad byte notation: " << notation;
      }
      i = close + 1;
    } else {
      out += notation[i++];
    }
  }
  return out;
}

std::string Show(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "[CR]";
    } else if (c == '\n') {
      out += "[LF]";
    } else if (c == '\t') {
      out += "[TAB]";
    } else if (c == ' ') {
      out += "[SP]";
    } else if (c < 0x21 || c > 0x7E || c == '[') {
      // "[" is escaped too, as [5B], so a literal bracket cannot be mistaken for the start of a
      // token when Bytes reads the output back.
      char hex[8];
      std::snprintf(hex, sizeof hex, "[%02X]", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::uint64_t AvailableMemory() {
  // Linux: what the kernel reckons can be allocated without swapping.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") return kib * 1024;
    // Drops the rest of the line, such as the unit, so the next read starts at a key. A line
    // without a number after its key ends the loop, and the result is 0.
    meminfo.ignore(256, '\n');
  }
  return 0;
}

void PluginTest::SetUp() {
  if (load_in_setup) LoadPlugin();
}

void PluginTest::LoadPlugin() {
  std::string error;
  module = sim::PluginModule::LoadFresh(sim::DefaultPluginPath(), &error);
  ASSERT_TRUE(module) << error;
  module->entry()(host.Resolver());
  methods = sim::RegisteredMethods(host);
  host.ClearLog();
}

void PluginTest::TearDown() {
  host.Check();
  EXPECT_EQ(host.TakeErrors(), std::vector<std::string>{});
}

const sim::Method& PluginTest::M(std::string_view name) const {
  for (const sim::Method& m : methods) {
    if (m.name() == name) return m;
  }
  ADD_FAILURE() << "not registered: " << name;
  // The function must return a reference and has none to give, so an unknown name ends the whole
  // test process.
  std::abort();
}

bool PluginTest::IsEncoder(std::string_view method) const {
  return method.substr(0, 6) == "Encode";
}

HostString PluginTest::CallDefault(std::string_view method, HostString data) {
  return M(method).Call(data);
}

std::string PluginTest::RunChecked(std::string_view method, std::string_view input,
                                   const std::function<HostString(HostString)>& call,
                                   const std::function<void(HostString)>& check_tag) {
  // Counted before the input is made, so the equal count at the end requires both the input and
  // the result to be gone.
  const std::size_t live_before = host.LiveCount();
  HostString data = host.NewString(input);
  HostString result = call(data);
  host.Check();
  EXPECT_EQ(host.TakeErrors(), std::vector<std::string>{}) << method << " " << Show(input);
  EXPECT_EQ(host.Holds(data), 1) << "input holds";
  if (!result) {
    ADD_FAILURE() << method << " returned nil for " << Show(input);
    host.Release(data);
    return {};
  }
  EXPECT_EQ(host.Holds(result), 1) << "result holds";
  check_tag(result);
  std::string bytes = host.Bytes(result);
  host.Release(result);
  host.Release(data);
  // Nothing else is left alive: a decoder's untagged string was given back too.
  EXPECT_EQ(host.LiveCount(), live_before) << "a string was left with a hold";
  host.Collect();
  return bytes;
}

std::string PluginTest::Encode(std::string_view method, std::string_view input,
                               std::int32_t line_wrap) {
  return RunChecked(
      method, input, [&](HostString data) { return M(method).Call(data, line_wrap); },
      [&](HostString result) { EXPECT_EQ(host.EncodingCode(result), kAsciiEncodingCode); });
}

std::string PluginTest::Decode(std::string_view method, std::string_view input,
                               const char* encoding) {
  HostEncoding enc = encoding ? host.Encoding(encoding) : nullptr;
  return RunChecked(
      method, input, [&](HostString data) { return M(method).Call(data, enc); },
      [&](HostString result) {
        // Presence is checked apart from the value: enc may be nil, and even then the result must
        // carry a tag.
        EXPECT_TRUE(host.HasEncodingTag(result)) << "not made by DefineEncoding";
        EXPECT_EQ(host.EncodingTag(result), enc);
      });
}

}  // namespace tc_test

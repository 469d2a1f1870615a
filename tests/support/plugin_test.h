// Test support: every test drives the real plug-in binary through its one
// export, with the host simulator behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/host_simulator.h"
#include "simulator/plugin_module.h"

namespace tc_test {

// Byte strings in the notation of our case tables: [CR] [LF] [TAB] [SP] and
// two hexadecimal digits in brackets ([E9]) stand for one byte each; every
// other character stands for itself.
std::string Bytes(std::string_view notation);
// The reverse, for readable failure messages.
std::string Show(std::string_view bytes);
// `count` copies of `piece`.
std::string Repeat(std::string_view piece, std::size_t count);
// The memory this machine can give us now, in bytes (0 where it cannot tell),
// for the tests of results near the 2^31 limit, which need gigabytes.
std::uint64_t AvailableMemory();

// Loads a private copy of the module (so its service cache starts empty),
// gives it a fresh simulator and calls its entry. Checks after every test that
// the simulator saw no fault: no write past a terminator byte, no write into
// an input, no hold given back that was not taken.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the module and calls the entry; SetUp does this unless a test asks
  // to set up the simulator first (call with the faults already in place).
  void LoadPlugin();
  const sim::Method& M(std::string_view name) const;

  // Runs an encoder on `input` and checks the frame's promises: the input's
  // holds as before, the result with one hold, tagged ASCII. Returns its bytes.
  std::string Encode(std::string_view method, std::string_view input, std::int32_t line_wrap = 76);
  // Runs a decoder the same way, with an encoding handle named `encoding`
  // (or nil): the result is DefineEncoding's, tagged with that handle, and the
  // untagged string is given back. Returns its bytes.
  std::string Decode(std::string_view method, std::string_view input,
                     const char* encoding = "UTF-8");

  // Calls any method with its second argument at the host's default.
  HostString CallDefault(std::string_view method, HostString data);

  bool IsEncoder(std::string_view method) const;

  // What Encode and Decode share: runs `call` on a new string holding
  // `input`, checks the simulator saw no fault, the holds and (through
  // `check_tag`) the result's tag, gives everything back and returns the bytes.
  std::string RunChecked(std::string_view method, std::string_view input,
                         const std::function<HostString(HostString)>& call,
                         const std::function<void(HostString)>& check_tag);

  sim::HostSimulator host;
  std::unique_ptr<sim::PluginModule> module;
  std::vector<sim::Method> methods;  // as the entry registered them
  bool load_in_setup = true;
};

}  // namespace tc_test

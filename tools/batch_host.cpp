// batch-host: plugin-host for many inputs in one process, for differential
// tests that run thousands of them.
//
//   batch-host PLUGIN <requests >responses
//
// A request is one byte giving the method by its place in the registration
// order (0 EncodeBase64 ... 5 DecodeURLComponent), a 32-bit little-endian
// lineWrap (read by EncodeBase64 alone), a 32-bit little-endian length and
// that many bytes. A response is a 32-bit little-endian length and the
// result's bytes. Decoders get a nil encoding. A nil result, a host error or
// a hold out of place is one line on standard error and exit status 1.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "simulator/host_simulator.h"
#include "simulator/plugin_module.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "batch-host: " << message << "\n";
  return 1;
}

bool ReadExactly(void* p, std::size_t n) { return std::fread(p, 1, n, stdin) == n; }

std::uint32_t LittleEndian32(const unsigned char* b) {
  return b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

bool WriteLength(std::uint32_t n) {
  const unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                              static_cast<unsigned char>(n >> 16),
                              static_cast<unsigned char>(n >> 24)};
  return std::fwrite(b, 1, 4, stdout) == 4;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 2) {
    std::cerr << "usage: batch-host PLUGIN <requests >responses\n";
    return 2;
  }
  sim::HostSimulator host;
  host.SetLogging(false);
  std::string error;
  auto module = sim::PluginModule::Load(argv[1], &error);
  if (!module) return Fail(error);
  module->entry()(host.Resolver());
  const std::vector<sim::Method> methods = sim::RegisteredMethods(host);

  for (std::size_t count = 0;; ++count) {
    unsigned char header[9];
    const std::size_t got = std::fread(header, 1, 1, stdin);
    if (got == 0) break;
    if (!ReadExactly(header + 1, 8)) return Fail("request " + std::to_string(count) + " cut short");
    if (header[0] >= methods.size()) return Fail("no method " + std::to_string(header[0]));
    const sim::Method& method = methods[header[0]];
    const auto line_wrap = static_cast<std::int32_t>(LittleEndian32(header + 1));
    const std::uint32_t length = LittleEndian32(header + 5);
    if (length > (1u << 30)) return Fail("request " + std::to_string(count) + " too long");
    std::string input(length, '\0');
    if (!ReadExactly(input.data(), length)) return Fail("request data cut short");

    HostString data = host.NewString(input);
    HostString result = method.kind() == sim::Method::Kind::kDataLineWrap
                            ? method.Call(data, line_wrap)
                        : method.kind() == sim::Method::Kind::kDataEncoding
                            ? method.Call(data, static_cast<HostEncoding>(nullptr))
                            : method.Call(data);
    host.Check();
    const std::vector<std::string> errors = host.TakeErrors();
    if (!errors.empty()) return Fail("host error: " + errors.front());
    const std::string where = method.name() + " on request " + std::to_string(count);
    if (!result) return Fail(where + " returned nil");
    if (host.Holds(data) != 1 || host.Holds(result) != 1)
      return Fail(where + ": holds out of place");
    const std::string bytes = host.Bytes(result);
    if (!WriteLength(static_cast<std::uint32_t>(bytes.size())) ||
        std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      return Fail("cannot write standard output");
    }
    host.Release(result);
    host.Release(data);
    host.Collect();
  }
  if (std::fflush(stdout) != 0) return Fail("cannot write standard output");
  return 0;
}

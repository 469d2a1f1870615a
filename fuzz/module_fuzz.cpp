// The real module through the host simulator. The first input byte picks the
// method (and, for a decoder, a nil or a named encoding); for EncodeBase64 the
// second gives lineWrap. Each input runs twice, with new strings starting as
// 0x00 and as 0xFF, and checks what the frame promises: the result is what
// the plain passes give, the input's holds are as before, the result has one
// hold and the right tag, nothing else stays alive, and the simulator saw no
// fault (no write past a terminator byte, into an input, or through a hold
// that was not taken).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "simulator/host_simulator.h"
#include "simulator/plugin_module.h"

namespace {

struct Host {
  sim::HostSimulator sim;
  std::unique_ptr<sim::PluginModule> module;
  std::vector<sim::Method> methods;
  HostEncoding utf8 = nullptr;

  Host() {
    sim.SetLogging(false);
    std::string error;
    module = sim::PluginModule::Load(sim::DefaultPluginPath(), &error);
    if (!module) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    module->entry()(sim.Resolver());
    methods = sim::RegisteredMethods(sim);
    if (methods.size() != 6) {
      std::fprintf(stderr, "the module registered %zu methods\n", methods.size());
      std::abort();
    }
    utf8 = sim.Encoding("UTF-8");
  }
};

// The plain passes for the method in registration order.
fuzz::Bytes Expected(std::size_t method, fuzz::ByteSpan in, std::int32_t line_wrap) {
  constexpr codec::Direction kOthers[] = {
      codec::Direction::kBase64Decode,          codec::Direction::kQuotedPrintableEncode,
      codec::Direction::kQuotedPrintableDecode, codec::Direction::kURLComponentEncode,
      codec::Direction::kURLComponentDecode,
  };
  if (method == 0) return fuzz::RunEveryBase64EncodePath(in, line_wrap);
  return fuzz::RunEveryPath(kOthers[method - 1], in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  if (size == 0) return 0;
  const std::size_t method_index = data[0] % 6;
  const sim::Method& method = host.methods[method_index];
  const HostEncoding encoding = (data[0] / 6) % 2 ? host.utf8 : nullptr;
  std::int32_t line_wrap = 76;
  fuzz::ByteSpan in(data + 1, size - 1);
  if (method.kind() == sim::Method::Kind::kDataLineWrap && !in.empty()) {
    line_wrap = fuzz::LineWrapFrom(in[0]);
    in = in.subspan(1);
  }
  const fuzz::Bytes expected = Expected(method_index, in, line_wrap);
  const std::string& what = method.name();
  const fuzz::ByteSpan whole(data, size);  // what a report shows
  const std::size_t live_before = host.sim.LiveCount();

  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    host.sim.SetNewStringFill(fill);
    HostString input =
        host.sim.NewString(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
    HostString result = nullptr;
    switch (method.kind()) {
      case sim::Method::Kind::kData:
        result = method.Call(input);
        break;
      case sim::Method::Kind::kDataLineWrap:
        result = method.Call(input, line_wrap);
        break;
      case sim::Method::Kind::kDataEncoding:
        result = method.Call(input, encoding);
        break;
    }
    host.sim.Check();
    const std::vector<std::string> errors = host.sim.TakeErrors();
    fuzz::Check(errors.empty(), what, errors.empty() ? "" : "host error: " + errors.front(), whole);
    fuzz::Check(host.sim.Holds(input) == 1, what, "the input's holds changed", whole);
    fuzz::Check(result != nullptr, what, "returned nil", whole);
    fuzz::Check(host.sim.Holds(result) == 1, what, "the result has not exactly one hold", whole);
    if (method.kind() == sim::Method::Kind::kDataEncoding) {
      fuzz::Check(host.sim.HasEncodingTag(result) && host.sim.EncodingTag(result) == encoding, what,
                  "the result is not tagged with the caller's encoding", whole);
    } else {
      fuzz::Check(host.sim.EncodingCode(result) == kAsciiEncodingCode, what,
                  "the result is not tagged ASCII", whole);
    }
    const std::string bytes = host.sim.Bytes(result);
    fuzz::Check(
        std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()) == bytes,
        what, "differs from the plain passes", whole);
    host.sim.Release(result);
    host.sim.Release(input);
    fuzz::Check(host.sim.LiveCount() == live_before, what, "a string was left with a hold", whole);
    host.sim.Collect();
  }
  return 0;
}

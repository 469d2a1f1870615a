// plugin-host: loads a plug-in into the host simulator and runs one of its
// methods on a file or standard input, the way the host would.
//
//   plugin-host PLUGIN --list
//   plugin-host PLUGIN METHOD [--line-wrap N] [--encoding NAME] [--missing NAME]... [--trace]
//   [FILE]
//
// --missing makes the simulated host answer nil for an entry point (or for
// "LenB" / "DefineEncoding"), to try how the plug-in copes. A plug-in that
// breaks the host's rules (writes past a result, gives back a hold it never
// took) fails the run: each fault is reported and the exit status is 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "simulator/host_simulator.h"
#include "simulator/plugin_module.h"

namespace {

constexpr char kUsage[] =
    "usage: plugin-host PLUGIN --list\n"
    "       plugin-host PLUGIN METHOD [--line-wrap N] [--encoding NAME] [--missing NAME]...\n"
    "                                 [--trace] [FILE]\n";

int Fail(const std::string& message) {
  std::cerr << "plugin-host: " << message << "\n";
  return 1;
}

bool ReadAll(std::FILE* f, std::string* out) {
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  return !std::ferror(f);
}

std::optional<std::int32_t> ParseInt32(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 3) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string plugin_path = argv[1];
  const std::string method_name = argv[2];

  std::optional<std::int32_t> line_wrap;
  std::optional<std::string> encoding_name;
  bool trace = false;
  std::optional<std::string> file;
  std::vector<std::string> missing;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trace") {
      trace = true;
    } else if (arg == "--line-wrap" && i + 1 < argc) {
      line_wrap = ParseInt32(argv[++i]);
      if (!line_wrap)
        return Fail(std::string("--line-wrap needs a 32-bit integer, not ") + argv[i]);
    } else if (arg == "--encoding" && i + 1 < argc) {
      encoding_name = argv[++i];
    } else if (arg == "--missing" && i + 1 < argc) {
      missing.emplace_back(argv[++i]);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return Fail("unknown option " + arg + " (run without arguments for the usage)");
    } else if (!file) {
      file = arg;
    } else {
      return Fail("more than one input file given");
    }
  }

  sim::HostSimulator host;
  host.SetLogging(false);
  for (const std::string& name : missing) host.SetMissing(name);
  if (trace) {
    host.SetTraceSink([](const sim::LogEntry& e) {
      std::cerr << e.text << (e.result.empty() ? "" : " -> " + e.result) << "\n";
    });
  }

  std::string error;
  auto module = sim::PluginModule::Load(plugin_path, &error);
  if (!module) return Fail(error);
  module->entry()(host.Resolver());
  const std::vector<sim::Method> methods = sim::RegisteredMethods(host);

  if (method_name == "--list") {
    for (const sim::RegisteredMethod& r : host.Registered()) std::cout << r.declaration << "\n";
    return 0;
  }

  const sim::Method* method = nullptr;
  for (const sim::Method& m : methods) {
    if (m.name() == method_name) method = &m;
  }
  if (!method) return Fail("the plug-in registers no method " + method_name);
  if (line_wrap && method->kind() != sim::Method::Kind::kDataLineWrap) {
    return Fail(method_name + " takes no --line-wrap");
  }
  if (encoding_name && method->kind() != sim::Method::Kind::kDataEncoding) {
    return Fail(method_name + " takes no --encoding");
  }

  std::string input;
  if (file && *file != "-") {
    std::FILE* f = std::fopen(file->c_str(), "rb");
    if (!f) return Fail("cannot open " + *file + ": " + std::strerror(errno));
    const bool ok = ReadAll(f, &input);
    std::fclose(f);
    if (!ok) return Fail("cannot read " + *file);
  } else if (!ReadAll(stdin, &input)) {
    return Fail("cannot read standard input");
  }
  if (input.size() > static_cast<std::size_t>(INT32_MAX)) return Fail("input too large");

  HostString data = host.NewString(input);
  HostString result = nullptr;
  switch (method->kind()) {
    case sim::Method::Kind::kData:
      result = method->Call(data);
      break;
    case sim::Method::Kind::kDataLineWrap:
      result = method->Call(data, line_wrap.value_or(76));
      break;
    case sim::Method::Kind::kDataEncoding:
      result = method->Call(data, encoding_name ? host.Encoding(*encoding_name) : nullptr);
      break;
  }
  host.Check();
  std::vector<std::string> errors = host.TakeErrors();
  std::string bytes;
  if (result) {
    if (trace) {
      std::cerr << "result #" << host.Id(result) << ": " << host.Bytes(result).size() << " bytes";
      if (auto code = host.EncodingCode(result)) std::cerr << ", encoding code " << *code;
      if (host.HasEncodingTag(result)) {
        std::cerr << ", tagged " << host.EncodingName(host.EncodingTag(result));
      }
      if (!host.EncodingCode(result) && !host.HasEncodingTag(result)) std::cerr << ", untagged";
      std::cerr << "\n";
    }
    bytes = host.Bytes(result);
    host.Release(result);
  }
  host.Release(data);
  // Giving the strings back checks them once more.
  for (std::string& e : host.TakeErrors()) errors.push_back(std::move(e));
  // A plug-in that broke the host's rules fails the run, whatever it returned.
  for (const std::string& e : errors) std::cerr << "plugin-host: host error: " << e << "\n";
  if (!errors.empty()) return 1;
  if (!result) return Fail(method_name + " returned nil");

  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout)) {
    return Fail("cannot write standard output");
  }
  return 0;
}

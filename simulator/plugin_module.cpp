/*
 * Loads a plug-in as a shared library, either in place or from a temporary copy, and keeps its
 * entry address for the caller to run. Once the plug-in has registered its methods with a
 * simulator, their declaration texts are parsed into objects that call the raw function addresses
 * with the matching signature. Those addresses point into the loaded module, so the module has to
 * outlive every use of them.
 */
#include "simulator/plugin_module.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace sim {
namespace {

std::string PlatformError() {
#if defined(_WIN32)
  const DWORD code = GetLastError();
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  // n is 0 when the system has no text for the code, which leaves just the number, e.g. "(error
  // 126)".
  return std::string(text, n) + (n ? " " : "") + "(error " + std::to_string(code) + ")";
#else
  // dlerror clears the pending error as it reports it, so a second call would give null; the
  // result is kept for both uses.
  const char* e = dlerror();
  return e ? e : "unknown error";
#endif
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  std::unique_ptr<PluginModule> module(new PluginModule());
#if defined(_WIN32)
  module->handle_ = LoadLibraryA(path.c_str());
#else
  // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL keeps
  // one copy's symbols from being bound by modules loaded later.
  module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (!module->handle_) {
    if (error) *error = "cannot load " + path + ": " + PlatformError();
    return nullptr;
  }
#if defined(_WIN32)
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(module->handle_), "ORBAPluginMain");
  module->entry_ = reinterpret_cast<PluginEntry>(reinterpret_cast<void*>(proc));
#else
  module->entry_ = reinterpret_cast<PluginEntry>(dlsym(module->handle_, "ORBAPluginMain"));
#endif
  if (!module->entry_) {
    if (error) *error = path + " has no export ORBAPluginMain";
    // Dropping the module here also unloads the library through the destructor.
    return nullptr;
  }
  return module;
}

// The system loader hands back the already loaded module when the same file is opened again,
// statics included, so each call needs a file of its own. The process id and the counter keep
// names apart: the first copy of a.so in process 1234 is tc-plugin-1234/a-0.so.
std::unique_ptr<PluginModule> PluginModule::LoadFresh(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  static std::atomic<int> counter{0};
  std::error_code ec;
  const fs::path source(path);
#if defined(_WIN32)
  const std::string pid = std::to_string(GetCurrentProcessId());
#else
  const std::string pid = std::to_string(getpid());
#endif
  const fs::path dir = fs::temp_directory_path(ec) / ("tc-plugin-" + pid);
  fs::create_directories(dir, ec);
  const fs::path copy = dir / (source.stem().string() + "-" + std::to_string(counter++) +
                               source.extension().string());
  if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec)) {
    if (error) *error = "cannot copy " + path + ": " + ec.message();
    return nullptr;
  }
  auto module = Load(copy.string(), error);
  if (!module) {
    // copy_ is not set yet, so the destructor that ran inside Load left the file behind.
    fs::remove(copy, ec);
    return nullptr;
  }
  module->copy_ = copy.string();
  return module;
}

PluginModule::~PluginModule() {
  if (handle_) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  // Deletion comes after unloading because Windows refuses to delete a DLL that is still mapped.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!copy_.empty()) {
    std::error_code ec;
    std::filesystem::remove(copy_, ec);
  }
}

std::string ExecutableDir() {
#if defined(_WIN32)
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path(buffer, n);
  return path.substr(0, path.find_last_of("\\/") + 1);
#else
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // Without a separator npos + 1 wraps to 0, giving an empty string.
  return path.substr(0, path.find_last_of('/') + 1);
#endif
}

std::string DefaultPluginPath() {
#if defined(_WIN32)
  return ExecutableDir() + "TransferCodecs.dll";
#else
  return ExecutableDir() + "TransferCodecs.so";
#endif
}

std::optional<Method> Method::FromRecord(const RegisteredMethod& registered) {
  const std::string& decl = registered.declaration;
  const auto open = decl.find('(');
  if (open == std::string::npos || open == 0) return std::nullopt;
  Kind kind = Kind::kData;
  const auto comma = decl.find(',', open);
  if (comma != std::string::npos) {
    // Searching from the first comma keeps the first parameter's type out of the decision: "F(a As
    // String, b As Integer)" becomes F with a line wrap. The match is case-sensitive, and a second
    // parameter of another type rejects the method.
    const std::string second = decl.substr(comma);
    if (second.find("As Integer") != std::string::npos) {
      kind = Kind::kDataLineWrap;
    } else if (second.find("as TextEncoding") != std::string::npos) {
      kind = Kind::kDataEncoding;
    } else {
      return std::nullopt;
    }
  }
  return Method(decl.substr(0, open), kind, registered.record.function);
}

// Forwards only to the overload that fits kind_, while the overloads come back here only on a
// mismatch, so the calls cannot loop.
HostString Method::Call(HostString data) const {
  switch (kind_) {
    case Kind::kData:
      return reinterpret_cast<EncodeMethodFn>(fn_)(data);
    case Kind::kDataLineWrap:
      return Call(data, std::int32_t{76});
    case Kind::kDataEncoding:
      return Call(data, HostEncoding{nullptr});
  }
  return nullptr;
}

HostString Method::Call(HostString data, std::int32_t line_wrap) const {
  // On a mismatch line_wrap is dropped and the method runs with its own default.
  if (kind_ != Kind::kDataLineWrap) return Call(data);
  return reinterpret_cast<EncodeWrapMethodFn>(fn_)(data, line_wrap);
}

HostString Method::Call(HostString data, HostEncoding encoding) const {
  if (kind_ != Kind::kDataEncoding) return Call(data);
  return reinterpret_cast<DecodeMethodFn>(fn_)(data, encoding);
}

std::vector<Method> RegisteredMethods(const HostSimulator& sim) {
  std::vector<Method> methods;
  for (const RegisteredMethod& r : sim.Registered()) {
    // Records with an unreadable declaration are skipped, so the result can be shorter than
    // Registered() and indexes may differ.
    if (auto m = Method::FromRecord(r)) methods.push_back(*m);
  }
  return methods;
}

}  // namespace sim

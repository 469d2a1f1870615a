// Loads a plug-in binary (dlopen / LoadLibrary), finds its one export, and
// calls the methods it registered with a simulator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/boundary.h"
#include "simulator/host_simulator.h"

namespace sim {

using PluginEntry = void(TC_CDECL*)(HostResolver resolver);

class PluginModule {
 public:
  // Loads the module at `path`; on failure returns nothing and says why.
  static std::unique_ptr<PluginModule> Load(const std::string& path, std::string* error);
  // Loads a private copy of the module, so that its static state (the service
  // cache above all) starts out as at a first load, whatever else this
  // process has loaded before.
  static std::unique_ptr<PluginModule> LoadFresh(const std::string& path, std::string* error);
  ~PluginModule();

  PluginEntry entry() const { return entry_; }

 private:
  PluginModule() = default;
  void* handle_ = nullptr;
  PluginEntry entry_ = nullptr;
  std::string copy_;  // the private copy to delete, if any
};

// The folder of the running executable, with a trailing separator.
std::string ExecutableDir();
// The module built beside the running executable: TransferCodecs.so or .dll.
std::string DefaultPluginPath();

// A method as the plug-in registered it, callable with the right signature.
class Method {
 public:
  enum class Kind { kData, kDataLineWrap, kDataEncoding };

  Method(std::string name, Kind kind, HostEntry fn)
      : name_(std::move(name)), kind_(kind), fn_(fn) {}
  // Reads name and signature from a registered record's declaration.
  static std::optional<Method> FromRecord(const RegisteredMethod& registered);

  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }
  HostEntry function() const { return fn_; }

  HostString Call(HostString data) const;  // second argument at its default
  HostString Call(HostString data, std::int32_t line_wrap) const;
  HostString Call(HostString data, HostEncoding encoding) const;

 private:
  std::string name_;
  Kind kind_;
  HostEntry fn_;
};

// The methods of the last registration, in registration order.
std::vector<Method> RegisteredMethods(const HostSimulator& sim);

}  // namespace sim

/*
 * Each wrapper calls the host through an address that the service cache resolves on use. A missing
 * entry leads to a skipped call, a nil, false or 0 result, or the string handed back as it came.
 * Only DeclarePluginVersion bypasses the cache.
 */
#include "frame/host.h"

#include "frame/service_cache.h"

namespace host {
namespace {

// The cast checks nothing: Fn must be the host_fn type that belongs to `service`.
template <class Fn>
Fn Get(frame::Service service) {
  return reinterpret_cast<Fn>(frame::Resolve(service));
}

}  // namespace

void DeclarePluginVersion(std::int32_t version) {
  auto fn = reinterpret_cast<host_fn::RegisterPluginVersion>(
      frame::AskResolver(host_name::kRegisterPluginVersion));
  if (fn) fn(version);
}

void RegisterMethod(const HostMethodRecord& record) {
  if (auto fn = Get<host_fn::PluginRegisterMethod>(frame::Service::kPluginRegisterMethod)) {
    fn(&record);
  }
}

HostString BuildString(std::int32_t length) {
  auto fn = Get<host_fn::ORBABuildString>(frame::Service::kBuildString);
  // Nil contents: only the size is fixed here, and RunPasses fills the bytes afterwards.
  return fn ? fn(nullptr, length) : nullptr;
}

bool LockString(HostString s) {
  auto fn = Get<host_fn::ORBALockString>(frame::Service::kLockString);
  if (!fn) return false;
  fn(s);
  // The entry returns nothing, so true means only that it was called; InputHold then owes one
  // unlock.
  return true;
}

void UnlockString(HostString s) {
  if (auto fn = Get<host_fn::ORBAUnlockString>(frame::Service::kUnlockString)) fn(s);
}

std::uint8_t* GetCString(HostString s) {
  auto fn = Get<host_fn::StringGetCString>(frame::Service::kGetCString);
  return fn ? reinterpret_cast<std::uint8_t*>(fn(s)) : nullptr;
}

void SetStringEncoding(HostString s, std::uint32_t code) {
  if (auto fn = Get<host_fn::ORBASetStringEncoding>(frame::Service::kSetStringEncoding)) {
    fn(s, code);
  }
}

std::int32_t StringByteLength(HostString s) {
  if (!s) return 0;
  auto fn = Get<host_fn::LenB>(frame::Service::kLenB);
  if (!fn) return 0;
  std::int32_t n = fn(s);
  // A negative count can only be a host fault; treat it as empty rather than
  // letting it reach a size computation.
  return n < 0 ? 0 : n;
}

HostString FinishWithEncoding(HostString s, HostEncoding enc) {
  if (!s) return nullptr;
  auto define = Get<host_fn::DefineEncoding>(frame::Service::kDefineEncoding);
  if (!define) return s;
  HostString tagged = define(s, enc);
  // Comes after define, which still needs `s` held, and runs even when define returned nil.
  UnlockString(s);
  return tagged;
}

}  // namespace host

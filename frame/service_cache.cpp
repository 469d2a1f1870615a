#include "frame/service_cache.h"

#include <atomic>

namespace frame {
namespace {

struct ServiceSource {
  const char* name;  // resolver name, or global method declaration
  bool global_method;
};

// Indexed by Service; the texts are passed to the host exactly as written.
constexpr ServiceSource kSources[] = {
    {host_name::kPluginRegisterMethod, false},
    {host_name::kLoadGlobalMethod, false},
    {host_name::kBuildString, false},
    {host_name::kLockString, false},
    {host_name::kUnlockString, false},
    {host_name::kGetCString, false},
    {host_name::kSetStringEncoding, false},
    {host_name::kLenBDeclaration, true},
    {host_name::kDefineEncodingDeclaration, true},
};
static_assert(sizeof(kSources) / sizeof(kSources[0]) == static_cast<unsigned>(Service::kCount));

static_assert(std::atomic<HostEntry>::is_always_lock_free);

HostEntry Lookup(Service service) {
  const ServiceSource& source = kSources[static_cast<unsigned>(service)];
  if (!source.global_method) return AskResolver(source.name);
  auto load = reinterpret_cast<host_fn::ORBALoadGlobalMethod>(Resolve(Service::kLoadGlobalMethod));
  return load ? load(nullptr, source.name) : nullptr;
}

}  // namespace

constinit detail::HostServiceCache detail::g_cache{};

void SetResolver(HostResolver resolver) {
  detail::g_cache.resolver.store(resolver, std::memory_order_relaxed);
}

// The entry sets the resolver before the host can call anything else.
HostEntry AskResolver(const char* name) {
  return detail::g_cache.resolver.load(std::memory_order_relaxed)(name);
}

HostEntry detail::ResolveSlot(Service service) {
  const HostEntry entry = Lookup(service);
  std::atomic<HostEntry>& slot = g_cache.slots[static_cast<unsigned>(service)];
  // Only an answer is stored: a nil slot is asked again at its next use.
  if (entry) slot.store(entry, std::memory_order_relaxed);
  return entry;
}

}  // namespace frame

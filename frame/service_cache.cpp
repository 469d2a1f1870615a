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

// Every slot is one aligned pointer-sized word, nil at load and never cleared.
// Relaxed loads and stores compile to plain moves on x86; two threads filling
// a slot at once store the same answer, because the host answers a name the
// same way every time.
struct HostServiceCache {
  std::atomic<HostResolver> resolver;
  std::atomic<HostEntry> slots[static_cast<unsigned>(Service::kCount)];
};
constinit HostServiceCache g_cache{};

static_assert(std::atomic<HostEntry>::is_always_lock_free);

HostEntry Lookup(Service service) {
  const ServiceSource& source = kSources[static_cast<unsigned>(service)];
  if (!source.global_method) return AskResolver(source.name);
  auto load = reinterpret_cast<host_fn::ORBALoadGlobalMethod>(Resolve(Service::kLoadGlobalMethod));
  return load ? load(nullptr, source.name) : nullptr;
}

}  // namespace

void SetResolver(HostResolver resolver) {
  g_cache.resolver.store(resolver, std::memory_order_relaxed);
}

// The entry sets the resolver before the host can call anything else.
HostEntry AskResolver(const char* name) {
  return g_cache.resolver.load(std::memory_order_relaxed)(name);
}

HostEntry Resolve(Service service) {
  std::atomic<HostEntry>& slot = g_cache.slots[static_cast<unsigned>(service)];
  HostEntry entry = slot.load(std::memory_order_relaxed);
  if (entry) return entry;
  entry = Lookup(service);
  // Only an answer is stored: a nil slot is asked again at its next use.
  if (entry) slot.store(entry, std::memory_order_relaxed);
  return entry;
}

}  // namespace frame

// The process-wide cache of host entry points, filled by resolution on use.
#pragma once

#include <atomic>

#include "frame/boundary.h"

namespace frame {

// One slot per service. The order and the names are the host's (each slot is
// asked for under the host's own name or declaration, see service_cache.cpp):
// do not rename or reorder them.
enum class Service : unsigned {
  kPluginRegisterMethod,
  kLoadGlobalMethod,
  kBuildString,
  kLockString,
  kUnlockString,
  kGetCString,
  kSetStringEncoding,
  kLenB,            // global method, through kLoadGlobalMethod
  kDefineEncoding,  // global method, through kLoadGlobalMethod
  kCount
};

// Stores the resolver the host passed to the entry, replacing any earlier one.
void SetResolver(HostResolver resolver);

// Asks the resolver directly, bypassing the cache (for the entry points that
// are asked afresh every time).
HostEntry AskResolver(const char* name);

namespace detail {

// Every slot is one aligned pointer-sized word, nil at load and never cleared.
// Relaxed loads and stores compile to plain moves on x86; two threads filling
// a slot at once store the same answer, because the host answers a name the
// same way every time.
struct HostServiceCache {
  std::atomic<HostResolver> resolver;
  std::atomic<HostEntry> slots[static_cast<unsigned>(Service::kCount)];
};
extern constinit HostServiceCache g_cache;

// Asks the slot's source and stores a non-nil answer.
HostEntry ResolveSlot(Service service);

}  // namespace detail

// The entry point for `service`: the cached one, or the answer of a fresh
// lookup when the slot is still nil. A nil answer is not remembered. The
// cached case is one load, inlined into every host call.
inline HostEntry Resolve(Service service) {
  const HostEntry entry =
      detail::g_cache.slots[static_cast<unsigned>(service)].load(std::memory_order_relaxed);
  return entry ? entry : detail::ResolveSlot(service);
}

}  // namespace frame

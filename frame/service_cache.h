// The process-wide cache of host entry points, filled by resolution on use.
#pragma once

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

// The entry point for `service`: the cached one, or the answer of a fresh
// lookup when the slot is still nil. A nil answer is not remembered.
HostEntry Resolve(Service service);

}  // namespace frame

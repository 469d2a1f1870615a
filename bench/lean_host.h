// A minimal host for the benchmarks: the services the module reaches, each a
// few instructions, so that a call's time is the module's own and not the
// stand-in's. No log, no guard zone, no checks: the tests use the simulator.
//
// Strings are one allocation each: a small header, the bytes, a terminator
// byte. Holds are counted; a string whose last hold is given back goes to a
// free list of its size class and is reused, so that a benchmark loop does not
// spend its time in fresh pages. DefineEncoding copies the bytes into a new
// string, as a real host does.
//
// Function addresses carry no context, so the host is one per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/boundary.h"

namespace lean {

// A method as the module registered it.
struct Method {
  enum class Kind { kData, kDataLineWrap, kDataEncoding };
  std::string name;
  Kind kind;
  HostEntry fn;

  // One call as the host makes it; `line_wrap` reaches EncodeBase64 only and
  // decoders get a nil encoding.
  HostString Call(HostString data, std::int32_t line_wrap) const {
    switch (kind) {
      case Kind::kDataLineWrap:
        return reinterpret_cast<EncodeWrapMethodFn>(fn)(data, line_wrap);
      case Kind::kDataEncoding:
        return reinterpret_cast<DecodeMethodFn>(fn)(data, nullptr);
      case Kind::kData:
        break;
    }
    return reinterpret_cast<EncodeMethodFn>(fn)(data);
  }
};

// What the host hands to the module's entry.
HostResolver Resolver();

// The methods registered so far, in order (every module loaded adds its own),
// and the first one named `name` from index `from` on, or nullptr.
const std::vector<Method>& Methods();
const Method* FindMethod(std::string_view name, std::size_t from = 0);

// A new string holding `bytes`, with one hold for the caller.
HostString NewString(std::string_view bytes);
// Gives back one hold; the last one frees the string.
void Release(HostString s);
std::string_view Bytes(HostString s);

// Strings with a hold: a leak check after a benchmark loop.
std::size_t LiveCount();

}  // namespace lean

// What every fuzz target checks on each input, over the plain passes of the
// codecs: the size pass against the bytes the fill pass writes, into a buffer
// of exactly that size with a guard zone after it; the same bytes whatever
// the buffer held before; every path this CPU runs against the scalar rule;
// and the encoded form each encoder promises.
//
// A failed check prints what failed and on which input, then aborts, so
// libFuzzer keeps the input and the replay main exits non-zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/paths.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Reports a failed check and aborts.
[[noreturn]] void Fail(std::string_view what, std::string_view detail, ByteSpan input);
inline void Check(bool ok, std::string_view what, std::string_view detail, ByteSpan input) {
  if (!ok) Fail(what, detail, input);
}

// Every path of `d` that this CPU runs, each checked on its own (size equals
// bytes written, guard zone intact, buffer fill of no effect) and all
// compared with the scalar rule, byte for byte. Returns the rule's output.
Bytes RunEveryPath(codec::Direction d, ByteSpan in);
// The same for the Base64 encoder at `line_wrap`.
Bytes RunEveryBase64EncodePath(ByteSpan in, std::int32_t line_wrap);

// A lineWrap from one input byte: the values that matter (0, negatives, the
// ends of the 32-bit range, non-multiples of 4) and every small one.
std::int32_t LineWrapFrom(std::uint8_t b);

// The forms the encoders promise. `input` is for the report only.
void CheckBase64Form(ByteSpan out, std::int32_t line_wrap, ByteSpan input);
void CheckQuotedPrintableForm(ByteSpan out, ByteSpan input);
void CheckURLComponentForm(ByteSpan out, ByteSpan input);

}  // namespace fuzz

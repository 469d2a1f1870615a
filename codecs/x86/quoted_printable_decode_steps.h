// The decoder's scalar step, shared by its AVX2 and AVX-512 passes: one token
// of the rule at a time, for what a block cannot decide alone, and the way
// back to a place where a block can look at the two bytes before it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/hex_digits.h"

namespace codec::qp_decode {

inline bool IsBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }

// Where the decoding stands: the next input byte, and the output so far.
struct DecodeAt {
  const std::uint8_t* in;
  std::uint8_t* out;     // the fill pass's write position
  std::ptrdiff_t count;  // the size pass's count (never more than the input)
};

template <bool kFill>
inline void Emit(DecodeAt& at, const std::uint8_t* p, std::size_t n) {
  if constexpr (kFill) {
    std::memcpy(at.out, p, n);
    at.out += n;
  } else {
    at.count += static_cast<std::ptrdiff_t>(n);
  }
}

// One token of the rule, from a place where no blanks are held back and no
// escape is open, to the next such place: an "=" with what it consumes, a
// whole run of blanks with its fate decided by the byte after it, or one
// byte.
template <bool kFill>
inline void DecodeToken(DecodeAt& at, const std::uint8_t* end) {
  const std::uint8_t* p = at.in;
  const std::ptrdiff_t left = end - p;
  if (*p == '=') {
    if (left > 1 && p[1] == '\r') {
      at.in = left > 2 && p[2] == '\n' ? p + 3 : p + 2;  // soft line break
    } else if (left > 1 && p[1] == '\n') {
      at.in = p + 2;  // soft line break "=" LF
    } else {
      const std::uint8_t high = left > 1 ? kHexDigitValues[p[1]] : 0;
      const std::uint8_t low = left > 2 ? kHexDigitValues[p[2]] : 0;
      const auto b = static_cast<std::uint8_t>(high << 4 | low);
      Emit<kFill>(at, &b, 1);
      at.in = left > 3 ? p + 3 : end;
    }
  } else if (IsBlank(*p)) {
    const std::uint8_t* run_end = p + 1;
    while (run_end < end && IsBlank(*run_end)) ++run_end;
    // RFC 2045 6.7 rule 3: blanks at the end of a line or of the data go.
    if (run_end < end && *run_end != '\r' && *run_end != '\n') {
      Emit<kFill>(at, p, static_cast<std::size_t>(run_end - p));
    }
    at.in = run_end;
  } else {
    Emit<kFill>(at, p, 1);
    at.in = p + 1;
  }
}

// How many bytes from q on are digits of an "=" at q - 1 or q - 2 (or the LF
// of its soft line break), the "=" being no other escape's digit.
inline std::ptrdiff_t DigitsAhead(const std::uint8_t* q, const std::uint8_t* end) {
  const std::ptrdiff_t left = end - q;
  if (q[-1] == '=') {
    if (left == 0) return 0;
    if (q[0] == '\r') return left > 1 && q[1] == '\n' ? 2 : 1;
    return q[0] == '\n' ? 1 : std::min<std::ptrdiff_t>(left, 2);
  }
  if (q[-2] == '=') {
    if (q[-1] == '\r') return left > 0 && q[0] == '\n' ? 1 : 0;
    return q[-1] == '\n' || left == 0 ? 0 : 1;
  }
  return 0;
}

// Takes tokens until the input is at `from` or past it, with no "=" in the
// two bytes before it, so that the block there can look back at them.
template <bool kFill>
inline void Resync(DecodeAt& at, const std::uint8_t* from, const std::uint8_t* end) {
  while (at.in < end && (at.in < from || at.in[-1] == '=' || at.in[-2] == '=')) {
    DecodeToken<kFill>(at, end);
  }
}

}  // namespace codec::qp_decode

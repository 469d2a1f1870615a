// The encoder's blocks, shared by its SSSE3 and AVX2 passes: the cut points,
// the spread of a 16-byte block into its output form, and the scalar step
// that takes a line decision.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/hex_digits.h"

namespace codec::qp_encode {

// An escape goes to a new line when the line holds this many characters; a
// soft line break follows the character that takes a line to 75.
constexpr std::int32_t kEscapeNewLineAt = 68;
constexpr std::int32_t kLastBeforeBreak = 74;
// A line of this many characters or fewer has no cut point: its escapes all
// start by 67, and its other characters by 69.
constexpr std::int32_t kNoCutUpTo = 70;
// For each mask of escapes among 4 bytes, the pshufb indices that put the
// group's lanes in output order: lanes 0 to 3 hold the bytes (with "=" where
// escaped), 4 to 7 their high digits, 8 to 11 their low digits.
struct Spread {
  std::array<std::array<std::uint8_t, 16>, 16> indices;
  std::array<std::uint8_t, 16> length;  // the group's characters
};
constexpr Spread kSpread = [] {
  Spread spread{};
  for (unsigned m = 0; m < 16; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 4; ++i) {
      spread.indices[m][k++] = static_cast<std::uint8_t>(i);
      if ((m >> i & 1) != 0) {
        spread.indices[m][k++] = static_cast<std::uint8_t>(4 + i);
        spread.indices[m][k++] = static_cast<std::uint8_t>(8 + i);
      }
    }
    spread.length[m] = static_cast<std::uint8_t>(k);
    while (k < 16) spread.indices[m][k++] = 0x80;
  }
  return spread;
}();

__attribute__((target("ssse3"))) inline std::uint8_t* StoreGroup(__m128i lanes, unsigned mask,
                                                                 std::uint8_t* out) {
  const __m128i indices =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.indices[mask].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, indices));
  return out + kSpread.length[mask];
}

// Writes the encoding of the 16 bytes of `v`, `escapes` marking those to
// escape, from `out` on; the caller counts how much of it stands.
__attribute__((target("ssse3,popcnt"))) inline void StoreBlock(__m128i v, __m128i is_escape,
                                                               unsigned escapes,
                                                               std::uint8_t* out) {
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles));
  const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, low_nibbles));
  const __m128i bytes =
      _mm_or_si128(_mm_andnot_si128(is_escape, v), _mm_and_si128(is_escape, _mm_set1_epi8('=')));
  const __m128i bytes_high_0 = _mm_unpacklo_epi32(bytes, high);  // b0-3 h0-3 b4-7 h4-7
  const __m128i bytes_high_2 = _mm_unpackhi_epi32(bytes, high);  // b8-11 h8-11 b12-15 h12-15
  out = StoreGroup(_mm_unpacklo_epi64(bytes_high_0, low), escapes & 15, out);
  out =
      StoreGroup(_mm_unpackhi_epi64(bytes_high_0, _mm_slli_si128(low, 4)), escapes >> 4 & 15, out);
  out =
      StoreGroup(_mm_unpacklo_epi64(bytes_high_2, _mm_srli_si128(low, 8)), escapes >> 8 & 15, out);
  StoreGroup(_mm_unpackhi_epi64(bytes_high_2, _mm_srli_si128(low, 4)), escapes >> 12, out);
}

struct EncodeAt {
  const std::uint8_t* in;
  std::uint8_t* out;   // the fill pass's write position
  std::int64_t count;  // the size pass's count
  std::int32_t line;   // characters on the current output line
};

// Takes the line decision at `at.in`, a CR LF, an escape at 68 or more, or
// the character at 74; the data goes on after it. `escaped` tells whether
// the byte there is escaped. Text mixes the three kinds, so the kind picks
// among words by conditional moves, not branches: what the decision writes
// (at most 6 bytes) goes out as one 8-byte store.
template <bool kFill>
inline void Decide(EncodeAt& at, bool escaped) {
  const std::uint64_t b = at.in[0];
  const bool is_break = b == '\r' && at.in[1] == '\n';
  // RFC 2045 6.7 rule 5: a soft line break before the escape, or after the
  // character that takes the line to 75.
  const std::uint64_t text =
      b | std::uint64_t{'='} << 8 | std::uint64_t{'\r'} << 16 | std::uint64_t{'\n'} << 24;
  const std::uint64_t escape =
      std::uint64_t{'='} | std::uint64_t{'\r'} << 8 | std::uint64_t{'\n'} << 16 |
      std::uint64_t{'='} << 24 |
      std::uint64_t{static_cast<std::uint8_t>(kUpperHexDigits[b >> 4])} << 32 |
      std::uint64_t{static_cast<std::uint8_t>(kUpperHexDigits[b & 15])} << 40;
  const std::uint64_t word = is_break ? std::uint64_t{'\r' | '\n' << 8} : escaped ? escape : text;
  const std::int32_t chars = is_break ? 2 : escaped ? 6 : 4;
  if constexpr (kFill) {
    std::memcpy(at.out, &word, 8);
    at.out += chars;
  } else {
    at.count += chars;
  }
  at.line = escaped && !is_break ? 3 : 0;
  at.in += is_break ? 2 : 1;
}

}  // namespace codec::qp_encode

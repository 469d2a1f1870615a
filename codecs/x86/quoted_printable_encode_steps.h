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

template <bool kFill>
inline void Put(EncodeAt& at, const char* bytes, std::size_t n) {
  if constexpr (kFill) {
    std::memcpy(at.out, bytes, n);
    at.out += n;
  } else {
    at.count += static_cast<std::int64_t>(n);
  }
}

template <bool kFill>
inline void PutEscape(EncodeAt& at, std::uint8_t b) {
  const char escape[3] = {'=', kUpperHexDigits[b >> 4], kUpperHexDigits[b & 15]};
  Put<kFill>(at, escape, 3);
}

// Takes the line decision at `at.in`, a CR LF, an escape at 68 or more, or
// the character at 74; the data goes on after it. `escaped` tells whether
// the byte there is escaped.
template <bool kFill>
inline void Decide(EncodeAt& at, bool escaped) {
  const std::uint8_t b = *at.in;
  if (b == '\r' && at.in[1] == '\n') {
    Put<kFill>(at, "\r\n", 2);
    at.line = 0;
    at.in += 2;
  } else if (escaped) {
    Put<kFill>(at, "=\r\n", 3);
    PutEscape<kFill>(at, b);
    at.line = 3;
    ++at.in;
  } else {
    const char text[4] = {static_cast<char>(b), '=', '\r', '\n'};
    Put<kFill>(at, text, 4);
    at.line = 0;
    ++at.in;
  }
}

}  // namespace codec::qp_encode

// Word-at-a-time helpers shared by the scalar codecs: a machine word of data
// (8 bytes, or 4 in a 32-bit build) read in little-endian order on every
// machine, so byte i of the data is bits 8i to 8i+7 of the word. A mask marks
// a byte by its high bit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codec::word {

using Word = std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
inline constexpr std::size_t kBytes = sizeof(Word);
inline constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
inline constexpr Word kLow7 = kOnes * 0x7F;
inline constexpr Word kHighs = kOnes * 0x80;

inline Word ByteSwap(Word w) {
  if constexpr (kBytes == 8) {
    return __builtin_bswap64(w);
  } else {
    return __builtin_bswap32(w);
  }
}

inline Word Load(const std::uint8_t* p) {
  Word w;
  std::memcpy(&w, p, kBytes);
  if constexpr (std::endian::native == std::endian::big) w = ByteSwap(w);
  return w;
}

inline void Store(std::uint8_t* p, Word w) {
  if constexpr (std::endian::native == std::endian::big) w = ByteSwap(w);
  std::memcpy(p, &w, kBytes);
}

// The word at p read the other way round, byte 0 in the highest bits: bit
// strings that run across bytes (Base64's 6-bit letters) then read from the
// top down.
inline Word LoadHighFirst(const std::uint8_t* p) { return ByteSwap(Load(p)); }

// Four bytes, byte i in bits 8i to 8i+7, whatever the word size.
inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Four bytes, byte i from bits 8i to 8i+7 of v, whatever the word size.
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Marks exactly the bytes of x that are b.
inline Word EqualExact(Word x, std::uint8_t b) {
  const Word v = x ^ (kOnes * b);
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// Marks the bytes of x below n (n at most 0x80), and maybe some above the
// first of them: exact up to the first marked byte.
inline Word BelowFirst(Word x, std::uint8_t n) { return (x - kOnes * n) & ~x & kHighs; }

// Index of the first marked byte, kBytes when none is.
inline unsigned FirstMarked(Word mask) {
  return static_cast<unsigned>(std::countr_zero(mask)) >> 3;
}

// The marks of a mask as kBytes bits, bit i for byte i. The multiplier puts
// bit 8i at 7 * kBytes + i, with no two products in the same place (so no
// carries).
inline Word MarkBits(Word mask) {
  constexpr Word kGather = [] {
    Word g = 0;
    for (std::size_t i = 0; i < kBytes; ++i) g |= Word{1} << (7 * kBytes - 7 * i);
    return g;
  }();
  return ((mask >> 7) * kGather) >> (7 * kBytes);
}

// The number of bits set, without the popcnt instruction (which neither
// build's baseline has).
inline unsigned PopCount(Word x) {
  x -= (x >> 1) & (kOnes * 0x55);
  x = (x & (kOnes * 0x33)) + ((x >> 2) & (kOnes * 0x33));
  x = (x + (x >> 4)) & (kOnes * 0x0F);
  return static_cast<unsigned>((x * kOnes) >> (8 * kBytes - 8));
}

// A block of 8 * kBytes bytes (64, or 32 in a 32-bit build) gives one bit a
// byte: bit i set when p[i] is b. With SSE2, which both x86 builds have as
// their baseline, one compare and one movemask for each 16 bytes.
inline Word BlockEqualBits(const std::uint8_t* p, std::uint8_t b) {
  constexpr std::size_t kBlock = 8 * kBytes;
  Word bits = 0;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(b));
  for (std::size_t i = 0; i < kBlock; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    bits |= Word{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)))} << i;
  }
#else
  for (std::size_t i = 0; i < kBlock; i += kBytes)
    bits |= MarkBits(EqualExact(Load(p + i), b)) << i;
#endif
  return bits;
}

}  // namespace codec::word

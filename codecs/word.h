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

}  // namespace codec::word

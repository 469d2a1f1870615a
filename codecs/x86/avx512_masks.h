// Mask-register helpers shared by the AVX-512 paths.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace codec::x86 {

// The lanes set in a mask. (The 32-bit build would move a 64-bit mask to a
// pair of registers through memory, and back again for a compress, which
// stalls; kmovd takes its halves straight from the mask register.)
__attribute__((target("avx512f,avx512bw,popcnt"))) inline std::size_t MaskCount(__mmask64 mask) {
#if defined(__i386__)
  unsigned low;
  unsigned high;
  __mmask64 upper;
  __asm__("kshiftrq $32, %[mask], %[upper]\n\tkmovd %[mask], %[low]\n\tkmovd %[upper], %[high]"
          : [low] "=r"(low), [high] "=r"(high), [upper] "=&k"(upper)
          : [mask] "k"(mask));
  return static_cast<std::size_t>(__builtin_popcount(low) + __builtin_popcount(high));
#else
  return static_cast<std::size_t>(__builtin_popcountll(_cvtmask64_u64(mask)));
#endif
}

// The first n lanes of 64 (none for n below 1, all from 64 on). The 32-bit
// build compares a vector of lane numbers with n: it would otherwise shift
// a 64-bit value held in a pair of registers and move it to a mask register
// through memory.
alignas(64) inline constexpr std::array<std::uint8_t, 64> kLaneNumbers = [] {
  std::array<std::uint8_t, 64> lanes{};
  for (unsigned i = 0; i < 64; ++i) lanes[i] = static_cast<std::uint8_t>(i);
  return lanes;
}();
__attribute__((target("avx512f,avx512bw"))) inline __mmask64 FirstLanes(std::ptrdiff_t n) {
  const std::ptrdiff_t count = n < 0 ? 0 : (n > 64 ? 64 : n);
#if defined(__i386__)
  return _mm512_cmplt_epu8_mask(_mm512_load_si512(kLaneNumbers.data()),
                                _mm512_set1_epi8(static_cast<char>(count)));
#else
  return _cvtu64_mask64(count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
#endif
}

}  // namespace codec::x86

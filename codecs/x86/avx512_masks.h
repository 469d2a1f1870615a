// Mask-register helpers shared by the AVX-512 paths.
#pragma once

#include <immintrin.h>

#include <cstddef>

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

}  // namespace codec::x86

// Percent-encoding of one URL component (RFC 3986 section 2.1): size and fill
// passes of the encoder and the decoder, over plain byte ranges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace codec {

// The bytes the encoder writes as they are, one flag per byte value: "-", ".",
// "0"-"9", "A"-"Z", "_" and "a"-"z", 65 in all. That is RFC 3986's unreserved
// set without "~". Nothing from 0x80 up is a member.
using UrlSafeSet = std::array<bool, 256>;

inline constexpr UrlSafeSet kUrlSafeSet = [] {
  UrlSafeSet set{};
  for (int b = '0'; b <= '9'; ++b) set[b] = true;
  for (int b = 'A'; b <= 'Z'; ++b) set[b] = true;
  for (int b = 'a'; b <= 'z'; ++b) set[b] = true;
  set['-'] = set['.'] = set['_'] = true;
  return set;
}();

// No byte from 0x80 up is a member, so a look-up alone answers for every
// byte: the comparison with 0x80 is made here, once, not for each byte.
static_assert([] {
  int members = 0;
  for (int b = 0; b < 256; ++b) {
    if (kUrlSafeSet[b] && b >= 0x80) return false;
    members += kUrlSafeSet[b];
  }
  return members == 65;
}());

// The one test both encoder passes make on every byte.
constexpr bool IsUrlSafe(std::uint8_t b) { return kUrlSafeSet[b]; }

// Encoded length: one byte for each member of the safe set, three ("%" and two
// upper-case hexadecimal digits) for every other byte. Computed wide: it can
// pass INT32_MAX from 715,827,883 input bytes on.
std::int64_t URLComponentEncodedSize(std::span<const std::uint8_t> in);
// Writes exactly URLComponentEncodedSize(in) bytes into `out` (which has that
// size) and returns the count written. No terminator.
std::size_t URLComponentEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Decoded length: one byte for each escape unit ("%" and the two bytes after
// it, whatever they are) and one for every other byte. A "%" among the last two
// bytes of the data begins no unit: it and what follows it stand as they are.
std::int64_t URLComponentDecodedSize(std::span<const std::uint8_t> in);
// Writes exactly URLComponentDecodedSize(in) bytes into `out` (which has that
// size) and returns the count written. No terminator.
std::size_t URLComponentDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The same four passes on 16-byte vectors (codecs/x86/url_component_ssse3.cpp),
// for CPUs with SSSE3 and popcnt: the same results for every input.
std::int64_t URLComponentEncodedSizeSsse3(std::span<const std::uint8_t> in);
std::size_t URLComponentEncodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
std::int64_t URLComponentDecodedSizeSsse3(std::span<const std::uint8_t> in);
std::size_t URLComponentDecodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// And on 32-byte vectors (codecs/x86/url_component_avx2.cpp), for CPUs with
// AVX2 and popcnt.
std::int64_t URLComponentEncodedSizeAvx2(std::span<const std::uint8_t> in);
std::size_t URLComponentEncodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
std::int64_t URLComponentDecodedSizeAvx2(std::span<const std::uint8_t> in);
std::size_t URLComponentDecodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace codec

// Quoted-printable (RFC 2045 section 6.7): size and fill passes of the
// encoder and the decoder, over plain byte ranges. Nothing here knows the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/hex_digits.h"

namespace codec {

// What the encoder does with a byte, before looking at the byte after it.
enum class QpByteClass : std::uint8_t {
  kLiteral,         // 0x21..0x7E except "." and "=": written as itself
  kWhiteSpace,      // TAB, SPACE: itself, unless last or before CR or LF
  kCarriageReturn,  // CR: a line break when LF follows, else escaped
  kEscape,          // everything else: "=" and two upper-case hex digits
};

inline constexpr std::array<QpByteClass, 256> kQpByteClasses = [] {
  std::array<QpByteClass, 256> classes{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b == '\t' || b == ' ') {
      classes[b] = QpByteClass::kWhiteSpace;
    } else if (b == '\r') {
      classes[b] = QpByteClass::kCarriageReturn;
    } else if (b >= 0x21 && b <= 0x7E && b != '.' && b != '=') {
      classes[b] = QpByteClass::kLiteral;
    } else {
      classes[b] = QpByteClass::kEscape;
    }
  }
  return classes;
}();

// Encoded length of `in`, computed in 64 bits (it can pass INT32_MAX).
std::int64_t QuotedPrintableEncodedSize(std::span<const std::uint8_t> in);
// Writes exactly QuotedPrintableEncodedSize(in) bytes into `out` (which has
// that size) and returns the count written.
std::size_t QuotedPrintableEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The same rule from within a line that already holds `line` characters (0 to
// 74): where a fast path hands the rest of the data back.
std::int64_t QuotedPrintableEncodedSizeFrom(std::span<const std::uint8_t> in, std::int32_t line);
std::size_t QuotedPrintableEncodeFrom(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::int32_t line);

// Decoded length of `in` (never more than in.size()).
std::int64_t QuotedPrintableDecodedSize(std::span<const std::uint8_t> in);
// Writes exactly QuotedPrintableDecodedSize(in) bytes into `out` (which has
// that size) and returns the count written. Every byte is written, whatever
// `out` held before.
std::size_t QuotedPrintableDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The decoder's passes on 32-byte vectors (codecs/x86/quoted_printable_avx2.cpp),
// for CPUs with AVX2 and popcnt: the same results for every input.
std::int64_t QuotedPrintableDecodedSizeAvx2(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableDecodeAvx2(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out);

// The encoder's passes on 32-byte vectors (codecs/x86/quoted_printable_avx2.cpp),
// for CPUs with AVX2 and popcnt.
std::int64_t QuotedPrintableEncodedSizeAvx2(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableEncodeAvx2(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out);

// Both directions with AVX-512 F, BW, VBMI and VBMI2 on 64-byte vectors
// (codecs/x86/quoted_printable_avx512.cpp), for CPUs that have them and
// popcnt: the same results for every input.
std::int64_t QuotedPrintableDecodedSizeAvx512(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableDecodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out);
std::int64_t QuotedPrintableEncodedSizeAvx512(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableEncodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out);

// The encoder's passes on 16-byte vectors (codecs/x86/quoted_printable_ssse3.cpp),
// for CPUs with SSSE3 and popcnt: the same results for every input.
std::int64_t QuotedPrintableEncodedSizeSsse3(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableEncodeSsse3(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out);

}  // namespace codec

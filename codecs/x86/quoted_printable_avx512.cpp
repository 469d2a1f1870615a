// Quoted-printable with AVX-512 (F, BW, VBMI and VBMI2), for CPUs that have
// it and popcnt.
#include <immintrin.h>

#include "codecs/quoted_printable.h"

namespace codec {

// ---- Decoder ----

std::int64_t QuotedPrintableDecodedSizeAvx512(std::span<const std::uint8_t> in) {
  return QuotedPrintableDecodedSizeAvx2(in);
}

std::size_t QuotedPrintableDecodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) {
  return QuotedPrintableDecodeAvx2(in, out);
}

// ---- Encoder ----

std::int64_t QuotedPrintableEncodedSizeAvx512(std::span<const std::uint8_t> in) {
  return QuotedPrintableEncodedSizeAvx2(in);
}

std::size_t QuotedPrintableEncodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) {
  return QuotedPrintableEncodeAvx2(in, out);
}

}  // namespace codec

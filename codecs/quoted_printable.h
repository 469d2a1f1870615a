// Quoted-printable (RFC 2045 section 6.7): size and fill passes of the
// encoder and the decoder, over plain byte ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codec {

std::int64_t QuotedPrintableEncodedSize(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

std::int64_t QuotedPrintableDecodedSize(std::span<const std::uint8_t> in);
std::size_t QuotedPrintableDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace codec

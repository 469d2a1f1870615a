// Percent-encoding of one URL component (RFC 3986 section 2.1): size and fill
// passes of the encoder and the decoder, over plain byte ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codec {

std::int64_t URLComponentEncodedSize(std::span<const std::uint8_t> in);
std::size_t URLComponentEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

std::int64_t URLComponentDecodedSize(std::span<const std::uint8_t> in);
std::size_t URLComponentDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace codec

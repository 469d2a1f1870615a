// Base64 (RFC 4648 section 4): the size pass and the fill pass of the encoder
// and the decoder, over plain byte ranges. Nothing here knows the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace codec {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoded length of n bytes: 4 letters a group of 3, and CR LF after every
// full line of W letters, W being lineWrap rounded down to a multiple of 4
// (no line breaks when W <= 0).
std::int64_t Base64EncodedSize(std::size_t n, std::int32_t line_wrap);

// Writes exactly Base64EncodedSize(in.size(), line_wrap) bytes into `out`
// (which has that size) and returns the count written.
std::size_t Base64Encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                         std::int32_t line_wrap);

}  // namespace codec

namespace codec {

// Decoded length: 3k/4 for the k letters before the first "=" (every byte
// that is no letter of the alphabet is passed over).
std::int64_t Base64DecodedSize(std::span<const std::uint8_t> in);

// Writes exactly Base64DecodedSize(in) bytes into `out` (which has that size)
// and returns the count written.
std::size_t Base64Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace codec

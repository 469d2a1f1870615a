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

// Letters per line: lineWrap with its two low bits cleared, or 0 (one line)
// when that is not above 0.
inline std::int64_t Base64LineLetters(std::int32_t line_wrap) {
  const std::int64_t w = std::int64_t{line_wrap} - (line_wrap & 3);
  return w > 0 ? w : 0;
}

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

// The decode table: the 6-bit value of each letter of kBase64Alphabet, 0xFF
// for every other byte ("=" included). Built by the compiler, so it is
// complete before any code can read it and nothing is ever written to it.
constexpr std::array<std::uint8_t, 256> BuildBase64DecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t& entry : table) entry = 0xFF;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A');       // 0..25
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 26);  // 26..51
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0' + 52);  // 52..61
  table['+'] = 62;
  table['/'] = 63;
  return table;
}

inline constexpr std::array<std::uint8_t, 256> Base64DecodeTable = BuildBase64DecodeTable();

// Decoded length: 3k/4 for the k letters before the first "=" (every byte
// that is no letter of the alphabet is passed over). Computed in 64 bits, so
// no count of letters overflows it.
std::int64_t Base64DecodedSize(std::span<const std::uint8_t> in);

// The letters before the first "=" (k; the decoded length is 3k/4).
std::int64_t Base64LetterCount(std::span<const std::uint8_t> in);

// Writes exactly Base64DecodedSize(in) bytes into `out` (which has that size)
// and returns the count written. Reads nothing past the first "=", and never
// writes past `out`, whatever its size.
std::size_t Base64Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The decoder taken up inside the data, where a fast path hands over:
// `pending` holds the values (0 to 63) of the letters it has read but not
// decoded, `in` the rest of the data. Writes what the letters of `pending`
// followed by those of `in` decode to, never past `out`, and returns the count.
std::size_t Base64DecodeFrom(std::span<const std::uint8_t> pending,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The fast paths beside the rule (codecs/x86/), each the same bytes as the
// rule for every input; codecs/cpu.cpp lists them.
std::size_t Base64EncodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              std::int32_t line_wrap);
std::int64_t Base64DecodedSizeSsse3(std::span<const std::uint8_t> in);
std::size_t Base64DecodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
std::size_t Base64EncodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             std::int32_t line_wrap);
std::int64_t Base64DecodedSizeAvx2(std::span<const std::uint8_t> in);
std::size_t Base64DecodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
std::int64_t Base64DecodedSizeAvx512(std::span<const std::uint8_t> in);
std::size_t Base64DecodeAvx512(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
std::size_t Base64EncodeAvx512(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::int32_t line_wrap);

}  // namespace codec

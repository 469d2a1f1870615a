// Hexadecimal digits as the quoted-printable and URL codecs write and read
// them: upper case out, either case in.
#pragma once

#include <array>
#include <cstdint>

namespace codec {

// The digit of each half-byte value; only upper case is ever written.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, and 0 for every byte that
// is not one: the lenient decoders build an escape's byte as
// (high << 4) | low from it, so a byte that is no digit adds nothing.
inline constexpr std::array<std::uint8_t, 256> kHexDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (unsigned d = 0; d < 10; ++d) values['0' + d] = static_cast<std::uint8_t>(d);
  for (unsigned d = 0; d < 6; ++d) {
    values['A' + d] = static_cast<std::uint8_t>(10 + d);
    values['a' + d] = static_cast<std::uint8_t>(10 + d);
  }
  return values;
}();

}  // namespace codec

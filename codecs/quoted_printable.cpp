// PENDING: not implemented yet.
#include "codecs/quoted_printable.h"

namespace codec {
std::int64_t QuotedPrintableEncodedSize(std::span<const std::uint8_t>) { return 0; }
std::size_t QuotedPrintableEncode(std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; }
std::int64_t QuotedPrintableDecodedSize(std::span<const std::uint8_t>) { return 0; }
std::size_t QuotedPrintableDecode(std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; }
}  // namespace codec

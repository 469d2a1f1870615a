// PENDING: not implemented yet.
#include "codecs/url_component.h"

namespace codec {
std::int64_t URLComponentEncodedSize(std::span<const std::uint8_t>) { return 0; }
std::size_t URLComponentEncode(std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; }
std::int64_t URLComponentDecodedSize(std::span<const std::uint8_t>) { return 0; }
std::size_t URLComponentDecode(std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; }
}  // namespace codec

// Base64, RFC 4648 section 4, standard alphabet, "=" padding.
// Where this codec departs from the RFC on purpose:
//   1. The encoder can cut its output into lines of W letters (W a multiple of
//      4), each full line ending in CR LF, the last one too when it is full.
#include "codecs/base64.h"

#include <algorithm>
#include <cstring>

namespace codec {
namespace {

// Two letters for every 12-bit value: one lookup and one 16-bit store
// encode half a group.
constexpr auto kLetterPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (unsigned v = 0; v < 4096; ++v) pairs[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]};
  return pairs;
}();

inline std::uint8_t* PutPair(std::uint8_t* out, std::uint32_t v12) {
  std::memcpy(out, kLetterPairs[v12].data(), 2);
  return out + 2;
}

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Encodes `groups` full groups of three bytes. Reads eight bytes at a time for
// six consumed, but never at or past `in_end`.
std::uint8_t* EncodeGroups(const std::uint8_t*& in, const std::uint8_t* in_end, std::size_t groups,
                           std::uint8_t* out) {
  while (groups >= 2 && in_end - in >= 8) {
    const std::uint64_t v = LoadBigEndian64(in);
    out = PutPair(out, static_cast<std::uint32_t>(v >> 52));
    out = PutPair(out, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
    out = PutPair(out, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
    out = PutPair(out, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
    in += 6;
    groups -= 2;
  }
  for (; groups > 0; --groups) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out = PutPair(out, v >> 12);
    out = PutPair(out, v & 0xFFF);
    in += 3;
  }
  return out;
}

// Letters per line: lineWrap with its two low bits cleared; 0 means one line.
std::int64_t LineLetters(std::int32_t line_wrap) {
  const std::int64_t w = std::int64_t{line_wrap} - (line_wrap & 3);
  return w > 0 ? w : 0;
}

}  // namespace

std::int64_t Base64EncodedSize(std::size_t n, std::int32_t line_wrap) {
  const std::int64_t letters = 4 * ((static_cast<std::int64_t>(n) + 2) / 3);
  const std::int64_t w = LineLetters(line_wrap);
  return w > 0 ? letters + 2 * (letters / w) : letters;
}

std::size_t Base64Encode(std::span<const std::uint8_t> in_bytes, std::span<std::uint8_t> out_bytes,
                         std::int32_t line_wrap) {
  const std::uint8_t* in = in_bytes.data();
  const std::uint8_t* const in_end = in + in_bytes.size();
  std::uint8_t* out = out_bytes.data();

  const std::int64_t w = LineLetters(line_wrap);
  const std::size_t line_groups = w > 0 ? static_cast<std::size_t>(w / 4) : SIZE_MAX;
  std::size_t full_left = in_bytes.size() / 3;
  std::size_t in_line = 0;  // groups on the current line

  auto end_line_if_full = [&] {
    if (in_line == line_groups) {
      *out++ = '\r';
      *out++ = '\n';
      in_line = 0;
    }
  };

  while (full_left > 0) {
    const std::size_t k = std::min(line_groups - in_line, full_left);
    out = EncodeGroups(in, in_end, k, out);
    in_line += k;
    full_left -= k;
    end_line_if_full();
  }

  // The last group, padded: one byte left gives two letters and "==", two
  // bytes give three letters and "=". It counts as four letters on its line.
  const std::size_t rest = static_cast<std::size_t>(in_end - in);
  if (rest > 0) {
    const std::uint32_t b0 = in[0];
    const std::uint32_t b1 = rest > 1 ? in[1] : 0;
    out = PutPair(out, (b0 << 4) | (b1 >> 4));
    out[0] = rest > 1 ? static_cast<std::uint8_t>(kBase64Alphabet[(b1 & 15) << 2]) : '=';
    out[1] = '=';
    out += 2;
    ++in_line;
    end_line_if_full();
  }
  return static_cast<std::size_t>(out - out_bytes.data());
}

}  // namespace codec

// PENDING: the decoder.
namespace codec {
std::int64_t Base64DecodedSize(std::span<const std::uint8_t>) { return 0; }
std::size_t Base64Decode(std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; }
}  // namespace codec

// Base64, RFC 4648 section 4, standard alphabet, "=" padding.
// Where this codec departs from the RFC on purpose:
//   1. The encoder can cut its output into lines of W letters (W a multiple of
//      4), each full line ending in CR LF, the last one too when it is full.
//   2. The decoder is lenient (RFC 4648 3.3 lets a reader choose): every byte
//      that is no letter is passed over, the data ends at the first "=",
//      padding may be missing, the bits that pad the last letter may be
//      anything, and a single letter left over at the end is dropped.
//      Nothing is ever rejected.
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

inline std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// Encodes `groups` full groups of three bytes. Loads a whole word at a time
// (on 64-bit targets eight bytes for six consumed, on 32-bit targets four for
// three), but never reads at or past `in_end`.
std::uint8_t* EncodeGroups(const std::uint8_t*& in, const std::uint8_t* in_end, std::size_t groups,
                           std::uint8_t* out) {
  if constexpr (sizeof(void*) >= 8) {
    while (groups >= 2 && in_end - in >= 8) {
      const std::uint64_t v = LoadBigEndian64(in);
      out = PutPair(out, static_cast<std::uint32_t>(v >> 52));
      out = PutPair(out, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
      out = PutPair(out, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
      out = PutPair(out, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
      in += 6;
      groups -= 2;
    }
  } else {
    while (groups >= 1 && in_end - in >= 4) {
      const std::uint32_t v = LoadBigEndian32(in);
      out = PutPair(out, v >> 20);
      out = PutPair(out, (v >> 8) & 0xFFF);
      in += 3;
      groups -= 1;
    }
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

namespace codec {
namespace {

// The table is the alphabet read backwards, and "=" is no letter.
constexpr bool DecodeTableInvertsAlphabet() {
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t v = Base64DecodeTable[b];
    if (v == 0xFF) continue;
    if (v >= 64 || kBase64Alphabet[v] != b) return false;
    ++letters;
  }
  return letters == 64 && Base64DecodeTable['='] == 0xFF;
}
static_assert(DecodeTableInvertsAlphabet());

constexpr std::uint8_t kNoLetter = 0x80;  // the bit every non-letter entry has

// Where the data ends: at the first "=", or after its last byte.
const std::uint8_t* DataEnd(std::span<const std::uint8_t> in) {
  const void* pad = in.empty() ? nullptr : std::memchr(in.data(), '=', in.size());
  return pad ? static_cast<const std::uint8_t*>(pad) : in.data() + in.size();
}

// Writes the three bytes of a full group (24 bits in v).
inline std::uint8_t* PutGroup(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
  return out + 3;
}

}  // namespace

std::int64_t Base64DecodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = DataEnd(in);
  // Count the non-letters (entries with the high bit) in four lanes.
  std::size_t skipped[4] = {0, 0, 0, 0};
  for (; end - p >= 4; p += 4) {
    skipped[0] += Base64DecodeTable[p[0]] >> 7;
    skipped[1] += Base64DecodeTable[p[1]] >> 7;
    skipped[2] += Base64DecodeTable[p[2]] >> 7;
    skipped[3] += Base64DecodeTable[p[3]] >> 7;
  }
  for (; p < end; ++p) skipped[0] += Base64DecodeTable[*p] >> 7;
  const std::int64_t letters =
      static_cast<std::int64_t>(end - in.data()) -
      static_cast<std::int64_t>(skipped[0] + skipped[1] + skipped[2] + skipped[3]);
  return 3 * letters / 4;
}

std::size_t Base64Decode(std::span<const std::uint8_t> in_bytes,
                         std::span<std::uint8_t> out_bytes) {
  const std::uint8_t* in = in_bytes.data();
  const std::uint8_t* const in_end = in + in_bytes.size();
  std::uint8_t* out = out_bytes.data();
  std::uint8_t* const out_end = out + out_bytes.size();

  std::uint32_t bits = 0;  // the letters of the current group, 6 bits each
  int letters = 0;         // how many of them
  for (;;) {
    // Between groups: four letters in a row decode as one group.
    if (letters == 0) {
      while (in_end - in >= 4 && out_end - out >= 3) {
        const std::uint32_t a = Base64DecodeTable[in[0]];
        const std::uint32_t b = Base64DecodeTable[in[1]];
        const std::uint32_t c = Base64DecodeTable[in[2]];
        const std::uint32_t d = Base64DecodeTable[in[3]];
        if ((a | b | c | d) & kNoLetter) break;
        out = PutGroup(out, (a << 18) | (b << 12) | (c << 6) | d);
        in += 4;
      }
    }
    // Otherwise one byte at a time, passing over non-letters.
    if (in == in_end) break;
    const std::uint8_t byte = *in++;
    const std::uint32_t v = Base64DecodeTable[byte];
    if (v & kNoLetter) {
      if (byte == '=') break;  // the data ends here
      continue;
    }
    bits = (bits << 6) | v;
    if (++letters < 4) continue;
    if (out_end - out < 3) return static_cast<std::size_t>(out - out_bytes.data());
    out = PutGroup(out, bits);
    bits = 0;
    letters = 0;
  }

  // A short last group: three letters give two bytes, two give one, one
  // gives none; the low bits of its last letter only pad.
  if (letters >= 2 && out < out_end) *out++ = static_cast<std::uint8_t>(bits >> (6 * letters - 8));
  if (letters == 3 && out < out_end) *out++ = static_cast<std::uint8_t>(bits >> 2);
  return static_cast<std::size_t>(out - out_bytes.data());
}

}  // namespace codec

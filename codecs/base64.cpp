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
#include <bit>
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

constexpr std::uint8_t kNoLetter = 0x80;  // set in every non-letter's entry

// The decode table widened for groups: entry b of kPlaced[slot] holds the
// letter's 6 bits at their place among a group's 24 (slot 0 the highest), and
// a non-letter's entry holds bit 31 alone. OR-ing the four entries of a group
// gives its three bytes, and bit 31 says whether any of the four was no letter.
constexpr std::uint32_t kNoLetterInGroup = 0x80000000u;

constexpr std::array<std::uint32_t, 256> PlacedTable(int slot) {
  std::array<std::uint32_t, 256> placed{};
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t v = Base64DecodeTable[static_cast<std::size_t>(b)];
    placed[static_cast<std::size_t>(b)] =
        v & kNoLetter ? kNoLetterInGroup : std::uint32_t{v} << (18 - 6 * slot);
  }
  return placed;
}

constexpr std::array<std::uint32_t, 256> kPlaced0 = PlacedTable(0);
constexpr std::array<std::uint32_t, 256> kPlaced1 = PlacedTable(1);
constexpr std::array<std::uint32_t, 256> kPlaced2 = PlacedTable(2);
constexpr std::array<std::uint32_t, 256> kPlaced3 = PlacedTable(3);

// For the size pass: 1 for every non-letter, and 1 << 16 more for "=". Summed
// over a block of at most 0xFFFF bytes, the low half counts the non-letters
// and the high half says whether the data ends in the block.
constexpr std::array<std::uint32_t, 256> kSkipped = [] {
  std::array<std::uint32_t, 256> skipped{};
  for (int b = 0; b < 256; ++b) {
    skipped[static_cast<std::size_t>(b)] =
        (Base64DecodeTable[static_cast<std::size_t>(b)] >> 7) | (b == '=' ? 0x10000u : 0);
  }
  return skipped;
}();
constexpr std::size_t kSizeBlock = 4096;
static_assert(kSizeBlock <= 0xFFFF, "the low half of a block's sum must not carry");

// Writes the three bytes of a group (24 bits in v).
inline std::uint8_t* PutGroup(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
  return out + 3;
}

// The same as one 32-bit store, with room for four bytes: the fourth (a zero)
// is overwritten by whatever comes next.
inline std::uint8_t* PutGroupWide(std::uint8_t* out, std::uint32_t v) {
  std::uint32_t big_endian = v << 8;
  if constexpr (std::endian::native == std::endian::little) {
    big_endian = __builtin_bswap32(big_endian);
  }
  std::memcpy(out, &big_endian, 4);
  return out + 3;
}

}  // namespace

std::int64_t Base64DecodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::int64_t letters = 0;
  while (p != end) {
    const std::size_t block = std::min(static_cast<std::size_t>(end - p), kSizeBlock);
    const std::uint8_t* q = p;
    std::uint32_t sum[4] = {0, 0, 0, 0};  // four lanes
    const std::uint8_t* const block_end = p + block;
    // (Written as a distance test: a loop with a known trip count is
    // vectorised by GCC into a slow emulation of gathers.)
    for (; block_end - q >= 8; q += 8) {
      sum[0] += kSkipped[q[0]] + kSkipped[q[4]];
      sum[1] += kSkipped[q[1]] + kSkipped[q[5]];
      sum[2] += kSkipped[q[2]] + kSkipped[q[6]];
      sum[3] += kSkipped[q[3]] + kSkipped[q[7]];
    }
    for (; q != block_end; ++q) sum[0] += kSkipped[*q];
    const std::uint32_t skipped = sum[0] + sum[1] + sum[2] + sum[3];
    if (skipped >> 16) {
      // The data ends at an "=" in this block: count its letters up to there.
      for (q = p; *q != '='; ++q) letters += 1 - (kSkipped[*q] & 1);
      break;
    }
    letters += static_cast<std::int64_t>(block) - (skipped & 0xFFFF);
    p += block;
  }
  return 3 * letters / 4;
}

std::size_t Base64Decode(std::span<const std::uint8_t> in_bytes,
                         std::span<std::uint8_t> out_bytes) {
  const std::uint8_t* in = in_bytes.data();
  const std::uint8_t* const in_end = in + in_bytes.size();
  std::uint8_t* out = out_bytes.data();
  std::uint8_t* const out_end = out + out_bytes.size();

  std::uint32_t bits = 0;  // the letters of a group begun, 6 bits each
  int letters = 0;         // how many of them
  for (;;) {
    // Between groups: four letters in a row decode as one group. (A window
    // that holds the first "=" is not decoded: the bytes after the "=" in it
    // are looked at, never used.)
    while (in_end - in >= 4 && out_end - out >= 4) {
      const std::uint32_t v = kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
      if (v & kNoLetterInGroup) break;
      out = PutGroupWide(out, v);
      in += 4;
    }
    // Otherwise one byte at a time, until a group is complete or a non-letter
    // between groups has been passed over.
    for (;;) {
      if (in == in_end) goto tail;
      const std::uint8_t byte = *in++;
      const std::uint32_t v = Base64DecodeTable[byte];
      if (v & kNoLetter) {
        if (byte == '=') goto tail;  // the data ends here
        if (letters == 0) break;
        continue;
      }
      bits = (bits << 6) | v;
      if (++letters == 4) {
        if (out_end - out < 3) return static_cast<std::size_t>(out - out_bytes.data());
        out = PutGroup(out, bits);
        bits = 0;
        letters = 0;
        break;
      }
    }
  }

tail:
  // A short last group: three letters give two bytes, two give one, one
  // gives none; the low bits of its last letter only pad.
  if (letters >= 2 && out < out_end) *out++ = static_cast<std::uint8_t>(bits >> (6 * letters - 8));
  if (letters == 3 && out < out_end) *out++ = static_cast<std::uint8_t>(bits >> 2);
  return static_cast<std::size_t>(out - out_bytes.data());
}

}  // namespace codec

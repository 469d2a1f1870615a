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
#include <type_traits>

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

// Only the 32-bit build loads four bytes at a time.
[[maybe_unused]] inline std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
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
// letter's 6 bits at their place among a group's three bytes (slot 0 the
// highest), laid out so that the word's first three bytes in memory are the
// group's bytes in order; a non-letter's entry holds the top bit of the fourth
// byte alone. OR-ing the four entries of a group gives its three bytes, ready
// to store, and that bit says whether any of the four was no letter.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr std::uint32_t kNoLetterInGroup = kLittleEndian ? 0x80000000u : 0x80u;

// The 24 bits of a group (the first byte highest) as a word whose memory
// holds the three bytes in order, then a zero.
constexpr std::uint32_t InMemoryOrder(std::uint32_t v24) {
  return kLittleEndian ? __builtin_bswap32(v24 << 8) : v24 << 8;
}

constexpr std::array<std::uint32_t, 256> PlacedTable(int slot) {
  std::array<std::uint32_t, 256> placed{};
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t v = Base64DecodeTable[static_cast<std::size_t>(b)];
    placed[static_cast<std::size_t>(b)] =
        v & kNoLetter ? kNoLetterInGroup : InMemoryOrder(std::uint32_t{v} << (18 - 6 * slot));
  }
  return placed;
}

constexpr std::array<std::uint32_t, 256> kPlaced0 = PlacedTable(0);
constexpr std::array<std::uint32_t, 256> kPlaced1 = PlacedTable(1);
constexpr std::array<std::uint32_t, 256> kPlaced2 = PlacedTable(2);
constexpr std::array<std::uint32_t, 256> kPlaced3 = PlacedTable(3);

// For the size pass: the number of non-letters in a pair of bytes (either
// order, the count is the same). Only the pairs of letters and of CR and LF
// are looked up often, a few kilobytes of the table.
constexpr std::array<std::uint8_t, 65536> kPairSkipped = [] {
  std::array<std::uint8_t, 65536> skipped{};
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    skipped[i] = static_cast<std::uint8_t>((Base64DecodeTable[i & 0xFF] >> 7) +
                                           (Base64DecodeTable[i >> 8] >> 7));
  }
  return skipped;
}();
constexpr std::size_t kSizeBlock = 4096;

// The size pass reads a machine word at a time: eight bytes on 64-bit
// targets, four on 32-bit ones.
using Word = std::conditional_t<(sizeof(void*) >= 8), std::uint64_t, std::uint32_t>;
constexpr Word kEveryByte = ~Word{0} / 0xFF;  // 0x0101...

// The high bit of each byte of the result is set where the byte of w is "="
// (and maybe above one that is, never where no "=" is before it).
inline Word PadBytes(Word w) {
  const Word x = w ^ (kEveryByte * '=');
  return (x - kEveryByte) & ~x & (kEveryByte * 0x80);
}

// Writes the three bytes of a group (24 bits in v).
inline std::uint8_t* PutGroup(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
  return out + 3;
}

// Stores a group OR-ed from kPlaced entries with one 32-bit store: the fourth
// byte (a zero) is overwritten by whatever comes next.
inline std::uint8_t* PutGroupWide(std::uint8_t* out, std::uint32_t placed) {
  std::memcpy(out, &placed, 4);
  return out + 3;
}

// Stores two groups OR-ed from kPlaced entries: on 64-bit targets with one
// 64-bit store whose last two bytes are overwritten by whatever comes next.
inline std::uint8_t* PutTwoGroups(std::uint8_t* out, std::uint32_t v0, std::uint32_t v1) {
  if constexpr (sizeof(void*) >= 8) {
    const std::uint64_t both = kLittleEndian ? std::uint64_t{v0} | std::uint64_t{v1} << 24
                                             : std::uint64_t{v0} << 32 | std::uint64_t{v1} << 8;
    std::memcpy(out, &both, 8);
    return out + 6;
  } else {
    return PutGroupWide(PutGroupWide(out, v0), v1);
  }
}

}  // namespace

std::int64_t Base64DecodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::int64_t letters = 0;
  while (p != end) {
    const std::size_t block = std::min(static_cast<std::size_t>(end - p), kSizeBlock);
    const std::uint8_t* q = p;
    const std::uint8_t* const block_end = p + block;
    std::uint32_t skipped = 0;
    Word pads = 0;
    // (Written as a distance test: a loop with a known trip count is
    // vectorised by GCC into a slow emulation of gathers.)
    for (; static_cast<std::size_t>(block_end - q) >= 2 * sizeof(Word); q += 2 * sizeof(Word)) {
      Word w[2];
      std::memcpy(w, q, sizeof w);
      pads |= PadBytes(w[0]) | PadBytes(w[1]);
      std::uint32_t sum[2] = {0, 0};
      for (unsigned k = 0; k < 2 * sizeof(Word); k += 4) {
        std::uint16_t a, b;
        std::memcpy(&a, q + k, 2);
        std::memcpy(&b, q + k + 2, 2);
        sum[0] += kPairSkipped[a];
        sum[1] += kPairSkipped[b];
      }
      skipped += sum[0] + sum[1];
    }
    for (; q != block_end; ++q) {
      pads |= *q == '=';
      skipped += Base64DecodeTable[*q] >> 7;
    }
    if (pads != 0) {
      // The data ends at an "=" in this block: count its letters up to there.
      for (q = p; *q != '='; ++q) letters += 1 - (Base64DecodeTable[*q] >> 7);
      break;
    }
    letters += static_cast<std::int64_t>(block) - skipped;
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
    // Between groups: four letters in a row decode as one group, eight as
    // two. (A window that holds the first "=" is not decoded: the bytes after
    // the "=" in it are looked at, never used.) Group j of a run is stored at
    // out + 3j and needs four bytes of room there, a pair eight.
    const std::size_t out_room = static_cast<std::size_t>(out_end - out);
    const std::size_t groups =
        std::min(static_cast<std::size_t>(in_end - in) / 4, out_room >= 4 ? (out_room - 1) / 3 : 0);
    const std::uint8_t* const stop = in + 4 * groups;
    const std::uint8_t* const pair_stop =
        out_room >= 8 ? in + 4 * std::min(groups, (out_room - 2) / 3) : in;
    for (;;) {
      if (pair_stop - in < 8) {
        for (; stop - in >= 4; in += 4) {
          const std::uint32_t v =
              kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
          if (v & kNoLetterInGroup) break;
          out = PutGroupWide(out, v);
        }
        break;
      }
      const std::uint32_t v0 =
          kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
      const std::uint32_t v1 =
          kPlaced0[in[4]] | kPlaced1[in[5]] | kPlaced2[in[6]] | kPlaced3[in[7]];
      if ((v0 | v1) & kNoLetterInGroup) {
        // The first group may still be whole, and a line break after it is
        // passed over at once. (Passing over input without output only
        // leaves more room than the stops above allow for.)
        if (!(v0 & kNoLetterInGroup)) {
          out = PutGroupWide(out, v0);
          in += 4;
          if (in[0] == '\r' && in[1] == '\n') {
            in += 2;
            continue;
          }
        }
        break;
      }
      out = PutTwoGroups(out, v0, v1);
      in += 8;
    }
    // Otherwise one byte at a time, until a group is complete, or until the
    // first letter after non-letters between groups, which starts the next
    // window.
    for (const std::uint8_t* const first = in;;) {
      if (in == in_end) goto tail;
      const std::uint8_t byte = *in++;
      const std::uint32_t v = Base64DecodeTable[byte];
      if (v & kNoLetter) {
        if (byte == '=') goto tail;  // the data ends here
        continue;
      }
      if (letters == 0 && in - 1 != first) {
        --in;
        break;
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

// What the SSSE3 and AVX2 Base64 paths share: the 16-byte steps (the AVX2
// path uses them for the ends of lines), the nibble tables that classify and
// translate letters, and the tables that compact a vector's letters.
//
// Encoding, per group of three bytes b0 b1 b2: a byte shuffle makes the
// 32-bit word b1 b0 b2 b1, a multiply-high and a multiply-low move the four
// 6-bit fields to the four bytes, and a 16-entry lookup, indexed by which of
// the five ranges a value falls in, gives the offset from value to letter.
//
// Decoding: the low and the high nibble of each byte each pick a set of rows
// from a 16-entry table; a byte is a letter when the two sets meet, and the
// high nibble XOR where they meet picks the offset from letter to value.
// Four values are packed into three bytes by two multiply-adds and a
// shuffle.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/base64.h"

#define TC_SSSE3 __attribute__((target("ssse3")))
#define TC_AVX2 __attribute__((target("avx2")))

namespace codec::x86 {

// Bytes shuffled into b1 b0 b2 b1 for each group: 12 bytes in, 16 out.
inline constexpr std::array<std::int8_t, 16> kEncodeShuffle = {1, 0, 2, 1, 4,  3, 5,  4,
                                                               7, 6, 8, 7, 10, 9, 11, 10};
// Offset from value to letter by range: "A".."Z" (0), "a".."z" (1),
// "0".."9" (2..11), "+" (12), "/" (13). The range of v is
// max(v - 51, 0) + (v > 25).
inline constexpr std::array<std::int8_t, 16> kEncodeRangeOffsets = {
    'A',      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
    '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0,        0};

// The same offsets for the 16-byte steps, which find the range with three
// operations in a row, so that the value needs no copy for each (SSSE3 has
// only two-operand forms): with t = v + 102, signed v <= 25 is 102..127 and
// v >= 26 wraps to -128..-91; a signed saturating subtraction of 25 brings
// all of 26..51 to -128 (0x80); an unsigned saturating subtraction of 109
// then gives 0 for v <= 25, 19 for 26..51 and 20..31 for 52..63, whose low
// nibbles are 0, 3 and 4..15.
inline constexpr std::array<std::int8_t, 16> kEncodeChainOffsets = {
    'A',      0,        0,        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
    '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63};

// Rows for the decoder: a byte is a letter when the row set of its low nibble
// and that of its high nibble meet, and where they meet says which row it
// is. A byte from 0x80 up has no row in either; and
// since a byte lookup gives 0 for an index with its top bit set, the low
// nibble needs no masking. kHighNibbleRowsAndPad also has "=" meet, in
// kPadRow (the top bit) alone.
//
// The row bits are chosen so that the high nibble XOR where the rows meet
// indexes kRowOffsets, the offset from letter to value: the bits from 0x10 to
// 0x40 are no part of an index, and kRowPtoZ turns rows 5 and 7 into rows 4
// and 6, whose letters have the same offsets.
inline constexpr std::uint8_t kRowPtoZ = 0x01;    // 0x50..0x5A, 0x70..0x7A
inline constexpr std::uint8_t kRowSlash = 0x08;   // 0x2F: index 0x2 ^ 0x8 = 0xA
inline constexpr std::uint8_t kRowPlus = 0x10;    // 0x2B
inline constexpr std::uint8_t kRowDigits = 0x20;  // 0x30..0x39
inline constexpr std::uint8_t kRowAtoO = 0x40;    // 0x41..0x4F, 0x61..0x6F
inline constexpr std::uint8_t kPadRow = 0x80;     // 0x3D, with kHighNibbleRowsAndPad
inline constexpr auto kLowNibbleRows = [] {
  std::array<std::int8_t, 16> rows{};
  for (int lo = 0; lo < 16; ++lo) {
    unsigned r = 0;
    if (lo == 0xB) r |= kRowPlus;
    if (lo == 0xF) r |= kRowSlash;
    if (lo <= 9) r |= kRowDigits;
    if (lo >= 1) r |= kRowAtoO;
    if (lo <= 0xA) r |= kRowPtoZ;
    if (lo == 0xD) r |= kPadRow;
    rows[static_cast<std::size_t>(lo)] = static_cast<std::int8_t>(r);
  }
  return rows;
}();
inline constexpr auto kHighNibbleRows = [] {
  std::array<std::int8_t, 16> rows{};
  rows[2] = kRowPlus | kRowSlash;
  rows[3] = kRowDigits;
  rows[4] = rows[6] = kRowAtoO;
  rows[5] = rows[7] = kRowPtoZ;
  return rows;
}();
inline constexpr auto kHighNibbleRowsAndPad = [] {
  std::array<std::int8_t, 16> rows = kHighNibbleRows;
  rows[3] = static_cast<std::int8_t>(kRowDigits | kPadRow);
  return rows;
}();
inline constexpr std::array<std::int8_t, 16> kRowOffsets = {
    0, 0, 62 - '+', 52 - '0', -'A', 0, 26 - 'a', 0, 0, 0, 63 - '/', 0, 0, 0, 0, 0};

// The rows meet for the letters alone (and "=" with kHighNibbleRowsAndPad,
// in kPadRow alone), and the offset they pick turns each letter into its
// value.
constexpr bool RowsDecodeLetters() {
  for (int b = 0; b < 256; ++b) {
    const int lo = b < 0x80 ? kLowNibbleRows[b & 15] & 0xFF : 0;
    const int meet = lo & kHighNibbleRows[b >> 4] & 0xFF;
    const int meet_or_pad = lo & kHighNibbleRowsAndPad[b >> 4] & 0xFF;
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                        (b >= '0' && b <= '9') || b == '+' || b == '/';
    if ((meet != 0) != letter) return false;
    if (meet_or_pad != (b == '=' ? kPadRow : meet)) return false;
    if (letter) {
      const int value = (b + kRowOffsets[((b >> 4) ^ meet) & 15]) & 0xFF;
      if (kBase64Alphabet[value & 63] != b || value >= 64) return false;
    }
  }
  return true;
}
static_assert(RowsDecodeLetters());

// The packed groups' bytes in order, four groups to 12 bytes.
inline constexpr std::array<std::int8_t, 16> kPackShuffle = {2, 1,  0,  6,  5,  4,  10, 9,
                                                             8, 14, 13, 12, -1, -1, -1, -1};

// For each set of bytes to drop from eight (bit i for byte i): the indices of
// the bytes kept, in order, and how many there are.
inline constexpr auto kCompact = [] {
  std::array<std::uint64_t, 256> shuffles{};
  for (unsigned drop = 0; drop < 256; ++drop) {
    std::uint64_t s = 0;
    unsigned kept = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((drop >> i & 1) == 0) s |= std::uint64_t{i} << (8 * kept++);
    }
    shuffles[drop] = s;
  }
  return shuffles;
}();
inline constexpr auto kKept = [] {
  std::array<std::uint8_t, 256> kept{};
  for (unsigned drop = 0; drop < 256; ++drop) {
    kept[drop] = static_cast<std::uint8_t>(8 - __builtin_popcount(drop));
  }
  return kept;
}();

template <std::size_t N>
TC_SSSE3 inline __m128i Table16(const std::array<std::int8_t, N>& t) {
  static_assert(N == 16);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
}

// Twelve bytes at p (sixteen readable) as sixteen letters at q.
TC_SSSE3 inline void Encode12(const std::uint8_t* p, std::uint8_t* q) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shuffled = _mm_shuffle_epi8(in, Table16(kEncodeShuffle));
  const __m128i a_c = _mm_mulhi_epu16(_mm_and_si128(shuffled, _mm_set1_epi32(0x0FC0FC00)),
                                      _mm_set1_epi32(0x04000040));
  const __m128i b_d = _mm_mullo_epi16(_mm_and_si128(shuffled, _mm_set1_epi32(0x003F03F0)),
                                      _mm_set1_epi32(0x01000010));
  const __m128i values = _mm_or_si128(a_c, b_d);
  const __m128i range = _mm_sub_epi8(_mm_subs_epu8(values, _mm_set1_epi8(51)),
                                     _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
  const __m128i letters =
      _mm_add_epi8(values, _mm_shuffle_epi8(Table16(kEncodeRangeOffsets), range));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), letters);
}

// The encoder's constants, made once per call and kept opaque to the
// compiler, which would otherwise build some of them again inside the loops.
TC_SSSE3 inline void Opaque(__m128i& v) { __asm__("" : "+x"(v)); }
TC_AVX2 inline void Opaque(__m256i& v) { __asm__("" : "+x"(v)); }

// CR LF at q.
inline void PutLineBreak(std::uint8_t* q) {
  q[0] = '\r';
  q[1] = '\n';
}

struct EncodeConstants16 {
  __m128i shuffle;
  __m128i mask_ac;
  __m128i mul_ac;
  __m128i mask_bd;
  __m128i mul_bd;
  __m128i k102;
  __m128i k25;
  __m128i k109;
  __m128i offsets;
};

TC_SSSE3 inline EncodeConstants16 MakeEncodeConstants16() {
  EncodeConstants16 k{
      Table16(kEncodeShuffle),    _mm_set1_epi32(0x0FC0FC00), _mm_set1_epi32(0x04000040),
      _mm_set1_epi32(0x003F03F0), _mm_set1_epi32(0x01000010), _mm_set1_epi8(102),
      _mm_set1_epi8(25),          _mm_set1_epi8(109),         Table16(kEncodeChainOffsets)};
  Opaque(k.shuffle);
  Opaque(k.mask_ac);
  Opaque(k.mul_ac);
  Opaque(k.mask_bd);
  Opaque(k.mul_bd);
  Opaque(k.k102);
  Opaque(k.k25);
  Opaque(k.k109);
  Opaque(k.offsets);
  return k;
}

// Twelve bytes at p (sixteen readable) as sixteen letters at q.
TC_SSSE3 inline void Encode12(const std::uint8_t* p, std::uint8_t* q, const EncodeConstants16& k) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shuffled = _mm_shuffle_epi8(in, k.shuffle);
  const __m128i a_c = _mm_mulhi_epu16(_mm_and_si128(shuffled, k.mask_ac), k.mul_ac);
  const __m128i b_d = _mm_mullo_epi16(_mm_and_si128(shuffled, k.mask_bd), k.mul_bd);
  const __m128i values = _mm_or_si128(a_c, b_d);
  const __m128i range = _mm_subs_epu8(_mm_subs_epi8(_mm_add_epi8(values, k.k102), k.k25), k.k109);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                   _mm_add_epi8(values, _mm_shuffle_epi8(k.offsets, range)));
}

// Sixteen bytes classified: their values (anything for a non-letter), the
// mask of the bytes that are no letter and the mask of the "=" bytes.
struct Classified16 {
  __m128i values;
  unsigned non_letters;
  unsigned pads;
};

TC_SSSE3 inline Classified16 Classify16(__m128i v) {
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  const __m128i meet = _mm_and_si128(_mm_shuffle_epi8(Table16(kLowNibbleRows), v),
                                     _mm_shuffle_epi8(Table16(kHighNibbleRowsAndPad), hi));
  return {_mm_add_epi8(v, _mm_shuffle_epi8(Table16(kRowOffsets), _mm_xor_si128(hi, meet))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(meet, _mm_setzero_si128()))),
          static_cast<unsigned>(_mm_movemask_epi8(meet))};  // kPadRow, the top bit
}

TC_SSSE3 inline __m128i Load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Where the rows of each byte's nibbles meet (kLowNibbleRows): nowhere for a
// byte that is no letter, in kPadRow for "=" with kHighNibbleRowsAndPad.
TC_SSSE3 inline __m128i Rows16(__m128i v, __m128i low_rows, __m128i high_rows, __m128i nibble) {
  return _mm_and_si128(_mm_shuffle_epi8(low_rows, v),
                       _mm_shuffle_epi8(high_rows, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
}

TC_SSSE3 inline __m128i NoRow16(__m128i rows) { return _mm_cmpeq_epi8(rows, _mm_setzero_si128()); }

// Sixteen values as twelve bytes at q (sixteen writable).
TC_SSSE3 inline void Pack16(__m128i values, std::uint8_t* q) {
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(groups, Table16(kPackShuffle)));
}

// Appends the values of the letters among sixteen to `stage` at n (sixteen
// writable there) and returns the new count.
TC_SSSE3 inline std::size_t Compact16(__m128i values, unsigned non_letters, std::uint8_t* stage,
                                      std::size_t n) {
  const unsigned lo = non_letters & 0xFF;
  const unsigned hi = non_letters >> 8;
  const __m128i shuffle = _mm_add_epi8(
      _mm_set_epi64x(static_cast<long long>(kCompact[hi]), static_cast<long long>(kCompact[lo])),
      _mm_set_epi64x(0x0808080808080808, 0));
  const __m128i kept = _mm_shuffle_epi8(values, shuffle);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(stage + n), kept);
  n += kKept[lo];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(stage + n), _mm_unpackhi_epi64(kept, kept));
  return n + kKept[hi];
}

// The data's first line when it is one the decoders take a line at a time:
// at least 32 letters, a multiple of 4, followed by CR LF or LF (`brk`, as
// read in two bytes of which the first `brk_len` count). `letters` is 0 for
// any other start, or a first line longer than 1024 letters.
struct FirstLine {
  std::size_t letters;
  std::uint16_t brk;
  std::size_t brk_len;
};

TC_SSSE3 inline FirstLine FindFirstLine(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t* const scan_end =
      p + std::min<std::size_t>(1024, static_cast<std::size_t>(end - p));
  const std::uint8_t* s = p;
  for (; scan_end - s >= 16; s += 16) {
    const auto non_letters = static_cast<unsigned>(_mm_movemask_epi8(NoRow16(Rows16(
        Load16(s), Table16(kLowNibbleRows), Table16(kHighNibbleRows), _mm_set1_epi8(0x0F)))));
    if (non_letters != 0) {
      s += __builtin_ctz(non_letters);
      break;
    }
  }
  const auto letters = static_cast<std::size_t>(s - p);
  if (scan_end - s < 2 || letters < 32 || letters % 4 != 0) return {0, 0, 0};
  if (s[0] == '\r' && s[1] == '\n') return {letters, 0x0A0D, 2};
  if (s[0] == '\n') return {letters, 0x0A, 1};
  return {0, 0, 0};
}

// Where a line-at-a-time decoder stopped.
struct Lines {
  const std::uint8_t* p;
  std::uint8_t* q;
};

// The break after a line, as FirstLine's `brk`.
inline std::uint16_t BreakAt(const std::uint8_t* p, std::size_t brk_len) {
  std::uint16_t after = 0;
  std::memcpy(&after, p, 2);
  return brk_len == 1 ? after & 0xFF : after;
}

// Sums the bytes of a vector of counts.
TC_SSSE3 inline std::int64_t SumBytes16(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

}  // namespace codec::x86

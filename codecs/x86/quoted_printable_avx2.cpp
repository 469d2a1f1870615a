// Quoted-printable on 32-byte AVX2 blocks, for CPUs with AVX2 and popcnt.
//
// Decoder: blocks follow one another at a fixed step. Compares on the block
// and on the block seen one and two bytes back and one byte on mark the
// bytes to drop: the "=" of a soft line break and every byte an "=" before
// it consumes (escape digits, the CR or LF of a soft line break). Every
// escape "=XY" becomes one byte in the lane of its "=" (digits at offsets 1
// and 2 decoded in vector) and a pshufb per 8 bytes, indexed by the mask of
// kept bytes, gathers the rest. A block hands over to a scalar step that
// takes one token at a time only what it cannot decide alone: an "=" that
// is another escape's digit, blanks right before a line break, or blanks at
// its end that the next byte does not settle. The last bytes of the data go
// to the rule.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "codecs/quoted_printable.h"
#include "codecs/x86/quoted_printable_decode_steps.h"
#include "codecs/x86/quoted_printable_encode_steps.h"

namespace codec {
namespace {

using qp_decode::DecodeAt;
using qp_decode::DigitsAhead;
using qp_decode::Resync;

constexpr std::ptrdiff_t kBlock = 32;
// A block reads the two bytes after it: the digits of an "=" in its last two
// places.
constexpr std::ptrdiff_t kBlockReach = kBlock + 2;
// Data shorter than this goes to the rule at once: it holds no whole block
// after the two bytes the first block looks back at.
constexpr std::size_t kShortest = 2 * kBlock;
// The decoder's fill blocks pay for their set-up and for handing the last
// bytes to the rule only from about this length on (measured): shorter data
// is filled by the rule, which runs slower in the 32-bit build.
#if defined(__x86_64__)
constexpr std::size_t kShortestFill = 112;
#else
constexpr std::size_t kShortestFill = 96;
#endif

// For each 8-bit mask, the indices that gather its marked bytes of 8 to the
// front (the unmarked tail is left as it falls), for the first 8 bytes of a
// 16-byte lane and for the second.
struct Gather {
  std::array<std::array<std::uint8_t, 8>, 256> first;
  std::array<std::array<std::uint8_t, 8>, 256> second;
};
constexpr Gather kGather = [] {
  Gather gather{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((m >> i & 1) != 0) {
        gather.first[m][k] = static_cast<std::uint8_t>(i);
        gather.second[m][k] = static_cast<std::uint8_t>(8 + i);
        ++k;
      }
    }
  }
  return gather;
}();

// The constant vectors of both directions, in one table that each block
// reads from memory (see DecodeTable and EncodeTable): with 8 vector
// registers in the 32-bit build they cannot all stay in registers, and
// reading one costs less than building it from an immediate, which the
// compiler does otherwise.
enum Constant : unsigned {
  kEquals,  // "="
  kCarriageReturn,
  kLineFeed,
  kBlankBytes,       // a OneOf table of TAB and SPACE
  kLineEnds,         // a OneOf table of CR and LF
  kLastLane,         // lane 31 marked
  kLowFour,          // 0x0F
  kHexByHigh,        // HexValues' table by the high half of a byte
  kHexByLow,         // and by its low half
  kDot,              // "."
  kDelete,           // 0x7F
  kSpace,            // 0x20
  kExclamation,      // 0x21, the first literal
  kNonLiterals,      // a OneOf table of TAB, SPACE, ".", "=" and 0x7F
  kDotEqualsDelete,  // a OneOf table of ".", "=" and 0x7F
  kBlankBreakSums,   // a OneOf table of TAB or SPACE plus twice CR or LF
  kConstantCount
};
using Vector32 = std::array<std::uint8_t, 32>;
constexpr Vector32 Splat(unsigned b) {
  Vector32 v{};
  for (auto& x : v) x = static_cast<std::uint8_t>(b);
  return v;
}
// For OneOf: each of up to 16 bytes below 0x80, whose low four bits all
// differ, at the places of its low four bits, 0x80 elsewhere (which no byte
// below 0x80 matches).
constexpr Vector32 OneOfTable(std::initializer_list<unsigned> bytes) {
  Vector32 v = Splat(0x80);
  for (const unsigned x : bytes) {
    v[x & 15] = static_cast<std::uint8_t>(x);
    v[16 + (x & 15)] = static_cast<std::uint8_t>(x);
  }
  return v;
}
constexpr Vector32 Lane(unsigned i) {
  Vector32 v{};
  v[i] = 0xFF;
  return v;
}
// HexValues' tables. By the high half of a byte, what to add to the byte to
// make it a digit's value: for "0" to "9" (after 3) and for "A" to "F" and
// "a" to "f" (after 4 and 6); each of these also holds its class bit, one
// for decimal digits and one for letters, which the others lack.
constexpr std::uint8_t kDecimalOffset = 0x100 - '0';
constexpr std::uint8_t kUpperOffset = 0x100 + 10 - 'A';
constexpr std::uint8_t kLowerOffset = 0x100 + 10 - 'a';
constexpr unsigned kDecimalClass = 0x10;
constexpr unsigned kLetterClass = 0x01;
static_assert((kDecimalOffset & kDecimalClass) != 0 && (kDecimalOffset & kLetterClass) == 0);
static_assert((kUpperOffset & kLetterClass) != 0 && (kUpperOffset & kDecimalClass) == 0);
static_assert((kLowerOffset & kLetterClass) != 0 && (kLowerOffset & kDecimalClass) == 0);
constexpr Vector32 HexByHigh() {
  Vector32 v{};
  for (unsigned lane = 0; lane < 32; lane += 16) {
    v[lane + 3] = kDecimalOffset;
    v[lane + 4] = kUpperOffset;
    v[lane + 6] = kLowerOffset;
  }
  return v;
}
// By the low half, the classes it makes a digit in: 0 to 9 a decimal one, 1
// to 6 a letter.
constexpr Vector32 HexByLow() {
  Vector32 v{};
  for (unsigned i = 0; i < 32; ++i) {
    const unsigned low = i % 16;
    v[i] = static_cast<std::uint8_t>((low <= 9 ? kDecimalClass : 0) |
                                     (low >= 1 && low <= 6 ? kLetterClass : 0));
  }
  return v;
}
alignas(32) constexpr std::array<Vector32, kConstantCount> kConstantTable = {
    Splat('='),
    Splat('\r'),
    Splat('\n'),
    OneOfTable({' ', '\t'}),
    OneOfTable({'\r', '\n'}),
    Lane(31),
    Splat(0x0F),
    HexByHigh(),
    HexByLow(),
    Splat('.'),
    Splat(0x7F),
    Splat(0x20),
    Splat(0x21),
    OneOfTable({'\t', ' ', '.', '=', 0x7F}),
    OneOfTable({'.', '=', 0x7F}),
    OneOfTable({' ' + 2 * '\r', ' ' + 2 * '\n', '\t' + 2 * '\r', '\t' + 2 * '\n'})};

// Reads the decoder's constants through a pointer the compiler cannot see
// through, so that it loads them where they are used (or keeps them in
// registers where it has some to spare) instead of folding them.
class DecodeTable {
 public:
  DecodeTable() : table_(kConstantTable[0].data()) { asm("" : "+r"(table_)); }
  __attribute__((target("avx2"))) __m256i operator[](Constant k) const {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table_ + std::size_t{32} * k));
  }

 private:
  const std::uint8_t* table_;
};

// The decoder's constants copied once into a local table, from which the
// fill pass reads them: the compiler knows that no store to the output
// reaches its own copy, so it need not read each constant again after each
// block's stores, and it schedules the reads freely (a block took 8% less
// in the 64-bit build, 9% in the 32-bit one, whose frame the copy realigns).
class HeldDecodeTable {
 public:
  // Only the decoder's own constants are read, so only they are copied, one
  // vector at a time: the empty asm keeps the compiler from turning the
  // copy into a block move, whose start-up cost a call on 1 KiB would feel.
  __attribute__((target("avx2"))) explicit HeldDecodeTable(const DecodeTable& table) {
    for (const Constant c : {kEquals, kCarriageReturn, kLineFeed, kBlankBytes, kLineEnds, kLowFour,
                             kHexByHigh, kHexByLow}) {
      __m256i v = table[c];
      asm("" : "+x"(v));
      vectors_[c] = v;
    }
  }
  __attribute__((target("avx2"))) __m256i operator[](Constant k) const { return vectors_[k]; }

 private:
  __m256i vectors_[kConstantCount];  // NOLINT(*-avoid-c-arrays)
};

// The value of each byte as a hexadecimal digit of either case, 0 for a byte
// that is none, from a lookup on each half of the byte (see HexByHigh and
// HexByLow): a class bit both share makes the byte a digit, and its value is
// the byte plus what its high half adds. Three constants, where range
// compares took seven, which the 32-bit build reads from memory in every
// block (its fill took 8% less, the 64-bit build's 4%).
template <class Table>
__attribute__((target("avx2"))) inline __m256i HexValues(__m256i c, const Table& k) {
  // The high half cleared of the low one first, so that the shift of 16-bit
  // words brings nothing of the next byte down.
  const __m256i high = _mm256_srli_epi16(_mm256_andnot_si256(k[kLowFour], c), 4);
  const __m256i by_high = _mm256_shuffle_epi8(k[kHexByHigh], high);
  // The lookup by the low half takes the byte as it is: pshufb reads its low
  // four bits, and gives 0 (no class) for a byte from 0x80 on.
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(k[kHexByLow], c), by_high);
  // The sum where the byte has a class (0x10 or 0x01, both positive), else 0.
  return _mm256_sign_epi8(_mm256_add_epi8(c, by_high), classes);
}

// The second half is loaded straight into the high lane (movhps), which
// saves the step that would join two loads.
inline __m128i GatherIndices(unsigned first, unsigned second) {
  const __m128i low =
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGather.first[first].data()));
  return _mm_castps_si128(_mm_loadh_pi(
      _mm_castsi128_ps(low), reinterpret_cast<const __m64*>(kGather.second[second].data())));
}

// Stores the bytes of `v` that `keep` marks, in order, at `out` (which has
// room for 32 bytes), and returns how many there are.
__attribute__((target("avx2,popcnt"))) inline std::uint8_t* StoreKept(__m256i v, std::uint32_t keep,
                                                                      std::uint8_t* out) {
  const unsigned m0 = keep & 0xFF;
  const unsigned m1 = keep >> 8 & 0xFF;
  const unsigned m2 = keep >> 16 & 0xFF;
  const unsigned m3 = keep >> 24;
  const __m256i indices = _mm256_inserti128_si256(_mm256_castsi128_si256(GatherIndices(m0, m1)),
                                                  GatherIndices(m2, m3), 1);
  const __m256i gathered = _mm256_shuffle_epi8(v, indices);
  const __m128i low = _mm256_castsi256_si128(gathered);
  const __m128i high = _mm256_extracti128_si256(gathered, 1);
  // Each store's place comes from the popcount of the marks before it, not
  // from the place of the store before: with each place waiting on the one
  // before, a block took a quarter longer. The high halves are stored as
  // they are (movhps), with no shift down first (a block took 3% less, 7% in
  // the 32-bit build).
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
  _mm_storeh_pi(reinterpret_cast<__m64*>(out + __builtin_popcount(keep & 0xFF)),
                _mm_castsi128_ps(low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + __builtin_popcount(keep & 0xFFFF)), high);
  _mm_storeh_pi(reinterpret_cast<__m64*>(out + __builtin_popcount(keep & 0xFFFFFF)),
                _mm_castsi128_ps(high));
  return out + __builtin_popcount(keep);
}

__attribute__((target("avx2"))) inline __m256i Load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i Is(__m256i x, char b) {
  return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(b));
}

// Marks the bytes of x that `table` holds at the place of their low four
// bits: one pshufb and a compare find up to 16 byte values at once (bytes
// from 0x80 on give 0, which none of them equals).
__attribute__((target("avx2"))) inline __m256i OneOf(__m256i x, __m256i table) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x);
}

// The bytes of `v` one place on: lane i holds lane i + 1, the last lane 0.
__attribute__((target("avx2"))) inline __m256i OnePlaceOn(__m256i v) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}

// What a block's bytes `v`, the same one place on and one and two places
// back, say of its tokens: its "=", the bytes that are escape digits, those
// before a CR or LF, and the bytes it drops (the "=" of soft line breaks and
// every byte an "=" before it consumes).
struct TokenMarks {
  __m256i is_eq;
  __m256i digit;
  __m256i break_next;
  __m256i dropped;
};

template <class Table>
__attribute__((target("avx2"))) inline TokenMarks MarkTokens(__m256i v, __m256i next, __m256i back1,
                                                             __m256i back2, const Table& k) {
  const __m256i is_eq = _mm256_cmpeq_epi8(v, k[kEquals]);
  // An "=" two bytes back takes this byte too, unless it began a soft line
  // break "=" LF or "=" CR without LF.
  const __m256i takes_three = _mm256_andnot_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(back1, k[kLineFeed]),
                      _mm256_andnot_si256(_mm256_cmpeq_epi8(v, k[kLineFeed]),
                                          _mm256_cmpeq_epi8(back1, k[kCarriageReturn]))),
      _mm256_cmpeq_epi8(back2, k[kEquals]));
  const __m256i digit = _mm256_or_si256(_mm256_cmpeq_epi8(back1, k[kEquals]), takes_three);
  const __m256i break_next = OneOf(next, k[kLineEnds]);
  // Soft line breaks and escape digits.
  const __m256i dropped = _mm256_or_si256(_mm256_and_si256(is_eq, break_next), digit);
  return {is_eq, digit, break_next, dropped};
}

// What a block of the size pass's fixed step decides from its bytes: the
// bytes it drops (see MarkTokens), and those it cannot decide alone (an "="
// that is another escape's digit, blanks before a line break or, at
// `last_blank`, that may be).
struct BlockMarks {
  __m256i dropped;
  __m256i hard;
};

__attribute__((target("avx2"))) inline BlockMarks MarkBlock(__m256i v, __m256i next, __m256i back1,
                                                            __m256i back2, __m256i last_blank,
                                                            const DecodeTable& k) {
  const auto [is_eq, digit, break_next, dropped] = MarkTokens(v, next, back1, back2, k);
  // Blanks that are no digits, and whether their fate is open at the
  // block's end or falls on a line break right after them.
  const __m256i blanks = _mm256_andnot_si256(dropped, OneOf(v, k[kBlankBytes]));
  const __m256i hard = _mm256_or_si256(
      _mm256_and_si256(is_eq, digit),
      _mm256_and_si256(
          blanks,
          _mm256_or_si256(break_next, _mm256_and_si256(OneOf(next, k[kBlankBytes]), last_blank))));
  return {dropped, hard};
}

// Counts whole blocks of 32 bytes while the data holds a block and the two
// bytes after it, and returns where the rule takes over and the count up to
// there. Each block looks two bytes back and two bytes on, so blocks follow
// one another at a fixed step and share no state. The size pass's blocks
// for short data, and for all data where the asm loops are not built.
[[maybe_unused]] __attribute__((target("avx2,popcnt"))) DecodeAt DecodeBlocks(
    const std::uint8_t* begin, const std::uint8_t* end) {
  DecodeAt at{begin, nullptr, 0};
  Resync<false>(at, begin + 2, end);
  const std::uint8_t* q = at.in;
  std::ptrdiff_t count = at.count;
  const DecodeTable k;
  while (end - q >= kBlockReach) {
    __m256i v = Load(q);
    __m256i next = Load(q + 1);
    __m256i back1 = Load(q - 1);
#if defined(__i386__)
    // With 8 vector registers the compiler would rather read these again,
    // each time as an unaligned load that may cross a cache line, than hold
    // them or spill them to the (aligned) stack: the empty asm hides where
    // they came from, so that each is read once.
    asm("" : "+x"(v), "+x"(next), "+x"(back1));
#endif
    const BlockMarks marks = MarkBlock(v, next, back1, Load(q - 2), k[kLastLane], k);
    if (_mm256_movemask_epi8(marks.hard) != 0) {
      // An "=" that is another escape's digit, or blanks before a line break
      // or that may be: one token at a time past the block.
      at = {q + DigitsAhead(q, end), nullptr, count};
      Resync<false>(at, q + kBlock, end);
      q = at.in;
      count = at.count;
      continue;
    }
    count += __builtin_popcount(~static_cast<std::uint32_t>(_mm256_movemask_epi8(marks.dropped)));
    q += kBlock;
  }
  return {q + DigitsAhead(q, end), nullptr, count};
}

// The fill pass's marks for a block of the fixed step (see FillBlocks): its
// "=", the bytes it drops, and the lanes it cannot decide alone, as a mask.
// Unlike MarkBlock's, the hard lanes may take in more than they must (any
// blank before a line break, digit or not): the scalar step decides those
// exactly, and the block saves the steps that would tell them apart. For
// the same reason lane 31, the next block's, counts too where it would be
// hard (which costs a scalar step there at most and saved 1% of a block in
// the 32-bit build). Blanks whose fate the next block settles (lanes 30 and
// 31 both blanks) are found on the blanks' mask, which saves a table read
// and three vector steps.
struct FillMarks {
  __m256i is_eq;
  __m256i dropped;
  std::uint32_t hard;
};

template <class Table>
__attribute__((target("avx2"))) inline FillMarks MarkFillBlock(__m256i v, __m256i next,
                                                               __m256i back1, __m256i back2,
                                                               const Table& k) {
  const auto [is_eq, digit, break_next, dropped] = MarkTokens(v, next, back1, back2, k);
  const __m256i blanks = OneOf(v, k[kBlankBytes]);
  const auto blank_lanes = static_cast<std::uint32_t>(_mm256_movemask_epi8(blanks));
  const auto hard = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_and_si256(is_eq, digit), _mm256_and_si256(blanks, break_next))));
  return {is_eq, dropped, hard | (blank_lanes & blank_lanes >> 1 & 1u << 30)};
}

// A fill block's bytes: the block, the same one on and one and two back.
struct BlockBytes {
  __m256i v;
  __m256i next;
  __m256i back1;
  __m256i back2;
  __attribute__((target("avx2"))) void Read(const std::uint8_t* p) {
    v = Load(p);
    next = Load(p + 1);
    back1 = Load(p - 1);
    back2 = Load(p - 2);
#if defined(__i386__)
    // Each read once (see DecodeBlocks).
    asm("" : "+x"(v), "+x"(next), "+x"(back1));
#endif
  }
};

// The fill pass's blocks, with MarkFillBlock's marks. They step by 31: the
// digits of the escapes of 31 bytes all lie within the 32 bytes from the
// block's second byte on, so one vector decode of those gives both digits
// of every escape, the second digit being the first one place on. A block's
// vector's last lane belongs to the next block.
__attribute__((target("avx2,popcnt"))) DecodeAt FillBlocks(const std::uint8_t* begin,
                                                           const std::uint8_t* end,
                                                           std::uint8_t* out,
                                                           const std::uint8_t* out_end) {
  constexpr std::ptrdiff_t kStep = kBlock - 1;
  DecodeAt at{begin, out, 0};
  Resync<true>(at, begin + 2, end);
  const std::uint8_t* q = at.in;
  out = at.out;
  const HeldDecodeTable k{DecodeTable{}};
  // Each block's bytes are read before the block before stores its output:
  // read after those stores, the reads two bytes back and on wait on them
  // whenever the output lies a few bytes after the input modulo 4096 (a
  // block without drops then took twice as long), and the compiler may not
  // move a read above a store that may reach it. The reads are taken from
  // `last` at the most, so that they stay within the data where the loop
  // ends.
  const std::uint8_t* const last = end - kBlockReach;
  if (out_end - out < kBlock) return {q, out, 0};
  // The last place a block's stores fit (a compare a block, where the room
  // left took three steps).
  const std::uint8_t* const out_last = out_end - kBlock;
  BlockBytes bytes_at;
  bytes_at.Read(std::min(q, last));
  while (q <= last && out <= out_last) {
    const auto [v, next, back1, back2] = bytes_at;
    const auto [is_eq, dropped, hard] = MarkFillBlock(v, next, back1, back2, k);
    if (hard != 0) {
      // One token at a time past the block.
      at = {q + DigitsAhead(q, end), out, 0};
      Resync<true>(at, q + kStep, end);
      q = at.in;
      out = at.out;
      bytes_at.Read(std::min(q, last));
      continue;
    }
    const auto keep = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(dropped)) & 0x7FFFFFFFu;
    const __m256i digits = HexValues(next, k);
    const __m256i bytes = _mm256_or_si256(_mm256_slli_epi16(digits, 4), OnePlaceOn(digits));
    const __m256i kept = _mm256_blendv_epi8(v, bytes, is_eq);
    q += kStep;
    bytes_at.Read(std::min(q, last));
    out = StoreKept(kept, keep, out);
  }
  return {q + DigitsAhead(q, end), out, 0};
}

// ---------------------------------------------------------------------------
// Encoder. The fill pass takes blocks of text (at most one CR LF) by a store
// of the block and, for each of its first two escapes, a store of its three
// characters and one of the bytes after it; a block with a third escape is
// taken up to it, and one that holds a cut point (found without a branch
// from the line's width and where its escapes lie) up to its soft line
// break, the next block starting there. Other blocks take the SSSE3
// encoder's steps (quoted_printable_ssse3.cpp), 32 bytes at a time, both
// halves spread into their output form at once. The size pass counts
// escapes and CR LF by popcount and the soft line breaks line by line (see
// its section below).

using qp_encode::BelowNoBranch;
using qp_encode::CutPoint;
using qp_encode::Decide;
using qp_encode::EncodeAt;
using qp_encode::FirstCut;
using qp_encode::kEscapeNewLineAt;
using qp_encode::kEscapeWords;
using qp_encode::kLastBeforeBreak;
using qp_encode::kNoCutUpTo;
using qp_encode::kSoftBreakWord;
using qp_encode::kSpread;
using qp_encode::kTextReach;
using qp_encode::Store4;
using qp_encode::TextMarks;

// The most a block writes: 32 escapes and a decision, with the stores of
// whole vectors past it.
constexpr std::ptrdiff_t kEncodeRoom = 128;

// Marks of the first n of 32 bytes (n at most 32).
inline std::uint32_t Below(unsigned n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// The indices that spread group `k` (bytes 4k to 4k + 3) of each 16-byte
// half, the low half's in the low lane and the high half's in the high one.
__attribute__((target("avx2"))) inline __m256i SpreadIndices(std::uint32_t escapes, unsigned k) {
  const auto* low = reinterpret_cast<const __m128i*>(kSpread.indices[escapes >> 4 * k & 15].data());
  const auto* high =
      reinterpret_cast<const __m128i*>(kSpread.indices[escapes >> (16 + 4 * k) & 15].data());
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(low)),
                                 _mm_loadu_si128(high), 1);
}

// Writes the encoding of the 32 bytes of `v` from `out` on, `escapes`
// marking those to escape: the SSSE3 pass's spread of groups of 4 (see
// quoted_printable_encode_steps.h), done for both halves at once since every
// step of it stays within a 16-byte lane. Text has few escapes: a block
// without any is stored as it is (spreading every block cost as much as the
// branch's misses).
__attribute__((target("avx2,popcnt"))) inline void StoreBlock32(__m256i v, __m256i is_escape,
                                                                std::uint32_t escapes,
                                                                std::uint8_t* out) {
  if (escapes == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    return;
  }
  const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                          'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                          '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  const __m256i high =
      _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles));
  const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, low_nibbles));
  const __m256i bytes = _mm256_blendv_epi8(v, _mm256_set1_epi8('='), is_escape);
  const __m256i bytes_high_0 = _mm256_unpacklo_epi32(bytes, high);  // b0-3 h0-3 b4-7 h4-7
  const __m256i bytes_high_2 = _mm256_unpackhi_epi32(bytes, high);  // b8-11 h8-11 b12-15 h12-15
  const __m256i group0 =
      _mm256_shuffle_epi8(_mm256_unpacklo_epi64(bytes_high_0, low), SpreadIndices(escapes, 0));
  const __m256i group1 = _mm256_shuffle_epi8(
      _mm256_unpackhi_epi64(bytes_high_0, _mm256_slli_si256(low, 4)), SpreadIndices(escapes, 1));
  const __m256i group2 = _mm256_shuffle_epi8(
      _mm256_unpacklo_epi64(bytes_high_2, _mm256_srli_si256(low, 8)), SpreadIndices(escapes, 2));
  const __m256i group3 = _mm256_shuffle_epi8(
      _mm256_unpackhi_epi64(bytes_high_2, _mm256_srli_si256(low, 4)), SpreadIndices(escapes, 3));
  // Where each group starts: 4 characters a byte before it, 2 more an escape.
  const auto at = [escapes](unsigned bytes_before) {
    return bytes_before +
           2 * static_cast<unsigned>(__builtin_popcount(escapes & Below(bytes_before)));
  };
  const auto store = [out](unsigned offset, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + offset), x);
  };
  // In order: each store's tail is overwritten by the next.
  store(0, _mm256_castsi256_si128(group0));
  store(at(4), _mm256_castsi256_si128(group1));
  store(at(8), _mm256_castsi256_si128(group2));
  store(at(12), _mm256_castsi256_si128(group3));
  store(at(16), _mm256_extracti128_si256(group0, 1));
  store(at(20), _mm256_extracti128_si256(group1, 1));
  store(at(24), _mm256_extracti128_si256(group2, 1));
  store(at(28), _mm256_extracti128_si256(group3, 1));
}

}  // namespace

#if defined(__i386__)
// The 32-bit build's copy of the constants for the encoder. It is not const
// and has external linkage, so GCC cannot fold it: each use reads it from
// memory at its absolute address, which takes no register, and the
// compiler barrier at the top of each loop keeps GCC from reading it once
// and keeping the vectors on the stack (8 vector registers hold too few).
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
alignas(32) std::array<Vector32, kConstantCount> qp_avx2_encode_constants = kConstantTable;
#endif

namespace {

// The encoder's constants. The 64-bit build keeps them in registers.
class EncodeTable {
 public:
  __attribute__((target("avx2"))) __m256i operator[](Constant k) const {
#if defined(__i386__)
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(qp_avx2_encode_constants[k].data()));
#else
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kConstantTable[k].data()));
#endif
  }
};

inline void ReadConstantsAgain() {
#if defined(__i386__)
  asm("" ::: "memory");
#endif
}

// The masks of a block that the encoder's steps start from.
struct EncodeMasks {
  __m256i is_escape;
  __m256i itself;      // bytes that stand for themselves
  __m256i line_break;  // the CR of each CR LF
};

// Classifies the 32 bytes of `v`, `next` being the same bytes one on.
__attribute__((target("avx2"))) inline EncodeMasks Classify(__m256i v, __m256i next,
                                                            const EncodeTable& k) {
  const __m256i next_breaks = OneOf(next, k[kLineEnds]);
  // 0x21 to 0x7E but "." and "=" (signed compare: 0x80 and up are below).
  const __m256i literal = _mm256_andnot_si256(
      _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(v, k[kDot]), _mm256_cmpeq_epi8(v, k[kEquals])),
          _mm256_cmpeq_epi8(v, k[kDelete])),
      _mm256_cmpgt_epi8(v, k[kSpace]));
  // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before text.
  const __m256i itself =
      _mm256_or_si256(literal, _mm256_andnot_si256(next_breaks, OneOf(v, k[kBlankBytes])));
  // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
  const __m256i line_break = _mm256_and_si256(_mm256_cmpeq_epi8(v, k[kCarriageReturn]),
                                              _mm256_cmpeq_epi8(next, k[kLineFeed]));
  // Every other byte is escaped; the CR and LF of a CR LF stand as they are.
  const __m256i after_break =  // line_break one byte on
      _mm256_alignr_epi8(line_break, _mm256_permute2x128_si256(line_break, line_break, 0x08), 15);
  const __m256i is_escape = _mm256_andnot_si256(
      _mm256_or_si256(itself, _mm256_or_si256(line_break, after_break)), _mm256_set1_epi8(-1));
  return {is_escape, itself, line_break};
}

// Each byte's place in the block's output, as if the block had no line
// break: the characters of the bytes before it (1, or 3 for an escape),
// summed in each half and then across.
__attribute__((target("avx2"))) inline __m256i BlockPlaces(__m256i is_escape) {
  const __m256i widths =
      _mm256_sub_epi8(_mm256_set1_epi8(1), _mm256_add_epi8(is_escape, is_escape));
  __m256i sum = _mm256_add_epi8(widths, _mm256_slli_si256(widths, 1));
  sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 2));
  sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 4));
  sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 8));
  const __m256i half_total = _mm256_shuffle_epi8(sum, _mm256_set1_epi8(15));
  sum = _mm256_add_epi8(sum, _mm256_permute2x128_si256(half_total, half_total, 0x08));
  return _mm256_sub_epi8(sum, widths);
}

// The escapes and the CR of each CR LF among the 32 bytes of `v`, `next`
// being the same bytes one on: Classify's classes in fewer steps, for the
// blocks of text, which need only the two masks.
__attribute__((target("avx2"))) inline TextMarks MarkText(const std::uint8_t* p,
                                                          const EncodeTable& k) {
  __m256i v = Load(p);
  __m256i next = Load(p + 1);
#if defined(__i386__)
  // With its constants read from memory, the compiler would rather read
  // `next` again for each of its three uses, an unaligned load that crosses a
  // cache line every other block: the empty asm makes it read each once.
  asm("" : "+x"(v), "+x"(next));
#endif
  // 0x21 to 0x7E but "." and "=" (signed compare: 0x80 and up are below).
  const __m256i literal =
      _mm256_andnot_si256(OneOf(v, k[kDotEqualsDelete]), _mm256_cmpgt_epi8(v, k[kSpace]));
  // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before text.
  const __m256i blank = _mm256_andnot_si256(OneOf(next, k[kLineEnds]), OneOf(v, k[kBlankBytes]));
  // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
  const __m256i line_break = _mm256_and_si256(_mm256_cmpeq_epi8(v, k[kCarriageReturn]),
                                              _mm256_cmpeq_epi8(next, k[kLineFeed]));
  const auto breaks = static_cast<std::uint32_t>(_mm256_movemask_epi8(line_break));
  const auto itself =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(literal, blank)));
  // Every other byte is escaped; the CR and LF of a CR LF stand as they are
  // (a block of text never starts at the LF of a CR LF).
  return {~(itself | breaks | breaks << 1), breaks};
}

// Writes a block of text with its escapes at lanes e1 < e2 (32, past the
// block, for none): a store of its bytes, then for each escape in turn a
// store of its three characters and one of the bytes after it, over the
// first.
__attribute__((target("avx2"), always_inline)) inline void WriteText(const std::uint8_t* q,
                                                                     std::uint8_t* out,
                                                                     std::uint32_t e1,
                                                                     std::uint32_t e2) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Load(q));
  Store4(out + e1, kEscapeWords[q[e1]]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e1 + 3), Load(q + e1 + 1));
  Store4(out + e2 + 2, kEscapeWords[q[e2]]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e2 + 5), Load(q + e2 + 1));
}

// The AVX2 pass's steps for the blocks of text (see TextBlocks in
// quoted_printable_encode_steps.h).
struct TextSteps {
  EncodeTable k;
  __attribute__((target("bmi"))) static std::uint32_t Lane(std::uint32_t m) {
    return _tzcnt_u32(m);
  }
  __attribute__((target("avx2"))) static void Write(const std::uint8_t* q, std::uint8_t* out,
                                                    std::uint32_t e1, std::uint32_t e2) {
    WriteText(q, out, e1, e2);
  }
  __attribute__((target("avx2"))) TextMarks Mark(const std::uint8_t* p) const {
    return MarkText(p, k);
  }
  static void Top() { ReadConstantsAgain(); }
};

template <bool kFill>
__attribute__((target("avx2,popcnt,bmi"))) void TextBlocks(EncodeAt& state,
                                                           const std::uint8_t* end) {
  qp_encode::TextBlocks<kFill>(TextSteps{}, state, end);
}

// A block with one CR LF whose LF lies within it is written whole like a
// block without any: the line restarts after the LF, and the places of the
// bytes after it count from 0, so that a CR LF alone never stops a block.
// A quick test on the counts passes the blocks whose lines stay within
// kNoCutUpTo characters; the others find each byte's place and the first
// decision among them. Only a cut point (an escape at 68 or more, the
// character at 74), or a block with two CR LF or with one whose LF lies in
// the next block (which then stop at their CR), makes a block stop short.
//
// Takes at least one block, and returns whether it stopped at a block that
// looks like text (TextBlocks takes it, or gives it back at once), rather
// than close to the end.
template <bool kFill>
__attribute__((target("avx2,popcnt"), noinline)) bool OtherBlocks(EncodeAt& state,
                                                                  const std::uint8_t* end,
                                                                  const std::uint8_t* out_end) {
  // A copy that the stores to the output cannot alias.
  EncodeAt at = state;
  const EncodeTable k;
  const __m256i byte_index =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  bool first_block = true;
  // A block reads the byte after it, and its last decision may need more data.
  while (end - at.in > kBlock && (!kFill || out_end - at.out >= kEncodeRoom)) {
    const std::uint8_t* const q = at.in;
    const __m256i v = Load(q);
    const EncodeMasks m = Classify(v, Load(q + 1), k);
    const __m256i is_escape = m.is_escape;
    const __m256i itself = m.itself;
    const __m256i line_break = m.line_break;
    const auto breaks = static_cast<std::uint32_t>(_mm256_movemask_epi8(line_break));
    const auto escapes = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_escape));
    const auto width =
        static_cast<std::int32_t>(kBlock + 2 * std::ptrdiff_t{__builtin_popcount(escapes)});
    // The one CR LF of the block, if it has one and its LF lies within the
    // block: the line restarts after it, `to_break` characters on. Worked
    // out without a branch: about half the blocks of text hold a CR LF.
    const std::uint32_t before_break = (breaks - 1) & ~breaks;  // all 32 bytes without one
    const bool one_break = (breaks & (breaks - 1)) == 0 && breaks - 1 < (1u << 30);
    const std::uint32_t one_mask = 0u - static_cast<std::uint32_t>(one_break);
    const std::uint32_t stops = breaks & ~one_mask;
    // A block of text: at most two escapes, and no CR LF but one whose LF
    // lies within it.
    if (width <= kBlock + 4 && stops == 0 && !first_block && end - q > kTextReach) {
      state = at;
      return true;
    }
    first_block = false;
    const auto first_break = static_cast<unsigned>(__builtin_popcount(before_break));
    const unsigned restart = 64 ^ ((64 ^ (first_break + 2)) & one_mask);
    const auto to_break =
        static_cast<std::int32_t>(first_break + 2 * __builtin_popcount(escapes & before_break));
    const std::int32_t line_after = one_break ? width - to_break - 2 : at.line + width;
    // Most blocks end no line past kNoCutUpTo characters, and hold no cut
    // point: a quick test on the counts alone, and no places to find.
    std::uint32_t decisions = stops;
    if (stops != 0 || at.line + to_break > kNoCutUpTo || line_after > kNoCutUpTo) {
      // Each byte's place on its line, from the line position at the block's
      // start, or from the restart on.
      const __m256i line_start = _mm256_blendv_epi8(
          _mm256_set1_epi8(static_cast<char>(at.line)),
          _mm256_set1_epi8(static_cast<char>(-to_break - 2)),
          _mm256_cmpgt_epi8(byte_index, _mm256_set1_epi8(static_cast<char>(restart - 1))));
      const __m256i place = _mm256_add_epi8(BlockPlaces(is_escape), line_start);
      // RFC 2045 6.7 rule 5, with this codec's cut points. Past the first
      // decision the places are wrong, but only the first counts.
      const __m256i cuts = _mm256_or_si256(
          _mm256_and_si256(is_escape,
                           _mm256_cmpgt_epi8(place, _mm256_set1_epi8(kEscapeNewLineAt - 1))),
          _mm256_and_si256(itself, Is(place, kLastBeforeBreak)));
      decisions |= static_cast<std::uint32_t>(_mm256_movemask_epi8(cuts));
    }
    if (decisions == 0) {
      if constexpr (kFill) {
        StoreBlock32(v, is_escape, escapes, at.out);
        at.out += width;
      } else {
        at.count += width;
      }
      at.line = line_after;
      at.in = q + kBlock;
      continue;
    }
    const auto first = static_cast<unsigned>(__builtin_ctz(decisions));
    const auto written =
        static_cast<std::int32_t>(first + 2 * __builtin_popcount(escapes & Below(first)));
    if constexpr (kFill) {
      StoreBlock32(v, is_escape, escapes, at.out);
      at.out += written;
    } else {
      at.count += written;
    }
    at.in = q + first;
    Decide<kFill>(at, (escapes >> first & 1) != 0);
  }
  state = at;
  return false;
}

template <bool kFill>
__attribute__((target("avx2,popcnt,bmi"))) EncodeAt EncodeBlocks(const std::uint8_t* p,
                                                                 const std::uint8_t* end,
                                                                 std::uint8_t* out,
                                                                 const std::uint8_t* out_end,
                                                                 std::int32_t line) {
  EncodeAt at{p, out, 0, line};
  do {
    TextBlocks<kFill>(at, end);
  } while (OtherBlocks<kFill>(at, end, out_end));
  return at;
}

// ---- The size pass ----
//
// Blocks of 32 bytes counted by the steps of quoted_printable_encode_steps.h
// (see its size pass's counts), from the masks of one vector a block.

using qp_encode::Carried;
#if TC_QP_ENCODE_COUNT_IN_ASM
using qp_encode::BlockCounts;
using qp_encode::kCutSpanWords;
#endif
using qp_encode::CarriedWord;
using qp_encode::Cut;
using qp_encode::EndRound;
using qp_encode::kCountedAtOnce;
using qp_encode::kExactStretch;
using qp_encode::kOneCutWidest;
using qp_encode::LineStart;
using qp_encode::LoopCounts;
using qp_encode::NearEscapes;
using qp_encode::SizeMasks;
using qp_encode::SizeState;
using qp_encode::SizeTotal;

// The size pass's constants: in the 32-bit build at their absolute
// addresses, which takes no register; in the 64-bit build through a pointer
// the compiler cannot see through, so that it keeps them in registers as
// they are (it would turn the compare with 0x21 into two steps).
#if defined(__i386__)
using SizeTable = EncodeTable;
#else
using SizeTable = DecodeTable;
#endif

// The escapes and the CR of each CR LF of the 32 bytes `v`, `next` being
// the same bytes one on; `breaks_before` holds the CR LF marks of the block
// before (for an LF in lane 0) and takes this block's. Fewer steps than
// Classify: the count needs no mask of the bytes that stand for themselves.
__attribute__((target("avx2"))) inline SizeMasks CountMasks(__m256i v, __m256i next,
                                                            __m256i& breaks_before,
                                                            const SizeTable& k) {
  // 0x00 to 0x20 and 0x80 to 0xFF (a signed compare), and TAB, SPACE, ".",
  // "=" and 0x7F: every byte that is not a literal.
  const __m256i low = _mm256_cmpgt_epi8(k[kExclamation], v);
  const __m256i marked = OneOf(v, k[kNonLiterals]);
  // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before text.
  const __m256i blank_itself =
      _mm256_andnot_si256(OneOf(next, k[kLineEnds]), _mm256_and_si256(low, marked));
  // RFC 2045 6.7 rule 4: the CR and LF of a CR LF stand as they are.
  const __m256i line_break = _mm256_and_si256(_mm256_cmpeq_epi8(v, k[kCarriageReturn]),
                                              _mm256_cmpeq_epi8(next, k[kLineFeed]));
  const __m256i after_break = _mm256_alignr_epi8(
      line_break, _mm256_permute2x128_si256(line_break, breaks_before, 0x03), 15);
  breaks_before = line_break;
  const __m256i is_escape =
      _mm256_andnot_si256(_mm256_or_si256(blank_itself, _mm256_or_si256(line_break, after_break)),
                          _mm256_or_si256(low, marked));
  return {static_cast<std::uint32_t>(_mm256_movemask_epi8(is_escape)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(line_break))};
}

// Where the open line starts, at `q`: after the last CR LF whose CR lies
// before `q`, or at `floor` (where a stretch counted exactly ended, or where
// the data begins), which holds `floor_line` characters of it. The loop
// does not follow it, which would cost two moves a block: it is looked for
// only when a line is counted exactly, and at the end (32 bytes a step
// back: the open line is up to 140 characters long there, and a call on a
// KiB of text would spend as long on it a byte at a time as on the rest).
__attribute__((target("avx2"))) inline LineStart OpenLine(const std::uint8_t* q,
                                                          const std::uint8_t* floor,
                                                          std::int32_t floor_line) {
  // The CR looked for lies at `floor` or later and before `q`; its LF at q at
  // the most, which lies within the data.
  std::ptrdiff_t left = q - floor;
  for (; left >= kBlock; left -= kBlock) {
    const std::uint8_t* const p = floor + left - kBlock;
    const auto breaks = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(Is(Load(p), '\r'), Is(Load(p + 1), '\n'))));
    if (breaks != 0) return {p + 33 - __builtin_clz(breaks), 0};
  }
  for (; left > 0; --left) {
    const std::uint8_t* const p = floor + left - 1;
    if (p[0] == '\r' && p[1] == '\n') return {p + 2, 0};
  }
  return {floor, floor_line};
}

// The steps of this pass that SlowBlockSteps takes.
struct SizePass {
  static constexpr std::ptrdiff_t kBlock = codec::kBlock;
  static LineStart OpenLine(const std::uint8_t* q, const std::uint8_t* floor,
                            std::int32_t floor_line) {
    return codec::OpenLine(q, floor, floor_line);
  }
  static EncodeAt Count(const std::uint8_t* from, const std::uint8_t* to, std::int32_t line) {
    return EncodeBlocks<false>(from, to, nullptr, nullptr, line);
  }
};

__attribute__((target("avx2,popcnt"), noinline)) bool SlowBlock(SizeState& s, SizeMasks m,
                                                                const std::uint8_t* end) {
  return qp_encode::SlowBlockSteps<SizePass>(s, m, end);
}

#if TC_QP_ENCODE_COUNT_IN_ASM

// The 32-bit build's loop over the blocks of a round: CountMasks and the
// steps of LoopCounts, written out in assembly. GCC's own code for them
// keeps three of the counts and the pointer on the stack (this build has 7
// general registers, 6 where a function holds vectors and so realigns its
// frame), and each block then waits on the one before through a store and
// a load. Here the pointer, the counts and the masks stay in registers
// (the escapes of the block before, off the counts' chain, on the stack),
// as do two constants and the marks of the block before in vector
// registers. The function holds no vector of its own, so its frame is not
// realigned and EBP is free. The constants are read at their absolute
// addresses: the DLL's code is not position independent.
//
// From s.in, which lies before `last` (a round has a block at least), to
// `last`, or to a block that SlowBlock takes (two CR LF or more, or a line
// wider than kOneCutWidest), whose masks it then gives back. `after_cr` is
// all ones when the byte before s.in is the CR of a CR LF, else 0.
// (Built without a frame pointer whatever the flags: the asm takes EBP.)
__attribute__((target("avx2,popcnt"), noinline, optimize("omit-frame-pointer"))) SizeMasks
SizeBlocks(SizeState& s, const std::uint8_t* last, std::uint32_t after_cr) {
  BlockCounts c(s);
  const auto& k = qp_avx2_encode_constants;
  asm("vmovd %[after_cr], %%xmm7\n\t"
      "vpbroadcastb %%xmm7, %%ymm7\n\t"  // the CR LF marks of the block before
      "vmovdqa %[exclamation], %%ymm5\n\t"
      "vmovdqa %[non_literals], %%ymm6\n"
      "1:\n\t"
      // CountMasks: ymm0 the bytes, ymm1 the same one on.
      "vmovdqu (%[q]), %%ymm0\n\t"
      "vmovdqu 1(%[q]), %%ymm1\n\t"
      "vpcmpgtb %%ymm0, %%ymm5, %%ymm2\n\t"  // low: 0x00 to 0x20, 0x80 to 0xFF
      "vpshufb %%ymm0, %%ymm6, %%ymm3\n\t"
      "vpcmpeqb %%ymm0, %%ymm3, %%ymm3\n\t"  // marked
      "vmovdqa %[line_ends], %%ymm4\n\t"
      "vpshufb %%ymm1, %%ymm4, %%ymm4\n\t"
      "vpcmpeqb %%ymm1, %%ymm4, %%ymm4\n\t"  // a CR or LF next
      "vpcmpeqb %[carriage_return], %%ymm0, %%ymm0\n\t"
      "vpcmpeqb %[line_feed], %%ymm1, %%ymm1\n\t"
      "vpand %%ymm1, %%ymm0, %%ymm0\n\t"  // line_break
      "vperm2i128 $3, %%ymm7, %%ymm0, %%ymm1\n\t"
      "vpalignr $15, %%ymm1, %%ymm0, %%ymm1\n\t"  // after_break
      "vmovdqa %%ymm0, %%ymm7\n\t"
      "vpmovmskb %%ymm0, %[breaks]\n\t"
      "vpand %%ymm2, %%ymm3, %%ymm0\n\t"   // TAB and SPACE
      "vpor %%ymm2, %%ymm3, %%ymm2\n\t"    // every byte that is not a literal
      "vpandn %%ymm0, %%ymm4, %%ymm4\n\t"  // blank_itself
      "vpor %%ymm7, %%ymm1, %%ymm1\n\t"
      "vpor %%ymm1, %%ymm4, %%ymm4\n\t"
      "vpandn %%ymm2, %%ymm4, %%ymm4\n\t"  // is_escape
      "vpmovmskb %%ymm4, %[escapes]\n\t" TC_QP_ENCODE_COUNT_BLOCK "vzeroupper"
      : TC_QP_ENCODE_COUNT_OUTPUTS(c)
      : TC_QP_ENCODE_COUNT_INPUTS(last), TC_QP_ENCODE_MASK_INPUTS(after_cr, k)
      : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  return c.Store(s);
}
#endif

__attribute__((target("avx2,popcnt"))) std::int64_t EncodedSize(const std::uint8_t* begin,
                                                                const std::uint8_t* end) {
  [[maybe_unused]] const SizeTable k;  // (SizeBlocks reads its own)
  SizeState s{begin, 0, 0, -2, 0, Carried(0), begin, 0, kExactStretch};
#if TC_QP_ENCODE_COUNT_IN_ASM
  qp_encode::CountRounds<SizeBlocks, SlowBlock>(s, end);
#else
  __m256i breaks_before = _mm256_setzero_si256();
  while (end - s.in > kBlock) {
    const std::uint8_t* q = s.in;
    // The last block of this round starts before `last`.
    const std::uint8_t* const last = (end - q > kCountedAtOnce ? q + kCountedAtOnce : end) - kBlock;
    LoopCounts counts(s);
    CarriedWord carried = s.carried;
    SizeMasks m{};
    for (; q < last; q += kBlock) {
      ReadConstantsAgain();
      m = CountMasks(Load(q), Load(q + 1), breaks_before, k);
      const std::uint32_t escapes = m.escapes;
      const std::uint32_t breaks = m.breaks;
      // The lanes before the CR, or all 32 without a CR LF (when the block
      // has two or more, it is taken below).
      const std::uint32_t before_cr = breaks - 1;
      const std::int32_t to_cr =
          __builtin_popcount(before_cr) + 2 * __builtin_popcount(escapes & before_cr);
      // From the CR before to this one, or to the block's end.
      const std::int32_t span = counts.Span(to_cr);
      if ((breaks & before_cr) != 0 || span > kOneCutWidest + 2) break;
      const std::int32_t block =
          static_cast<std::int32_t>(kBlock) + 2 * __builtin_popcount(escapes);
      const auto cr = static_cast<unsigned>(__builtin_popcount(before_cr));
      counts.Take(block, to_cr, breaks, Cut(NearEscapes(escapes, carried), cr, span, breaks));
      carried = Carried(escapes);
    }
    s.in = q;
    counts.Store(s);
    s.carried = carried;
    if (q < last) {
      // Only lane 31 of the marks counts: whether the block before ends in
      // the CR of a CR LF (after a stretch, no block ends there). Set from
      // the bytes, not kept across the call, so that no vector lives on
      // the stack and the 32-bit build needs no realigned frame.
      const bool stretched = SlowBlock(s, m, end);
      breaks_before = _mm256_set1_epi8(
          static_cast<char>(!stretched && s.in[-1] == '\r' && s.in[0] == '\n' ? -1 : 0));
    }
    EndRound(s);
  }
#endif
  const LineStart line = OpenLine(s.in, s.floor, s.floor_line);
  return SizeTotal(s, line, qp_encode::ExactSize<SizePass>(line.in, end, line.line));
}

#if defined(__x86_64__) || (defined(__i386__) && defined(__OPTIMIZE__))
#define TC_QP_DECODE_SIZE_BY_TOKENS 1
#else
#define TC_QP_DECODE_SIZE_BY_TOKENS 0
#endif

#if TC_QP_DECODE_SIZE_BY_TOKENS
// ---------------------------------------------------------------------------
// The decoder's size pass (in the 32-bit build too where the compiler
// optimizes: its asm takes six general registers). Every "=" that is no
// other escape's digit starts a token that drops two bytes from the count,
// three for "=" CR LF: a chunk of 64 bytes (a block of 32 in the 32-bit
// build) counts its bytes less those drops of the "=" it holds, whatever
// chunk their digits fall in (the chunk that holds the digits counts them
// as its own bytes, so the sum comes out right; only where the loop stops
// are the digits past it added back). A chunk holds
// nothing else the count needs but for two rare cases, which send it to the
// scalar step: an "=" one or two bytes after another that is not before a
// CR or LF (whose soft line break takes no "=": "=" LF "=" in text whose
// lines end in LF alone), found from masks of "=" and the chunk before (see
// SizeChunks), and a TAB or SPACE right before a CR or LF. A run of blanks
// that a chunk's end cuts is counted as kept; where the run turns out to
// end the line (the chunk after it is sent to the scalar step then) or the
// data, the blanks of it before the cut are taken back (LeaveChunks).

// The data from `q` on goes to the scalar step, the chunks having counted
// `count` up to `q` (with the blanks before it kept); `floor` is where the
// chunks began, with no "=" in the two bytes before it. Returns where the
// scalar step starts and the count up to there: the start of the run of
// blanks before `q`, if the chunks kept some of them, else `q` past the
// digits of an "=" before it, which the chunks did not count.
inline DecodeAt LeaveChunks(const std::uint8_t* q, const std::uint8_t* floor, std::ptrdiff_t count,
                            const std::uint8_t* end) {
  const std::uint8_t* run = q;
  while (run > floor && qp_decode::IsBlank(run[-1])) --run;
  if (run != q) {
    // The run's first blanks may be an escape's digits, which the chunks
    // dropped.
    const std::uint8_t* const kept = run + DigitsAhead(run, end);
    if (kept < q) return {kept, nullptr, count - (q - kept)};
  }
  const std::ptrdiff_t digits = DigitsAhead(q, end);
  return {q + digits, nullptr, count + digits};
}

// The chunk at `q` that SizeChunks cannot count, by the scalar step, up to
// `to` or the first place past it where the chunks can start again.
__attribute__((noinline)) DecodeAt CountHardChunk(const std::uint8_t* q, const std::uint8_t* to,
                                                  const std::uint8_t* floor, std::ptrdiff_t count,
                                                  const std::uint8_t* end) {
  DecodeAt at = LeaveChunks(q, floor, count, end);
  Resync<false>(at, to, end);
  return at;
}

// The drops the counts of a round add up to: two for each "=", one more for
// each "=" CR LF.
__attribute__((target("avx2"))) inline std::int64_t Drops(__m256i eq_count, __m256i soft_count) {
  const __m256i eq_sums = _mm256_sad_epu8(eq_count, _mm256_setzero_si256());
  const __m256i sums = _mm256_add_epi64(_mm256_add_epi64(eq_sums, eq_sums),
                                        _mm256_sad_epu8(soft_count, _mm256_setzero_si256()));
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const __m128i sum = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
#if defined(__x86_64__)
  return _mm_cvtsi128_si64(sum);
#else
  return _mm_cvtsi128_si32(sum);  // a round's drops fit in 32 bits
#endif
}

// Where the rounds of SizeBlocks or SizeChunks stop: where the rule takes
// over (or the last block of SizeChunks), the count up to there, where the
// units began after the scalar step last ran, and the carry of the last
// unit's "=" into the next.
template <class Carry>
struct RoundsAt {
  const std::uint8_t* q;
  const std::uint8_t* floor;
  std::ptrdiff_t count;
  Carry carry;
};

// Counts rounds of units (blocks or chunks of kUnit bytes) from `begin`
// while the data holds a unit and the two bytes after it, a round being at
// most kRound units: Round(closer, units, q, carry, eq_count, soft_count)
// counts them from q by the other loop, or the closer one, and returns
// whether it stopped at a unit it cannot count, q then at that unit. From
// there the same units go again by the closer loop, for a round; a unit that
// loop cannot count goes to the scalar step.
template <std::ptrdiff_t kUnit, std::ptrdiff_t kRound, class Carry,
          bool (*Round)(bool, std::ptrdiff_t, const std::uint8_t*&, Carry&, __m256i&, __m256i&)>
__attribute__((target("avx2,bmi2"))) RoundsAt<Carry> CountRounds(const std::uint8_t* begin,
                                                                 const std::uint8_t* end) {
  DecodeAt at{begin, nullptr, 0};
  Resync<false>(at, begin + 2, end);
  RoundsAt<Carry> r{at.in, at.in, at.count, 0};
  bool closer = false;
  while (end - r.q >= kUnit + 2) {
    const std::uint8_t* const from = r.q;
    // A unit reads the two bytes after it.
    const std::ptrdiff_t units = std::min((end - r.q - 2) / kUnit, kRound);
    __m256i eq_count = _mm256_setzero_si256();
    __m256i soft_count = _mm256_setzero_si256();
    const bool hard = Round(closer, units, r.q, r.carry, eq_count, soft_count);
    r.count += (r.q - from) - static_cast<std::ptrdiff_t>(Drops(eq_count, soft_count));
    if (hard && !closer) {
      // The unit again, and those after it for a round, by the closer test.
      closer = true;
      continue;
    }
    closer = false;
    if (hard) {
      at = CountHardChunk(r.q, r.q + kUnit, r.floor, r.count, end);
      r.q = r.floor = at.in;
      r.count = at.count;
      r.carry = 0;
    }
  }
  return r;
}

#if defined(__i386__)
// The 32-bit build's loops, a block of 32 bytes a step (with 8 vector
// registers, the two counts take two of them, LF a third, and the other
// constants are read from memory): the steps of one block of the 64-bit
// build's loops (see CountRound), the closer one and the other, the product
// with 6 by MUL into EDX:EAX. The constants are read at their absolute
// addresses: the DLL's code is not position independent.
constexpr std::uint32_t kSix = 6;
#define TC_QP_WITH(x) x
#define TC_QP_WITHOUT(x)
// F(...) is in the closer loop only, E(...) in the other.
// The block at q: its bytes in ymm0, those one on in ymm1, its "=" in ymm2
// and its "=" CR LF in ymm3.
#define TC_QP_BLOCK_TOKENS                 \
  "vmovdqu (%[q]), %%ymm0\n\t"             \
  "vmovdqu 1(%[q]), %%ymm1\n\t"            \
  "vpcmpeqb %[equals], %%ymm0, %%ymm2\n\t" \
  "vpcmpeqb %[cr], %%ymm1, %%ymm3\n\t"     \
  "vpand %%ymm2, %%ymm3, %%ymm3\n\t"       \
  "vpcmpeqb 2(%[q]), %[lf], %%ymm4\n\t"    \
  "vpand %%ymm4, %%ymm3, %%ymm3\n\t"
#define TC_QP_SIZE_BLOCKS(F, E) \
  "1:\n\t" TC_QP_BLOCK_TOKENS \
  F("vmovdqa %[blanks], %%ymm4\n\t"                                      \
    "vpshufb %%ymm0, %%ymm4, %%ymm4\n\t"                                 \
    "vpcmpeqb %%ymm0, %%ymm4, %%ymm0\n\t" /* TAB and SPACE */            \
    "vmovdqa %[line_ends], %%ymm4\n\t"                                   \
    "vpshufb %%ymm1, %%ymm4, %%ymm4\n\t"                                 \
    "vpcmpeqb %%ymm1, %%ymm4, %%ymm1\n\t" /* a CR or LF next */          \
    "vpand %%ymm1, %%ymm0, %%ymm0\n\t"                                   \
    "vpandn %%ymm2, %%ymm1, %%ymm1\n\t" /* F */                          \
    "vptest %%ymm0, %%ymm0\n\t"                                          \
    "jnz 3f\n\t"                                                         \
    "vpmovmskb %%ymm1, %%eax\n\t"                                        \
    "vpmovmskb %%ymm2, %[eq]\n\t")                                       \
  E("vpaddusb %%ymm1, %%ymm1, %%ymm1\n\t"                                \
    "vpaddusb %%ymm1, %%ymm0, %%ymm0\n\t"                                \
    "vmovdqa %[blanks], %%ymm4\n\t"                                      \
    "vpshufb %%ymm0, %%ymm4, %%ymm4\n\t"                                 \
    "vpcmpeqb %%ymm0, %%ymm4, %%ymm0\n\t" /* blanks before a break, or \
                                             a few pairs more */         \
    "vptest %%ymm0, %%ymm0\n\t"                                          \
    "jnz 3f\n\t"                                                         \
    "vpmovmskb %%ymm2, %[eq]\n\t"                                        \
    "movl %[eq], %%eax\n\t")                                             \
  "mull %[six]\n\t"                                                      \
  "addl %[carry], %%eax\n\t"                                             \
  "testl %[eq], %%eax\n\t"                                               \
  "jnz 3f\n\t"                                                           \
  "movl %%edx, %[carry]\n\t"                                             \
  "vpsubb %%ymm2, %[eq_count], %[eq_count]\n\t"                          \
  "vpsubb %%ymm3, %[soft_count], %[soft_count]\n\t"                      \
  "addl $32, %[q]\n\t"                                                   \
  "cmpl %[stop], %[q]\n\t"                                               \
  "jbe 1b\n\t"                                                           \
  "xorl %%eax, %%eax\n\t"                                                \
  "jmp 4f\n"                                                             \
  "3:\n\t"                                                               \
  "movl $1, %%eax\n"                                                     \
  "4:"
// The other loop two blocks a step, which saves the loop's own steps and one
// test of the blanks for each pair (8% of the size pass). Registers allow
// the second block's marks only once the first's counts are taken in, so
// where the pair turns out to hold what the loop cannot count, those are
// taken back (label 5, from the first block's bytes again) and the loop
// stops at the first block, or at the second (label 6) where the first's
// "=" pass the pair test. The first block's blanks are in ymm4; the second
// block's "=" in ymm2 and "=" CR LF in ymm3.
#define TC_QP_SIZE_BLOCK_PAIRS                      \
  "1:\n\t" TC_QP_BLOCK_TOKENS                       \
  "vpaddusb %%ymm1, %%ymm1, %%ymm1\n\t"             \
  "vpaddusb %%ymm1, %%ymm0, %%ymm0\n\t"             \
  "vmovdqa %[blanks], %%ymm4\n\t"                   \
  "vpshufb %%ymm0, %%ymm4, %%ymm4\n\t"              \
  "vpcmpeqb %%ymm0, %%ymm4, %%ymm4\n\t"             \
  "vpmovmskb %%ymm2, %[eq]\n\t"                     \
  "vpsubb %%ymm2, %[eq_count], %[eq_count]\n\t"     \
  "vpsubb %%ymm3, %[soft_count], %[soft_count]\n\t" \
  "vmovdqu 32(%[q]), %%ymm0\n\t"                    \
  "vmovdqu 33(%[q]), %%ymm1\n\t"                    \
  "vpcmpeqb %[equals], %%ymm0, %%ymm2\n\t"          \
  "vpcmpeqb %[cr], %%ymm1, %%ymm3\n\t"              \
  "vpand %%ymm2, %%ymm3, %%ymm3\n\t"                \
  "vpaddusb %%ymm1, %%ymm1, %%ymm1\n\t"             \
  "vpaddusb %%ymm1, %%ymm0, %%ymm0\n\t"             \
  "vpcmpeqb 34(%[q]), %[lf], %%ymm1\n\t"            \
  "vpand %%ymm1, %%ymm3, %%ymm3\n\t"                \
  "vmovdqa %[blanks], %%ymm1\n\t"                   \
  "vpshufb %%ymm0, %%ymm1, %%ymm1\n\t"              \
  "vpcmpeqb %%ymm0, %%ymm1, %%ymm1\n\t"             \
  "vpor %%ymm1, %%ymm4, %%ymm4\n\t"                 \
  "vptest %%ymm4, %%ymm4\n\t"                       \
  "jnz 5f\n\t"                                      \
  "movl %[eq], %%eax\n\t"                           \
  "mull %[six]\n\t"                                 \
  "addl %[carry], %%eax\n\t"                        \
  "testl %[eq], %%eax\n\t"                          \
  "jnz 5f\n\t"                                      \
  "movl %%edx, %[carry]\n\t"                        \
  "vpmovmskb %%ymm2, %[eq]\n\t"                     \
  "movl %[eq], %%eax\n\t"                           \
  "mull %[six]\n\t"                                 \
  "addl %[carry], %%eax\n\t"                        \
  "testl %[eq], %%eax\n\t"                          \
  "jnz 6f\n\t"                                      \
  "movl %%edx, %[carry]\n\t"                        \
  "vpsubb %%ymm2, %[eq_count], %[eq_count]\n\t"     \
  "vpsubb %%ymm3, %[soft_count], %[soft_count]\n\t" \
  "addl $64, %[q]\n\t"                              \
  "cmpl %[stop], %[q]\n\t"                          \
  "jbe 1b\n\t"                                      \
  "xorl %%eax, %%eax\n\t"                           \
  "jmp 4f\n"                                        \
  "5:\n\t" TC_QP_BLOCK_TOKENS                       \
  "vpaddb %%ymm2, %[eq_count], %[eq_count]\n\t"     \
  "vpaddb %%ymm3, %[soft_count], %[soft_count]\n\t" \
  "movl $1, %%eax\n\t"                              \
  "jmp 4f\n"                                        \
  "6:\n\t"                                          \
  "addl $32, %[q]\n\t"                              \
  "movl $1, %%eax\n"                                \
  "4:"
// Which of the loops CountBlocks runs.
enum class SizeLoop { kCloser, kOther, kOtherPairs };
template <SizeLoop kLoop>
__attribute__((target("avx2"), always_inline)) inline bool CountBlocks(const std::uint8_t*& q,
                                                                       const std::uint8_t* stop,
                                                                       std::uint32_t& carry,
                                                                       __m256i& eq_count,
                                                                       __m256i& soft_count) {
  std::uint32_t hard;
  std::uint32_t eq;
  const auto& t = kConstantTable;
  // LF is held in a register (the one vector register both loops leave
  // free): the block compares it with the bytes two on, which would take a
  // read of it first (6% of the size pass).
  const __m256i line_feed =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(t[kLineFeed].data()));
  // In the other loops, %[blanks] is the table of sums and %[line_ends] is
  // not read.
#define TC_QP_SIZE_BLOCKS_OPERANDS(blanks_table)                                                \
  : [q] "+r"(q), [carry] "+r"(carry), [eq_count] "+x"(eq_count), [soft_count] "+x"(soft_count), \
    [eq] "=&r"(eq), "=&a"(hard)                                                                 \
  : [stop] "m"(stop), [six] "m"(kSix), [equals] "m"(t[kEquals]), [cr] "m"(t[kCarriageReturn]),  \
    [lf] "x"(line_feed), [blanks] "m"(t[blanks_table]), [line_ends] "m"(t[kLineEnds])        \
  : "cc", "memory", "edx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4"
  if constexpr (kLoop == SizeLoop::kCloser) {
    asm(TC_QP_SIZE_BLOCKS(TC_QP_WITH, TC_QP_WITHOUT) TC_QP_SIZE_BLOCKS_OPERANDS(kBlankBytes));
  } else if constexpr (kLoop == SizeLoop::kOther) {
    asm(TC_QP_SIZE_BLOCKS(TC_QP_WITHOUT, TC_QP_WITH) TC_QP_SIZE_BLOCKS_OPERANDS(kBlankBreakSums));
  } else {
    asm(TC_QP_SIZE_BLOCK_PAIRS TC_QP_SIZE_BLOCKS_OPERANDS(kBlankBreakSums));
  }
#undef TC_QP_SIZE_BLOCKS_OPERANDS
  return hard != 0;
}
#undef TC_QP_SIZE_BLOCK_PAIRS
#undef TC_QP_SIZE_BLOCKS
#undef TC_QP_BLOCK_TOKENS
#undef TC_QP_WITHOUT
#undef TC_QP_WITH

// One round of SizeBlocks: the closer loop, or the other one two blocks a
// step (and one block alone where that is all the round holds).
__attribute__((target("avx2"), always_inline)) inline bool BlockRound(
    bool closer, std::ptrdiff_t blocks, const std::uint8_t*& q, std::uint32_t& carry,
    __m256i& eq_count, __m256i& soft_count) {
  const std::uint8_t* const stop = q + (blocks - 1) * kBlock;
  if (closer) return CountBlocks<SizeLoop::kCloser>(q, stop, carry, eq_count, soft_count);
  if (blocks >= 2) {
    return CountBlocks<SizeLoop::kOtherPairs>(q, q + (blocks / 2 - 1) * 2 * kBlock, carry, eq_count,
                                              soft_count);
  }
  return CountBlocks<SizeLoop::kOther>(q, stop, carry, eq_count, soft_count);
}

__attribute__((target("avx2,bmi2"))) DecodeAt SizeBlocks(const std::uint8_t* begin,
                                                         const std::uint8_t* end) {
  // Blocks a round: each adds at most 1 to a lane's count.
  const RoundsAt<std::uint32_t> r = CountRounds<kBlock, 255, std::uint32_t, BlockRound>(begin, end);
  return LeaveChunks(r.q, r.floor, r.count, end);
}
#endif

#if defined(__x86_64__)

// The round of chunks from q to `stop` of SizeChunks, in asm; returns
// whether it stopped at a chunk it cannot count (q then at that chunk).
// `kCloser` takes the mask F of the "=" before no CR or LF as the first of a
// pair, else the mask E of every "=", which costs less: text whose lines end
// in CR LF has no "=" two bytes after an "=" CR, and a round takes F only
// from where E finds a pair. The other loop also finds the blanks before a
// CR or LF in fewer steps and less closely, by a OneOf of each byte plus
// twice the next (saturated): besides those, it finds only pairs whose
// second byte is below 0x1E, and of those before TAB, LF or CR, only a byte
// below SPACE, "&" before LF, and '"' or "(" before TAB.
#define TC_QP_WITH(x) x
#define TC_QP_WITHOUT(x)
// F(...) is in the closer loop only, E(...) in the other.
#define TC_QP_SIZE_ROUND(F, E) \
  "1:\n\t" /* The first block: ymm2 its "=", ymm3 its "=" CR LF,  \
              ymm4 its blanks before a CR or LF, ymm5 its "="      \
              before no CR or LF. */                               \
  "vmovdqu (%[q]), %%ymm0\n\t"                                     \
  "vmovdqu 1(%[q]), %%ymm1\n\t"                                    \
  "vpcmpeqb %[equals], %%ymm0, %%ymm2\n\t"                         \
  "vpcmpeqb %[cr], %%ymm1, %%ymm3\n\t"                             \
  "vpcmpeqb 2(%[q]), %[lf], %%ymm4\n\t"                            \
  "vpand %%ymm2, %%ymm3, %%ymm3\n\t"                               \
  "vpand %%ymm4, %%ymm3, %%ymm3\n\t"                               \
  F("vpshufb %%ymm0, %[blanks], %%ymm4\n\t"                        \
    "vpcmpeqb %%ymm0, %%ymm4, %%ymm4\n\t"                          \
    "vpshufb %%ymm1, %[line_ends], %%ymm5\n\t"                     \
    "vpcmpeqb %%ymm1, %%ymm5, %%ymm5\n\t"                          \
    "vpand %%ymm5, %%ymm4, %%ymm4\n\t")                            \
  E("vpaddusb %%ymm1, %%ymm1, %%ymm1\n\t"                          \
    "vpaddusb %%ymm1, %%ymm0, %%ymm0\n\t"                          \
    "vpshufb %%ymm0, %[blanks], %%ymm4\n\t"                  \
    "vpcmpeqb %%ymm0, %%ymm4, %%ymm4\n\t")                         \
  F("vpandn %%ymm2, %%ymm5, %%ymm5\n\t"                            \
    "vpmovmskb %%ymm5, %%edx\n\t"                                  \
    "vpmovmskb %%ymm2, %%eax\n\t")                                 \
  E("vpmovmskb %%ymm2, %%edx\n\t")                                 \
  /* The second: ymm6, ymm7, ymm8 (with ymm4) and ymm5. */         \
  "vmovdqu 32(%[q]), %%ymm0\n\t"                                   \
  "vmovdqu 33(%[q]), %%ymm1\n\t"                                   \
  "vpcmpeqb %[equals], %%ymm0, %%ymm6\n\t"                         \
  "vpcmpeqb %[cr], %%ymm1, %%ymm7\n\t"                             \
  "vpcmpeqb 34(%[q]), %[lf], %%ymm8\n\t"                           \
  "vpand %%ymm6, %%ymm7, %%ymm7\n\t"                               \
  "vpand %%ymm8, %%ymm7, %%ymm7\n\t"                               \
  F("vpshufb %%ymm0, %[blanks], %%ymm8\n\t"                        \
    "vpcmpeqb %%ymm0, %%ymm8, %%ymm8\n\t"                          \
    "vpshufb %%ymm1, %[line_ends], %%ymm5\n\t"                     \
    "vpcmpeqb %%ymm1, %%ymm5, %%ymm5\n\t"                          \
    "vpand %%ymm5, %%ymm8, %%ymm8\n\t")                            \
  E("vpaddusb %%ymm1, %%ymm1, %%ymm1\n\t"                          \
    "vpaddusb %%ymm1, %%ymm0, %%ymm0\n\t"                          \
    "vpshufb %%ymm0, %[blanks], %%ymm8\n\t"                  \
    "vpcmpeqb %%ymm0, %%ymm8, %%ymm8\n\t")                         \
  F("vpandn %%ymm6, %%ymm5, %%ymm5\n\t"                            \
    "vpmovmskb %%ymm5, %%r10d\n\t")                                \
  "vpor %%ymm4, %%ymm8, %%ymm8\n\t"                                \
  "vpmovmskb %%ymm6, %%r9d\n\t"                                    \
  /* E in rax and F in rdx, or E in rdx; rdx * 6 in r10:r9. */     \
  "shlq $32, %%r9\n\t"                                             \
  F("orq %%r9, %%rax\n\t"                                          \
    "shlq $32, %%r10\n\t"                                          \
    "orq %%r10, %%rdx\n\t")                                        \
  E("orq %%r9, %%rdx\n\t")                                         \
  "mulxq %[six], %%r9, %%r10\n\t"                                  \
  "addq %[carry], %%r9\n\t"                                        \
  F("testq %%rax, %%r9\n\t")                                       \
  E("testq %%rdx, %%r9\n\t")                                       \
  "jnz 3f\n\t"                                                     \
  "vptest %%ymm8, %%ymm8\n\t"                                      \
  "jnz 3f\n\t"                                                     \
  "movq %%r10, %[carry]\n\t"                                       \
  "vpsubb %%ymm2, %[eq_count], %[eq_count]\n\t"                    \
  "vpsubb %%ymm6, %[eq_count], %[eq_count]\n\t"                    \
  "vpsubb %%ymm3, %[soft_count], %[soft_count]\n\t"                \
  "vpsubb %%ymm7, %[soft_count], %[soft_count]\n\t"                \
  "addq $64, %[q]\n\t"                                             \
  "cmpq %[stop], %[q]\n\t"                                         \
  "jbe 1b\n\t"                                                     \
  "xorl %[hard], %[hard]\n\t"                                      \
  "jmp 4f\n"                                                       \
  "3:\n\t"                                                         \
  "movl $1, %[hard]\n"                                             \
  "4:"
template <bool kCloser>
__attribute__((target("avx2,bmi2"), always_inline)) inline bool CountRound(
    const std::uint8_t*& q, const std::uint8_t* stop, std::uint64_t& carry, __m256i& eq_count,
    __m256i& soft_count, const DecodeTable& k) {
  std::uint32_t hard;
  // The blank test's tables: in the other loop, %[blanks] is the table of
  // sums and %[line_ends] is not read.
#define TC_QP_SIZE_ROUND_OPERANDS(blanks_table, line_ends_table)                                \
  : [q] "+r"(q), [carry] "+r"(carry), [eq_count] "+x"(eq_count), [soft_count] "+x"(soft_count), \
    [hard] "=&r"(hard)                                                                            \
  : [stop] "r"(stop), [six] "r"(std::uint64_t{6}), [equals] "x"(k[kEquals]),                      \
    [cr] "x"(k[kCarriageReturn]), [lf] "x"(k[kLineFeed]), [blanks] "x"(blanks_table),             \
    [line_ends] "x"(line_ends_table)                                                              \
  : "cc", "memory", "rax", "rdx", "r9", "r10", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",     \
    "xmm6", "xmm7", "xmm8"
  if constexpr (kCloser) {
    asm(TC_QP_SIZE_ROUND(TC_QP_WITH, TC_QP_WITHOUT)
            TC_QP_SIZE_ROUND_OPERANDS(k[kBlankBytes], k[kLineEnds]));
  } else {
    asm(TC_QP_SIZE_ROUND(TC_QP_WITHOUT, TC_QP_WITH)
            TC_QP_SIZE_ROUND_OPERANDS(k[kBlankBreakSums], _mm256_setzero_si256()));
  }
#undef TC_QP_SIZE_ROUND_OPERANDS
  return hard != 0;
}
#undef TC_QP_SIZE_ROUND
#undef TC_QP_WITHOUT
#undef TC_QP_WITH

// One round of SizeChunks, by the closer loop or the other one.
__attribute__((target("avx2,bmi2"), always_inline)) inline bool ChunkRound(
    bool closer, std::ptrdiff_t chunks, const std::uint8_t*& q, std::uint64_t& carry,
    __m256i& eq_count, __m256i& soft_count) {
  const std::uint8_t* const stop = q + (chunks - 1) * 2 * kBlock;
  const DecodeTable k;
  return closer ? CountRound<true>(q, stop, carry, eq_count, soft_count, k)
                : CountRound<false>(q, stop, carry, eq_count, soft_count, k);
}

// The chunks from `begin`, which holds at least kShortest bytes; returns where
// the rule takes over and the count up to there.
//
// A chunk is two blocks of 32 bytes, each compared with "=", and the same
// one byte on with CR and two bytes on with LF: the "=" and the "=" of
// "=" CR LF, each added up in a byte per lane (a round of chunks is short
// enough that none overflows). A OneOf of TAB and SPACE on the block and
// one of CR and LF on the bytes one on find the blanks before a line break.
// With E the mask of the chunk's "=" and F that of those before no CR or
// LF, F * 6 = (F << 1) + (F << 2) sets a bit of E if and only if an "=" of
// F has one of E one or two bytes on (below the lowest such pair, the two
// shifts share no bit, which would make one, and carry nothing), and the
// high word of the product carries the last two of F into the next chunk's
// test. The loop is written out in asm: GCC's own code read each vector
// again for every use, and kept the carry on the stack.
__attribute__((target("avx2,bmi2,popcnt"))) DecodeAt SizeChunks(const std::uint8_t* begin,
                                                                const std::uint8_t* end) {
  constexpr std::ptrdiff_t kChunk = 2 * kBlock;
  // Chunks a round: each adds at most 2 to a lane's count.
  auto [q, floor, count, carry] = CountRounds<kChunk, 127, std::uint64_t, ChunkRound>(begin, end);
  const DecodeTable k;
  // What is left may hold a block of 32 bytes (on short data, all there is):
  // the same steps for one block, which cost less than the rule on it.
  if (end - q >= kBlock + 2) {
    const __m256i v = Load(q);
    const __m256i next = Load(q + 1);
    const __m256i is_eq = _mm256_cmpeq_epi8(v, k[kEquals]);
    const auto eq = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_eq));
    const auto soft = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_and_si256(is_eq, _mm256_cmpeq_epi8(next, k[kCarriageReturn])),
                         _mm256_cmpeq_epi8(Load(q + 2), k[kLineFeed]))));
    const __m256i line_end_next = OneOf(next, k[kLineEnds]);
    const __m256i blank_end = _mm256_and_si256(OneOf(v, k[kBlankBytes]), line_end_next);
    const auto takes_two =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(line_end_next, is_eq)));
    if (((std::uint64_t{takes_two} * 6 + carry) & eq) != 0 ||
        !_mm256_testz_si256(blank_end, blank_end)) {
      const DecodeAt at = CountHardChunk(q, q + kBlock, floor, count, end);
      q = floor = at.in;
      count = at.count;
    } else {
      count += kBlock - 2 * std::ptrdiff_t{__builtin_popcount(eq)} - __builtin_popcount(soft);
      q += kBlock;
    }
  }
  return LeaveChunks(q, floor, count, end);
}
#endif
#endif

}  // namespace

// The bulk of QuotedPrintableDecodedSizeAvx2, out of line so that short data reaches the rule at
// once.
__attribute__((noinline)) static std::int64_t QuotedPrintableDecodedSizeAvx2Blocks(
    std::span<const std::uint8_t> in) {
  const std::uint8_t* const end = in.data() + in.size();
#if defined(__x86_64__)
  // Under 224 bytes, the blocks of the fixed step cost less: a round of
  // chunks costs more to set up and to sum than it saves on so few.
  const DecodeAt at =
      in.size() < 7 * kBlock ? DecodeBlocks(in.data(), end) : SizeChunks(in.data(), end);
#elif TC_QP_DECODE_SIZE_BY_TOKENS
  const DecodeAt at = SizeBlocks(in.data(), end);
#else
  const DecodeAt at = DecodeBlocks(in.data(), end);
#endif
  return at.count + QuotedPrintableDecodedSize({at.in, end});
}

std::int64_t QuotedPrintableDecodedSizeAvx2(std::span<const std::uint8_t> in) {
  if (in.size() < kShortest) return QuotedPrintableDecodedSize(in);
  return QuotedPrintableDecodedSizeAvx2Blocks(in);
}

// The bulk of QuotedPrintableDecodeAvx2, out of line so that short data reaches the rule at once.
__attribute__((noinline)) static std::size_t QuotedPrintableDecodeAvx2Blocks(
    std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* const end = in.data() + in.size();
  std::uint8_t* const out_end = out.data() + out.size();
  const DecodeAt at = FillBlocks(in.data(), end, out.data(), out_end);
  const auto done = static_cast<std::size_t>(at.out - out.data());
  return done + QuotedPrintableDecode({at.in, end}, {at.out, out_end});
}

std::size_t QuotedPrintableDecodeAvx2(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out) {
  if (in.size() < kShortestFill) return QuotedPrintableDecode(in, out);
  return QuotedPrintableDecodeAvx2Blocks(in, out);
}

}  // namespace codec

namespace codec {

// The bulk of QuotedPrintableEncodedSizeAvx2, out of line so that short data reaches the rule at
// once.
__attribute__((noinline)) static std::int64_t QuotedPrintableEncodedSizeAvx2Blocks(
    std::span<const std::uint8_t> in) {
  const std::uint8_t* const end = in.data() + in.size();
  return EncodedSize(in.data(), end);
}

// The encoder's size pass pays for its set-up only from about this length on
// (measured): it counts shorter data by the rule.
constexpr std::size_t kShortestEncodeSize = 72;

std::int64_t QuotedPrintableEncodedSizeAvx2(std::span<const std::uint8_t> in) {
  if (in.size() < kShortestEncodeSize) return QuotedPrintableEncodedSize(in);
  return QuotedPrintableEncodedSizeAvx2Blocks(in);
}

// The bulk of QuotedPrintableEncodeAvx2, out of line so that short data reaches the rule at once.
__attribute__((noinline)) static std::size_t QuotedPrintableEncodeAvx2Blocks(
    std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* const end = in.data() + in.size();
  std::uint8_t* const out_end = out.data() + out.size();
  const EncodeAt at = EncodeBlocks<true>(in.data(), end, out.data(), out_end, 0);
  const auto done = static_cast<std::size_t>(at.out - out.data());
  return done + QuotedPrintableEncodeFrom({at.in, end}, {at.out, out_end}, at.line);
}

std::size_t QuotedPrintableEncodeAvx2(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out) {
  if (in.size() <= kBlock) return QuotedPrintableEncode(in, out);
  return QuotedPrintableEncodeAvx2Blocks(in, out);
}

}  // namespace codec

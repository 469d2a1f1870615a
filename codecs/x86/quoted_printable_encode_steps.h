// The encoder's blocks, shared by its SSSE3 and AVX2 passes: the cut points,
// the spread of a 16-byte block into its output form, and the scalar step
// that takes a line decision.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codecs/hex_digits.h"
#include "codecs/quoted_printable.h"

namespace codec::qp_encode {

// An escape goes to a new line when the line holds this many characters; a
// soft line break follows the character that takes a line to 75.
constexpr std::int32_t kEscapeNewLineAt = 68;
constexpr std::int32_t kLastBeforeBreak = 74;
// A line of this many characters or fewer has no cut point: its escapes all
// start by 67, and its other characters by 69.
constexpr std::int32_t kNoCutUpTo = 70;
// For each mask of escapes among 4 bytes, the pshufb indices that put the
// group's lanes in output order: lanes 0 to 3 hold the bytes (with "=" where
// escaped), 4 to 7 their high digits, 8 to 11 their low digits.
struct Spread {
  std::array<std::array<std::uint8_t, 16>, 16> indices;
  std::array<std::uint8_t, 16> length;  // the group's characters
};
constexpr Spread kSpread = [] {
  Spread spread{};
  for (unsigned m = 0; m < 16; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 4; ++i) {
      spread.indices[m][k++] = static_cast<std::uint8_t>(i);
      if ((m >> i & 1) != 0) {
        spread.indices[m][k++] = static_cast<std::uint8_t>(4 + i);
        spread.indices[m][k++] = static_cast<std::uint8_t>(8 + i);
      }
    }
    spread.length[m] = static_cast<std::uint8_t>(k);
    while (k < 16) spread.indices[m][k++] = 0x80;
  }
  return spread;
}();

__attribute__((target("ssse3"))) inline std::uint8_t* StoreGroup(__m128i lanes, unsigned mask,
                                                                 std::uint8_t* out) {
  const __m128i indices =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.indices[mask].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, indices));
  return out + kSpread.length[mask];
}

// Writes the encoding of the 16 bytes of `v`, `escapes` marking those to
// escape, from `out` on; the caller counts how much of it stands.
__attribute__((target("ssse3,popcnt"))) inline void StoreBlock(__m128i v, __m128i is_escape,
                                                               unsigned escapes,
                                                               std::uint8_t* out) {
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles));
  const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, low_nibbles));
  const __m128i bytes =
      _mm_or_si128(_mm_andnot_si128(is_escape, v), _mm_and_si128(is_escape, _mm_set1_epi8('=')));
  const __m128i bytes_high_0 = _mm_unpacklo_epi32(bytes, high);  // b0-3 h0-3 b4-7 h4-7
  const __m128i bytes_high_2 = _mm_unpackhi_epi32(bytes, high);  // b8-11 h8-11 b12-15 h12-15
  out = StoreGroup(_mm_unpacklo_epi64(bytes_high_0, low), escapes & 15, out);
  out =
      StoreGroup(_mm_unpackhi_epi64(bytes_high_0, _mm_slli_si128(low, 4)), escapes >> 4 & 15, out);
  out =
      StoreGroup(_mm_unpacklo_epi64(bytes_high_2, _mm_srli_si128(low, 8)), escapes >> 8 & 15, out);
  StoreGroup(_mm_unpackhi_epi64(bytes_high_2, _mm_srli_si128(low, 4)), escapes >> 12, out);
}

// "=" and the two digits of each byte, as the low three bytes of a word.
constexpr auto kEscapeWords = [] {
  std::array<std::uint32_t, 256> words{};
  for (unsigned b = 0; b < 256; ++b) {
    words[b] = '=' | static_cast<std::uint32_t>(kUpperHexDigits[b >> 4]) << 8 |
               static_cast<std::uint32_t>(kUpperHexDigits[b & 15]) << 16;
  }
  return words;
}();

inline void Store4(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

struct EncodeAt {
  const std::uint8_t* in;
  std::uint8_t* out;   // the fill pass's write position
  std::int64_t count;  // the size pass's count
  std::int32_t line;   // characters on the current output line
};

// Takes the line decision at `at.in`, a CR LF, an escape at 68 or more, or
// the character at 74; the data goes on after it. `escaped` tells whether
// the byte there is escaped. Text mixes the three kinds, so the kind picks
// among words by conditional moves, not branches: what the decision writes
// (at most 6 bytes) goes out as one 8-byte store.
template <bool kFill>
inline void Decide(EncodeAt& at, bool escaped) {
  const std::uint64_t b = at.in[0];
  const bool is_break = b == '\r' && at.in[1] == '\n';
  // RFC 2045 6.7 rule 5: a soft line break before the escape, or after the
  // character that takes the line to 75.
  const std::uint64_t text =
      b | std::uint64_t{'='} << 8 | std::uint64_t{'\r'} << 16 | std::uint64_t{'\n'} << 24;
  const std::uint64_t escape =
      std::uint64_t{'='} | std::uint64_t{'\r'} << 8 | std::uint64_t{'\n'} << 16 |
      std::uint64_t{'='} << 24 |
      std::uint64_t{static_cast<std::uint8_t>(kUpperHexDigits[b >> 4])} << 32 |
      std::uint64_t{static_cast<std::uint8_t>(kUpperHexDigits[b & 15])} << 40;
  const std::uint64_t word = is_break ? std::uint64_t{'\r' | '\n' << 8} : escaped ? escape : text;
  const std::int32_t chars = is_break ? 2 : escaped ? 6 : 4;
  if constexpr (kFill) {
    std::memcpy(at.out, &word, 8);
    at.out += chars;
  } else {
    at.count += chars;
  }
  at.line = escaped && !is_break ? 3 : 0;
  at.in += is_break ? 2 : 1;
}

// ---- Blocks of text ----
//
// Both vector passes take text 32 bytes a block while a block holds at most
// two escapes and one CR LF: its output is then its bytes with each escape's
// three characters put in, and its one cut point, if any, follows from the
// escapes' lanes alone.

constexpr std::int32_t kTextBlock = 32;

constexpr std::uint32_t kSoftBreakWord = '=' | '\r' << 8 | '\n' << 16;

// The lane of the first cut point in a block of text that holds one, whose
// escapes lie at lanes e1 < e2 (32 for none), on a line of `line`
// characters at its start, and whether that byte is an escape: RFC 2045
// 6.7 rule 5, with this codec's cut points. Lane e1 starts at offset e1 of
// the block's output and lane e2 at e2 + 2; the character at 74 lies at
// offset 74 - line, in the lane that the escapes ending before it leave
// there. When that offset falls within an escape, that escape starts at 68
// or later and is the cut point. Worked out without a branch.
struct CutPoint {
  std::int32_t lane;
  std::int32_t escaped;  // 0 or 1
};
// `yes` if `c`, else `no`, by a conditional move: told that `c` is as likely
// as not, the compiler does not branch on data that no predictor follows.
inline std::int32_t Pick(bool c, std::int32_t yes, std::int32_t no) {
  return __builtin_expect_with_probability(c, true, 0.5) ? yes : no;
}
inline CutPoint FirstCut(std::int32_t e1, std::int32_t e2, std::int32_t line) {
  const std::int32_t escape_from = kEscapeNewLineAt - line;
  const std::int32_t escape_cut =
      Pick(e1 >= escape_from, e1, Pick(e2 + 2 >= escape_from, e2, kTextBlock));
  const std::int32_t text_at = kLastBeforeBreak - line;
  const std::int32_t text_cut = text_at - 2 * (static_cast<std::int32_t>(e1 + 2 < text_at) +
                                               static_cast<std::int32_t>(e2 + 4 < text_at));
  const bool escaped = escape_cut <= text_cut;
  return {Pick(escaped, escape_cut, text_cut), static_cast<std::int32_t>(escaped)};
}

// The marks of the first n of 32 lanes, n up to 32, without a branch.
inline std::uint32_t BelowNoBranch(std::uint32_t n) {
  return ((1u << (n & 31)) - 1) | (0u - (n >> 5));
}

// The escapes and the CR of each CR LF among a block of text's 32 bytes.
struct TextMarks {
  std::uint32_t escapes;
  std::uint32_t breaks;
};

// A block of text reads up to 65 bytes on (the bytes after its last escape,
// and the next block's marks) and writes up to 69 bytes on (those bytes
// after its second escape). Blocks of text are taken while the data holds
// more than this: then the output has room too, as it is as long as the
// data at least from every place on.
constexpr std::ptrdiff_t kTextReach = 72;

// Where the blocks of text stand: the next block's first byte, the output
// (or its count) and the line's characters.
struct TextAt {
  const std::uint8_t* q;
  std::uint8_t* out;
  std::int64_t count;
  std::int32_t line;
};

// TextBlock and TextBlocks take each vector pass's own steps from `Pass`:
//   Pass::Lane(m), the lane of the lowest mark of m, 32 for none;
//   Pass::Write(q, out, e1, e2), which writes the block of text at q with
//   its escapes at lanes e1 < e2 (32 for none) and bytes after them to
//   spare; pass.Mark(p), the TextMarks of the block at p; and pass.Top(),
//   which each block starts with.
// They are inlined into each pass's own function, built for its
// instruction set, where Pass's steps (which are not always_inline, so that
// GCC inlines them only there) are inlined in turn.

// Takes the first `step` bytes of the block of text at `at.q` (all 32 but
// where its third escape cuts it short, `lanes` marking them), with at most
// two escapes and one CR LF among them. The line restarts after the LF. A
// block that holds a cut point is written up to its soft line break, and
// the next block starts after that, on a new line; returns whether it did.
// Inlined with the whole block's constants into the loop's common case,
// which then spends no register on them.
template <bool kFill, class Pass>
[[gnu::always_inline]] inline bool TextBlock(TextAt& at, std::uint32_t escapes,
                                             std::uint32_t breaks, std::uint32_t step,
                                             std::uint32_t lanes) {
  const std::uint8_t* const q = at.q;
  const std::int32_t line = at.line;
  const std::int32_t width = static_cast<std::int32_t>(step) + 2 * __builtin_popcount(escapes);
  // The line up to the CR, or to the block's end: `seg` bytes, `to_end`
  // characters.
  const std::uint32_t seg_end = breaks | ~lanes;  // 0 without a CR LF
  const auto seg = static_cast<std::int32_t>(Pass::Lane(seg_end));
  const std::int32_t to_end = seg + 2 * __builtin_popcount(escapes & (seg_end - 1) & ~seg_end);
  const std::uint32_t e1 = Pass::Lane(escapes);
  const std::uint32_t e2 = Pass::Lane(escapes & (escapes - 1));
  // The line holds a cut point when it reaches 75 characters, or when an
  // escape on it starts at 68 or more (lane e1 starts at line + e1, lane
  // e2 at line + e2 + 2). Each test is a difference below 0, and their
  // signs are combined without a branch.
  const std::int32_t to_escape_cut = kEscapeNewLineAt - 1 - line;
  const auto lane1 = static_cast<std::int32_t>(e1);
  const auto lane2 = static_cast<std::int32_t>(e2);
  const std::int32_t cuts = (kLastBeforeBreak - line - to_end) |
                            ((to_escape_cut - lane1) & (lane1 - seg)) |
                            ((to_escape_cut - 2 - lane2) & (lane2 - seg));
  if (cuts < 0) [[unlikely]] {
    // The bytes before the soft line break, then the soft line break; the
    // next block starts after it, on a new line.
    const CutPoint cut = FirstCut(lane1, lane2, line);
    const auto soft = static_cast<std::uint32_t>(cut.lane + 1 - cut.escaped);
    const std::uint32_t kept = escapes & BelowNoBranch(soft);
    const auto written = static_cast<std::int32_t>(soft) + 2 * __builtin_popcount(kept);
    if constexpr (kFill) {
      Pass::Write(q, at.out, Pass::Lane(kept), Pass::Lane(kept & (kept - 1)));
      Store4(at.out + written, kSoftBreakWord);
      at.out += written + 3;
    } else {
      at.count += written + 3;
    }
    at.q = q + soft;
    at.line = 0;
    return true;
  }
  if constexpr (kFill) {
    Pass::Write(q, at.out, e1, e2);
    at.out += width;
  } else {
    at.count += width;
  }
  at.line = breaks != 0 ? width - to_end - 2 : line + width;
  at.q = q + step;
  return false;
}

// The blocks of text: at most one CR LF, and at most two escapes, written by
// Pass::Write; a block with more escapes is taken up to its third, where the
// next block starts (see TextBlock). A CR LF whose LF starts the next block
// leaves the line at -1, which that LF takes to 0. Returns at the first
// block that is not such a block, or that lies too close to the end.
template <bool kFill, class Pass>
[[gnu::always_inline]] inline void TextBlocks(const Pass& pass, EncodeAt& state,
                                              const std::uint8_t* end) {
  TextAt at{state.in, state.out, state.count, state.line};
  const std::uint8_t* const begin = at.q;
  const std::uint8_t* const stop = at.q + std::max(end - at.q - kTextReach, std::ptrdiff_t{0});
  // The marks of each block are found one block ahead, before the branches
  // on the block before it: a branch that the predictor misses (about one
  // block in five holds a cut point) then resolves without waiting for them.
  TextMarks ahead = at.q < stop ? pass.Mark(at.q) : TextMarks{};
  while (at.q < stop) {
    pass.Top();
    const TextMarks m = ahead;
    ahead = pass.Mark(at.q + kTextBlock);
    // The LF of a CR in lane 31 starts the next block.
    ahead.escapes &= ~(m.breaks >> 31);
    const auto escape_count = __builtin_popcount(m.escapes);
    if (escape_count > 2) [[unlikely]] {
      // The block's bytes up to its third escape, if it has three or four.
      // Blocks with more go to the other steps, which take them whole.
      if (escape_count > 4) break;
      const std::uint32_t two = m.escapes & (m.escapes - 1);
      const std::uint32_t step = Pass::Lane(two & (two - 1));
      const std::uint32_t lanes = (1u << step) - 1;
      const std::uint32_t breaks = m.breaks & lanes;
      // Two CR LF.
      if ((breaks & (breaks - 1)) != 0) break;
      TextBlock<kFill, Pass>(at, m.escapes & lanes, breaks, step, lanes);
      ahead = pass.Mark(at.q);
      continue;
    }
    // Two CR LF.
    if ((m.breaks & (m.breaks - 1)) != 0) break;
    if (TextBlock<kFill, Pass>(at, m.escapes, m.breaks, kTextBlock, ~0u)) [[unlikely]] {
      ahead = pass.Mark(at.q);
    }
  }
  if (at.q != begin && at.q[-1] == '\r' && at.q[0] == '\n') {
    // Hand over at the CR of the CR LF, which the next steps take whole.
    --at.q;
    if constexpr (kFill) {
      --at.out;
    } else {
      --at.count;
    }
    at.line = 0;
  }
  state = {at.q, at.out, at.count, at.line};
}

// ---- The size pass's counts ----
//
// The output is the input, two more characters for each escape and three
// for each soft line break, and a CR LF starts a new line whatever came
// before it. So a block needs only its escapes and the CR of each CR LF;
// the soft line breaks follow line by line, at each CR, from the line's
// width W (its bytes, two more for each escape) and from where its last
// escape starts. A line of at most 74 characters has a soft line break only
// before an escape that starts at 68 or later (its last escape does then).
// A line of 75 to 138 has exactly one: a character from 68 to 74 is a cut
// point, and the line after the first cut holds at most 70 characters, too
// few for another. Wider lines, and the open line at the end of the data,
// are counted exactly by the pass's blocks, from the line's first byte.
//
// A block of text holds a CR LF about every other time, unpredictably, so
// the loop takes a block with at most one CR LF and lines of at most 138
// characters without a branch on its data, and keeps its state in counts
// that each take one add or move a block. Both vector passes count blocks
// of 32 bytes: the AVX2 pass one vector, the SSSE3 pass two.

constexpr std::ptrdiff_t kSizeBlock = 32;

// The widest line that has at most one soft line break.
constexpr std::int32_t kOneCutWidest = 138;

// A wide line is counted exactly this many bytes at a time, the pass going
// on from where that leaves it; twice as many each time it is still wide
// there (random bytes have a CR LF every 64 KiB or so).
constexpr std::ptrdiff_t kExactStretch = 4096;

// The escapes near each lane: bit c + 4 of NearEscapes is lane c's escape,
// bits 0 to 3 are those of the block before's last four lanes (the carried
// word). Shifted right by the lane c of a CR, its low four bits are the
// escapes of the four bytes before the CR (bit 3 the nearest), and bit 4
// is the CR's, never escaped. The 64-bit build also sets bit 36, which
// tells a block without a CR LF (shifted by 32) by bit 4; the 32-bit build
// shifts by less than 32, which takes it one shrd (a 64-bit shift by a
// count that may be 32 costs it a branch), and tells that block by its
// marks of CR LF instead.
#if defined(__i386__)
using CarriedWord = std::uint32_t;
#else
using CarriedWord = std::uint64_t;
#endif
inline CarriedWord Carried(std::uint32_t escapes) {
#if defined(__i386__)
  return escapes >> 28;
#else
  return escapes >> 28 | std::uint64_t{1} << 36;
#endif
}
inline std::uint64_t NearEscapes(std::uint32_t escapes, CarriedWord carried) {
#if defined(__i386__)
  // Its two words as they are, for shrd.
  return std::uint64_t{escapes >> 28} << 32 | (escapes << 4 | carried);
#else
  return std::uint64_t{escapes} << 4 | carried;
#endif
}

// A line of 71 to 74 characters has a soft line break when an escape starts
// at 68 or later on it: when its nearest escape to the CR has t bytes
// between them and the line is 71 + t or more wide. By the escapes near the
// CR, the span from the CR before to this CR (the line's width and 2) past
// which the line has a soft line break; none past a block without a CR LF.
constexpr std::array<std::uint8_t, 32> kCutSpans = [] {
  std::array<std::uint8_t, 32> spans{};
  for (unsigned n = 0; n < 32; ++n) {
    const unsigned from = (n & 16) != 0  ? 255
                          : (n & 8) != 0 ? 71
                          : (n & 4) != 0 ? 72
                          : (n & 2) != 0 ? 73
                          : (n & 1) != 0 ? 74
                                         : kLastBeforeBreak + 1;
    spans[n] = static_cast<std::uint8_t>(from == 255 ? from : from + 1);
  }
  return spans;
}();

// 1 when the line that ends at the CR in lane `cr` (32 for none), its CR
// `span` characters after the CR before (at most kOneCutWidest + 2), has a
// soft line break, else 0. `breaks` marks that CR alone (0 for none).
inline std::uint32_t Cut(std::uint64_t near, unsigned cr, std::int32_t span,
                         [[maybe_unused]] std::uint32_t breaks) {
#if defined(__i386__)
  // (In registers: GCC would rather shift a word on the stack, which costs
  // many steps.)
  auto window = static_cast<std::uint32_t>(near);
  asm("shrdl %%cl, %1, %0" : "+r"(window) : "r"(static_cast<std::uint32_t>(near >> 32)), "c"(cr));
  window &= 15;
  return (static_cast<std::uint32_t>(kCutSpans[window] - span) & (0u - breaks)) >> 31;
#else
  return static_cast<std::uint32_t>(kCutSpans[near >> cr & 31] - span) >> 31;
#endif
}

// The escapes of a block of 32 bytes and the CR of each of its CR LF.
struct SizeMasks {
  std::uint32_t escapes;
  std::uint32_t breaks;
};
// Where the open line starts: its first byte and the characters of the line
// before it (0 after a CR LF).
struct LineStart {
  const std::uint8_t* in;
  std::int32_t line;
};
// The size pass's counts. The output of the data before `in` is base + at
// + 3 * cuts: `at` counts each byte and two more for each escape, `cuts`
// the soft line breaks of the lines that have ended, both from `base` on.
// The CR before the open line lies at `cr_at` in the count of `at` (or
// where it would lie when a stretch counted exactly left characters on the
// line, at `floor`).
struct SizeState {
  const std::uint8_t* in;
  std::int64_t base;
  std::int32_t at;
  std::int32_t cr_at;
  std::uint32_t cuts;
  CarriedWord carried;  // see NearEscapes
  const std::uint8_t* floor;
  std::int32_t floor_line;
  std::ptrdiff_t stretch;  // the next stretch's length
};
// A block with two CR LF or more, or with a line wider than kOneCutWidest:
// each of its lines in turn, a wide one counted exactly, then a stretch of
// the open line counted exactly when it is wide. Returns whether it counted
// a stretch (the pass then goes on where that leaves off).
//
// `Pass` gives the vector pass's own steps: kBlock, its blocks' width;
// OpenLine (see LineStart); and Count(from, to, line), the EncodeAt its
// blocks reach from a line of `line` characters at `from`. Each file's
// SlowBlock, out of line with its target, takes this.
//
// The exact output of [from, to), from a line that holds `line`
// characters at `from`: the pass's blocks, then the rule for what they
// leave.
template <class Pass>
inline std::int64_t ExactSize(const std::uint8_t* from, const std::uint8_t* to, std::int32_t line) {
  const std::span<const std::uint8_t> rest(from, static_cast<std::size_t>(to - from));
  if (rest.size() <= static_cast<std::size_t>(Pass::kBlock)) {
    return QuotedPrintableEncodedSizeFrom(rest, line);
  }
  const EncodeAt at = Pass::Count(from, to, line);
  return at.count + QuotedPrintableEncodedSizeFrom({at.in, to}, at.line);
}

template <class Pass>
inline bool SlowBlockSteps(SizeState& s, SizeMasks m, const std::uint8_t* end) {
  const std::uint8_t* const q = s.in;
  const std::uint32_t escapes = m.escapes;
  const std::uint64_t near = NearEscapes(escapes, s.carried);
  for (std::uint32_t b = m.breaks; b != 0; b &= b - 1) {
    const std::uint32_t below = (b - 1) & ~b;
    const auto cr = static_cast<unsigned>(__builtin_popcount(below));
    const std::int32_t at_cr =
        s.at + static_cast<std::int32_t>(cr) + 2 * __builtin_popcount(escapes & below);
    const std::int32_t span = at_cr - s.cr_at;
    if (span > kOneCutWidest + 2) {
      const LineStart line = Pass::OpenLine(q + cr, s.floor, s.floor_line);
      s.base += ExactSize<Pass>(line.in, q + cr + 2, line.line) - (span - line.line);
    } else {
      s.cuts += Cut(near, cr, span, b & (0u - b));
    }
    s.cr_at = at_cr;
  }
  s.at += static_cast<std::int32_t>(kSizeBlock) + 2 * __builtin_popcount(escapes);
  s.carried = Carried(escapes);
  s.in = q + kSizeBlock;
  if (s.at - s.cr_at <= kOneCutWidest + 2) return false;
  // The open line is wide: a stretch of it counted exactly, from its first
  // byte, and the pass goes on where the blocks of that leave off, from the
  // line position they reach (no cut point lies behind it).
  const LineStart line = Pass::OpenLine(s.in, s.floor, s.floor_line);
  if (line.in != s.floor) s.stretch = kExactStretch;
  const std::uint8_t* const stretch_end = end - line.in > s.stretch ? line.in + s.stretch : end;
  s.stretch *= 2;
  const EncodeAt exact = Pass::Count(line.in, stretch_end, line.line);
  s.base += s.cr_at + 2 + line.line + std::int64_t{3} * s.cuts + exact.count;
  s.at = 0;
  s.cuts = 0;
  s.cr_at = -exact.line - 2;
  s.in = s.floor = exact.in;
  s.floor_line = exact.line;
  s.carried = Carried(0);
  return true;
}

// Data is taken this many bytes at a time, so that the counts of the loop
// stay within 32 bits, one register each in the 32-bit build.
constexpr std::ptrdiff_t kCountedAtOnce = std::ptrdiff_t{1} << 26;

// The counts the loop carries from block to block, in registers:
// SizeState's at, the CR before and the soft line breaks, each one add or
// move a block. (The 32-bit build counts in SizeBlocks, see BlockCounts.)
class LoopCounts {
 public:
  explicit LoopCounts(const SizeState& s) : at_(s.at), cr_at_(s.cr_at), cuts_(s.cuts) {}
  std::int32_t Span(std::int32_t to_cr) const { return at_ + to_cr - cr_at_; }
  void Take(std::int32_t block, std::int32_t to_cr, std::uint32_t breaks, std::uint32_t cut) {
    cuts_ += cut;
    cr_at_ = breaks != 0 ? at_ + to_cr : cr_at_;
    at_ += block;
  }
  void Store(SizeState& s) const {
    s.at = at_;
    s.cr_at = cr_at_;
    s.cuts = cuts_;
  }

 private:
  std::int32_t at_;
  std::int32_t cr_at_;
  std::uint32_t cuts_;
};

// The 32-bit build counts the size pass's blocks in asm (see BlockCounts),
// which takes seven general registers: not where the compiler keeps a frame
// pointer, as it does when it does not optimize. Such a build runs the loop
// of the 64-bit build.
#if defined(__i386__) && defined(__OPTIMIZE__)
#define TC_QP_ENCODE_COUNT_IN_ASM 1
#else
#define TC_QP_ENCODE_COUNT_IN_ASM 0
#endif

#if TC_QP_ENCODE_COUNT_IN_ASM
// kCutSpans for a block with a CR LF, a word each (a compare with a word in
// memory takes one step).
constexpr auto kCutSpanWords = [] {
  std::array<std::uint32_t, 16> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = qp_encode::kCutSpans[i];
  return words;
}();

// What the 32-bit build's SizeBlocks (one in each vector pass) keeps in
// registers: the pointer; two counts, the output with the soft line breaks
// and the characters since the CR before (a block costs them two steps
// more than LoopCounts' three, which 7 registers cannot hold besides); the
// escapes of the block before, in their lanes (on the stack); and the masks
// of the block at q, with two words to work in.
struct BlockCounts {
  explicit BlockCounts(const SizeState& s)
      : q(s.in),
        total(s.at + 3 * static_cast<std::int32_t>(s.cuts)),
        open(s.at - s.cr_at),
        carried(s.carried << 28) {}
  // The state where the loop stopped, and the masks of the block there.
  SizeMasks Store(SizeState& s) const {
    s.in = q;
    s.at = total;
    s.cr_at = total - open;
    s.cuts = 0;
    s.carried = carried >> 28;
    return {escapes, breaks};
  }
  const std::uint8_t* q;
  std::int32_t total;
  std::int32_t open;
  std::uint32_t carried;
  std::uint32_t escapes = 0;
  std::uint32_t breaks = 0;
  std::uint32_t scratch = 0;
  unsigned cr = 0;  // in ECX, for the shifts by it
};

// The steps of SizeBlocks' loop after a block's masks, as the text of its
// asm statement: from the escapes and CR LF marks of the block at q (in
// registers), the counts of BlockCounts, on to the next block at label 1
// while q is below `last`; to label 2, with the masks as they are, for a
// block that SlowBlock takes. Its operands: TC_QP_ENCODE_COUNT_OUTPUTS
// and TC_QP_ENCODE_COUNT_INPUTS.
#define TC_QP_ENCODE_COUNT_OUTPUTS(c)                                                   \
  [q] "+r"(c.q), [open] "+r"(c.open), [total] "+r"(c.total), [carried] "+m"(c.carried), \
      [escapes] "=&r"(c.escapes), [breaks] "=&r"(c.breaks), [scratch] "=&r"(c.scratch), \
      [cr] "=&c"(c.cr)
#define TC_QP_ENCODE_COUNT_INPUTS(last) \
  [last] "m"(last), [cut_spans] "m"(kCutSpanWords), [widest] "i"(kOneCutWidest + 2)
// The operands of both passes' masks: `after_cr`, and the constants of a
// table `k` of a pass's own vectors.
#define TC_QP_ENCODE_MASK_INPUTS(after_cr, k)                             \
  [after_cr] "m"(after_cr), [exclamation] "m"(k[kExclamation]),           \
      [non_literals] "m"(k[kNonLiterals]), [line_ends] "m"(k[kLineEnds]), \
      [carriage_return] "m"(k[kCarriageReturn]), [line_feed] "m"(k[kLineFeed])
#define TC_QP_ENCODE_COUNT_BLOCK                                        \
  /* The span from the CR before to this block's CR (or its end); to */ \
  /* SlowBlock with two CR LF or more, or past kOneCutWidest + 2. */    \
  "lea -1(%[breaks]), %[scratch]\n\t" /* the lanes before the CR */ \
  "test %[breaks], %[scratch]\n\t" \
  "jnz 2f\n\t" \
  "popcnt %[scratch], %[cr]\n\t" \
  "and %[escapes], %[scratch]\n\t" \
  "popcnt %[scratch], %[scratch]\n\t" \
  "lea (%[cr], %[scratch], 2), %[scratch]\n\t" /* to_cr */ \
  "add %[open], %[scratch]\n\t" /* span */ \
  "cmp %[widest], %[scratch]\n\t" \
  "jg 2f\n\t" \
  /* breaks becomes the span when the block has a CR LF, else 0: the */ \
  /* open line then starts that many characters back, and Cut's compare */ \
  /* with 0 finds no soft line break. */ \
  "test %[breaks], %[breaks]\n\t" \
  "cmovnz %[scratch], %[breaks]\n\t" \
  "popcnt %[escapes], %[scratch]\n\t" \
  "lea 32(%[scratch], %[scratch]), %[scratch]\n\t" /* the block's characters */ \
  "add %[scratch], %[total]\n\t" \
  "add %[scratch], %[open]\n\t" \
  "sub %[breaks], %[open]\n\t" \
  /* Cut: the escapes of the four bytes before the CR, at the top of a */ \
  /* word (bit 31 the nearest): this block's shifted left by 32 less */ \
  /* the CR's lane (in two steps, so that a CR in lane 0 leaves none), */ \
  /* and the block before's shifted right by the lane, which leaves the */ \
  /* lanes from 28 on (the word keeps them at their places). */ \
  "mov %[carried], %[scratch]\n\t" \
  "shr %%cl, %[scratch]\n\t" \
  "mov %[escapes], %[carried]\n\t" \
  "add %[escapes], %[escapes]\n\t" \
  "not %[cr]\n\t" \
  "shl %%cl, %[escapes]\n\t" \
  "or %[scratch], %[escapes]\n\t" \
  "shr $28, %[escapes]\n\t" \
  "cmp %[breaks], %[cut_spans](, %[escapes], 4)\n\t" /* a carry for a soft line break */ \
  "sbb %[escapes], %[escapes]\n\t" \
  "and $3, %[escapes]\n\t" /* its characters */ \
  "add %[escapes], %[total]\n\t" \
  "add $32, %[q]\n\t" \
  "cmp %[last], %[q]\n\t" \
  "jb 1b\n" \
  "2:\n\t"

#endif

// Ends a round of the loop: the counts go into the base.
inline void EndRound(SizeState& s) {
  s.base += s.at + std::int64_t{3} * s.cuts;
  s.cr_at -= s.at;
  s.at = 0;
  s.cuts = 0;
}

#if TC_QP_ENCODE_COUNT_IN_ASM
// The 32-bit build's rounds of the size loop, from s.in on: `Blocks` (a
// pass's SizeBlocks) counts the blocks of a round, `Slow` (its SlowBlock)
// takes the block where they stop.
template <SizeMasks (*Blocks)(SizeState&, const std::uint8_t*, std::uint32_t),
          bool (*Slow)(SizeState&, SizeMasks, const std::uint8_t*)>
inline void CountRounds(SizeState& s, const std::uint8_t* end) {
  std::uint32_t after_cr = 0;
  while (end - s.in > kSizeBlock) {
    const std::uint8_t* const q = s.in;
    const std::uint8_t* const last =
        (end - q > kCountedAtOnce ? q + kCountedAtOnce : end) - kSizeBlock;
    const SizeMasks m = Blocks(s, last, after_cr);
    // (After a stretch, no block ends at s.in.)
    const bool stretched = s.in < last && Slow(s, m, end);
    after_cr = !stretched && s.in[-1] == '\r' && s.in[0] == '\n' ? ~0u : 0;
    EndRound(s);
  }
}
#endif

// The output of the whole data, from the state at the end of the loop and
// the open line's start and exact count from there.
inline std::int64_t SizeTotal(const SizeState& s, LineStart line, std::int64_t rest) {
  return s.base + s.cr_at + 2 + line.line + std::int64_t{3} * s.cuts + rest;
}

}  // namespace codec::qp_encode

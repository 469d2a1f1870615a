// Quoted-printable on 16-byte SSSE3 blocks, for CPUs with SSSE3 and popcnt.
//
// Encoder: compares mark the bytes of a block that stand for themselves
// (with the byte after each, for TAB and SPACE before a line break) and the
// CR LF pairs; every other byte is escaped. A prefix sum of the characters
// each byte becomes gives every byte's place on its line, so the first byte
// where a line decision falls (a CR LF, an escape at 68 or more, the
// character that reaches 75) is found without a branch per byte. The bytes
// before it are written at once: a block with at most two escapes (nearly
// every block of text) by a store of its bytes and, for each escape, a
// store of its three characters and one of the bytes after it; any other
// block has each group of 4 spread over its lanes, its escape byte, high
// digit and low digit, and one pshufb from a table indexed by the group's
// escape mask puts them in output order. The decision itself is one scalar
// step, and the block after it starts there. The last bytes of the data go
// to the rule, with the line position reached.
//
// The size pass takes 32 bytes a block, two 16-byte classifications, and
// counts the soft line breaks line by line from the escapes and CR LF
// alone, with the AVX2 size pass's steps (quoted_printable_encode_steps.h).
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/quoted_printable.h"
#include "codecs/x86/quoted_printable_encode_steps.h"

namespace codec {
namespace {

constexpr std::ptrdiff_t kBlock = 16;
// The most a block writes: 16 escapes and a decision (a soft line break and
// an escape), with the stores of whole vectors past it.
constexpr std::ptrdiff_t kBlockRoom = 64;

using qp_encode::Decide;
using qp_encode::EncodeAt;
using qp_encode::kEscapeNewLineAt;
using qp_encode::kEscapeWords;
using qp_encode::kLastBeforeBreak;
using qp_encode::kNoCutUpTo;
using qp_encode::Store4;
using qp_encode::StoreBlock;

// A block with at most two escapes reads this many bytes from its start (see
// StoreFewEscapes).
constexpr std::ptrdiff_t kFewEscapesReach = 2 * kBlock + 1;

// Writes the encoding of the 16 bytes at `q` (in `v`) from `out` on, as
// StoreBlock does, for a block with at most two escapes, `escapes` marking
// them: the bytes as they are, then for each escape its three characters
// and the 16 bytes after it, over the first, in order. Lane 16, past the
// block, stands for an escape it lacks: those stores fall past the block's
// output. Text has few escapes, and this takes fewer steps than the spread.
__attribute__((target("ssse3,popcnt"))) inline void StoreFewEscapes(const std::uint8_t* q,
                                                                    __m128i v, unsigned escapes,
                                                                    std::uint8_t* out) {
  const unsigned second = escapes & (escapes - 1);
  const auto e1 = static_cast<unsigned>(__builtin_ctz(escapes | 0x10000u));
  const auto e2 = static_cast<unsigned>(__builtin_ctz(second | 0x10000u));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  Store4(out + e1, kEscapeWords[q[e1]]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e1 + 3),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + e1 + 1)));
  Store4(out + e2 + 2, kEscapeWords[q[e2]]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e2 + 5),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + e2 + 1)));
}

using qp_encode::BelowNoBranch;
using qp_encode::CutPoint;
using qp_encode::FirstCut;
using qp_encode::kSoftBreakWord;
using qp_encode::kTextBlock;
using qp_encode::kTextReach;
using qp_encode::TextMarks;

__attribute__((target("ssse3"))) inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("ssse3"))) inline void Store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Marks the bytes of x that `table` holds at the place of their low four
// bits (bytes from 0x80 on give 0, and 0 is never looked for).
__attribute__((target("ssse3"))) inline __m128i OneOf(__m128i x, __m128i table) {
  return _mm_cmpeq_epi8(_mm_shuffle_epi8(table, x), x);
}

// A OneOf table of TAB, SPACE, ".", "=" and 0x7F, and one of CR and LF.
__attribute__((target("ssse3"))) inline __m128i NonLiterals() {
  return _mm_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', -128, -128, -128,
                       '=', '.', 0x7F);
}
__attribute__((target("ssse3"))) inline __m128i LineEnds() {
  return _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128, -128,
                       '\r', -128, -128);
}

// The lowest mark of m, and 32 when there is none, without BMI1 (which
// CPUs with SSSE3 and no AVX2 often lack). What bsf leaves for a source of 0
// is not defined on every CPU, but it sets ZF then, and a cmov takes 32.
// (A ctz of m with bit 32 set, in the 64-bit build, cost the text blocks
// 30% natively.)
inline std::uint32_t LaneOr32(std::uint32_t m) {
  std::uint32_t lane;
  asm("bsf %1, %0\n\tcmovz %2, %0" : "=&r"(lane) : "rm"(m), "r"(32u) : "cc");
  return lane;
}

// The escapes and the CR of each CR LF among the 32 bytes at `p`, which
// reads the byte after them: the classes of EncodeBlocks in fewer steps, two
// 16-byte halves, for the blocks of text.
struct HalfMarks {
  unsigned itself;  // the bytes that stand for themselves
  unsigned breaks;
};
__attribute__((target("ssse3"))) inline HalfMarks MarkHalf(const std::uint8_t* p) {
  const __m128i v = Load(p);
  const __m128i next = Load(p + 1);
  const __m128i marked = OneOf(v, NonLiterals());
  const __m128i above_space = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x20));
  // Above SPACE and not marked: a literal (signed compare: 0x80 and up are
  // below). Marked and not above: TAB or SPACE, which stand for themselves
  // only before text (RFC 2045 6.7 rule 3).
  const __m128i itself = _mm_andnot_si128(_mm_and_si128(marked, OneOf(next, LineEnds())),
                                          _mm_xor_si128(above_space, marked));
  // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
  const __m128i line_break = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                           _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
  return {static_cast<unsigned>(_mm_movemask_epi8(itself)),
          static_cast<unsigned>(_mm_movemask_epi8(line_break))};
}
__attribute__((target("ssse3"))) inline TextMarks MarkText(const std::uint8_t* p) {
  const HalfMarks low = MarkHalf(p);
  const HalfMarks high = MarkHalf(p + kBlock);
  const std::uint32_t itself = low.itself | high.itself << 16;
  const std::uint32_t breaks = low.breaks | high.breaks << 16;
  // Every other byte is escaped; the CR and LF of a CR LF stand as they are
  // (a block of text never starts at the LF of a CR LF).
  return {~(itself | breaks | breaks << 1), breaks};
}

// Writes a block of text with its escapes at lanes e1 < e2 (32, past the
// block, for none): a store of its bytes, then for each escape in turn a
// store of its three characters and of the bytes after it, over the first.
__attribute__((target("ssse3"), always_inline)) inline void WriteText(const std::uint8_t* q,
                                                                      std::uint8_t* out,
                                                                      std::uint32_t e1,
                                                                      std::uint32_t e2) {
  Store(out, Load(q));
  Store(out + kBlock, Load(q + kBlock));
  Store4(out + e1, kEscapeWords[q[e1]]);
  Store(out + e1 + 3, Load(q + e1 + 1));
  Store(out + e1 + 3 + kBlock, Load(q + e1 + 1 + kBlock));
  Store4(out + e2 + 2, kEscapeWords[q[e2]]);
  Store(out + e2 + 5, Load(q + e2 + 1));
  Store(out + e2 + 5 + kBlock, Load(q + e2 + 1 + kBlock));
}

// The SSSE3 pass's steps for the blocks of text (see TextBlocks in
// quoted_printable_encode_steps.h).
struct TextSteps {
  static std::uint32_t Lane(std::uint32_t m) { return LaneOr32(m); }
  __attribute__((target("ssse3"))) static void Write(const std::uint8_t* q, std::uint8_t* out,
                                                     std::uint32_t e1, std::uint32_t e2) {
    WriteText(q, out, e1, e2);
  }
  __attribute__((target("ssse3"))) TextMarks Mark(const std::uint8_t* p) const {
    return MarkText(p);
  }
  void Top() const {}
};

template <bool kFill>
__attribute__((target("ssse3,popcnt"))) void TextBlocks(EncodeAt& state, const std::uint8_t* end) {
  qp_encode::TextBlocks<kFill>(TextSteps{}, state, end);
}

// The other blocks, 16 bytes each. Takes at least one block, and returns
// whether it stopped at a block that looks like text (TextBlocks takes it,
// or gives it back at once), rather than close to the end.
template <bool kFill>
__attribute__((target("ssse3,popcnt"), noinline)) bool OtherBlocks(EncodeAt& state,
                                                                   const std::uint8_t* end,
                                                                   const std::uint8_t* out_end) {
  // A copy that the stores to the output cannot alias.
  EncodeAt at = state;
  bool first_block = true;
  // A block reads the byte after it, and its last decision may need more data.
  while (end - at.in > kBlock && (!kFill || out_end - at.out >= kBlockRoom)) {
    const std::uint8_t* const q = at.in;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i is_cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
    const __m128i next_breaks = _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\r')),
                                             _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    // 0x21 to 0x7E but "." and "=" (signed compare: 0x80 and up are below).
    const __m128i literal =
        _mm_andnot_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('='))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                         _mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)));
    // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before text.
    const __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    const __m128i itself = _mm_or_si128(literal, _mm_andnot_si128(next_breaks, blank));
    // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
    const __m128i line_break = _mm_and_si128(is_cr, _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    // Every other byte is escaped; the CR and LF of a CR LF stand as they are.
    const __m128i is_escape = _mm_andnot_si128(
        _mm_or_si128(_mm_or_si128(itself, line_break), _mm_slli_si128(line_break, 1)),
        _mm_set1_epi8(-1));
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(is_escape));
    const auto breaks = static_cast<unsigned>(_mm_movemask_epi8(line_break));
    const auto width =
        static_cast<std::int32_t>(kBlock + 2 * std::ptrdiff_t{__builtin_popcount(escapes)});
    // The block is written whole when no cut point falls in it: when the line
    // stays within kNoCutUpTo characters up to the block's end, or up to its
    // one CR LF (the LF within the block), the rest starting a new line.
    const unsigned first_break = static_cast<unsigned>(__builtin_ctz(breaks | 0x10000u));
    const auto to_break = static_cast<std::int32_t>(
        first_break + 2 * __builtin_popcount(escapes & ((1u << first_break) - 1)));
    // At most one CR LF, its LF within the block; worked out without a
    // branch, like the test below: about a block of text in four holds a
    // CR LF, unpredictably.
    const bool simple = ((breaks & (breaks - 1)) | (breaks >> (kBlock - 1))) == 0;
    const std::int32_t line_after = breaks == 0 ? at.line + width : width - to_break - 2;
    // Whether the block is written by StoreFewEscapes.
    const unsigned second = escapes & (escapes - 1);
    const bool few = (second & (second - 1)) == 0 && end - q >= kFewEscapesReach;
    // A block with at most one escape and no CR LF that stops it may start
    // a stretch of text.
    if (second == 0 && simple && !first_block && end - q > kTextReach) {
      state = at;
      return true;
    }
    first_block = false;
    if (static_cast<int>(simple) & static_cast<int>(at.line + to_break <= kNoCutUpTo)) {
      if constexpr (kFill) {
        if (few) {
          StoreFewEscapes(q, v, escapes, at.out);
        } else {
          StoreBlock(v, is_escape, escapes, at.out);
        }
        at.out += width;
      } else {
        at.count += width;
      }
      at.line = line_after;
      at.in = q + kBlock;
      continue;
    }
    // The characters of each byte (1, or 3 for an escape), summed over the
    // bytes before it: each byte's place on the line.
    const __m128i widths = _mm_sub_epi8(_mm_set1_epi8(1), _mm_add_epi8(is_escape, is_escape));
    __m128i sum = _mm_add_epi8(widths, _mm_slli_si128(widths, 1));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
    const __m128i place =
        _mm_add_epi8(_mm_sub_epi8(sum, widths), _mm_set1_epi8(static_cast<char>(at.line)));
    // RFC 2045 6.7 rule 5, with this codec's cut points.
    const __m128i decides = _mm_or_si128(
        line_break,
        _mm_or_si128(
            _mm_and_si128(is_escape, _mm_cmpgt_epi8(place, _mm_set1_epi8(kEscapeNewLineAt - 1))),
            _mm_and_si128(itself, _mm_cmpeq_epi8(place, _mm_set1_epi8(kLastBeforeBreak)))));
    const unsigned first = static_cast<unsigned>(
        __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(decides)) | 0x10000u));
    const unsigned before = escapes & ((1u << first) - 1);
    const auto written = static_cast<std::int32_t>(first + 2 * __builtin_popcount(before));
    if constexpr (kFill) {
      if (few) {
        StoreFewEscapes(q, v, escapes, at.out);
      } else {
        StoreBlock(v, is_escape, escapes, at.out);
      }
      at.out += written;
    } else {
      at.count += written;
    }
    at.line += written;
    at.in = q + first;
    if (first == kBlock) continue;

    Decide<kFill>(at, (escapes >> first & 1) != 0);
  }
  state = at;
  return false;
}

template <bool kFill>
__attribute__((target("ssse3,popcnt"))) EncodeAt EncodeBlocks(const std::uint8_t* p,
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
// Blocks of 32 bytes, each two 16-byte classifications, counted by the
// steps of quoted_printable_encode_steps.h (see its size pass's counts).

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
using qp_encode::kSizeBlock;
using qp_encode::LineStart;
using qp_encode::LoopCounts;
using qp_encode::NearEscapes;
using qp_encode::SizeMasks;
using qp_encode::SizeState;
using qp_encode::SizeTotal;

// The escapes of the 16 bytes `v` but the LF of a CR LF, and the CR of each
// CR LF, `next` being the same bytes one on.
__attribute__((target("ssse3"))) inline SizeMasks HalfMasks(__m128i v, __m128i next) {
  const __m128i non_literals = NonLiterals();
  const __m128i line_ends = LineEnds();
  // 0x00 to 0x20 and 0x80 to 0xFF (a signed compare), and TAB, SPACE, ".",
  // "=" and 0x7F: every byte that is not a literal.
  const __m128i low = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), v);
  const __m128i marked = OneOf(v, non_literals);
  // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before text.
  const __m128i blank_itself = _mm_andnot_si128(OneOf(next, line_ends), _mm_and_si128(low, marked));
  // RFC 2045 6.7 rule 4: the CR and LF of a CR LF stand as they are.
  const __m128i line_break = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                           _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
  const __m128i is_escape =
      _mm_andnot_si128(_mm_or_si128(blank_itself, line_break), _mm_or_si128(low, marked));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(is_escape)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(line_break))};
}

// The masks of the 32 bytes at `q`, which reads the byte after them;
// `cr_before` is 1 when the byte before ends a CR (the CR of a CR LF whose
// LF is the block's first byte) and takes this block's last lane.
__attribute__((target("ssse3"))) inline SizeMasks CountMasks(const std::uint8_t* q,
                                                             std::uint32_t& cr_before) {
  const SizeMasks low = HalfMasks(Load(q), Load(q + 1));
  const SizeMasks high = HalfMasks(Load(q + kBlock), Load(q + kBlock + 1));
  const std::uint32_t breaks = low.breaks | high.breaks << 16;
  const std::uint32_t escapes = (low.escapes | high.escapes << 16) & ~(breaks << 1 | cr_before);
  cr_before = breaks >> 31;
  return {escapes, breaks};
}

// Where the open line starts (see LineStart), at `q`: after the last CR LF
// whose CR lies before `q`, or at `floor`, which holds `floor_line`
// characters of it.
__attribute__((target("ssse3"))) inline LineStart OpenLine(const std::uint8_t* q,
                                                           const std::uint8_t* floor,
                                                           std::int32_t floor_line) {
  // The CR looked for lies at `floor` or later and before `q`; its LF at q at
  // the most, which lies within the data.
  std::ptrdiff_t left = q - floor;
  for (; left >= kBlock; left -= kBlock) {
    const std::uint8_t* const p = floor + left - kBlock;
    const auto breaks = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(Load(p), _mm_set1_epi8('\r')),
                                        _mm_cmpeq_epi8(Load(p + 1), _mm_set1_epi8('\n')))));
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

__attribute__((target("ssse3,popcnt"), noinline)) bool SlowBlock(SizeState& s, SizeMasks m,
                                                                 const std::uint8_t* end) {
  return qp_encode::SlowBlockSteps<SizePass>(s, m, end);
}

#if TC_QP_ENCODE_COUNT_IN_ASM
// The constants of SizeBlocks, read from memory.
enum SizeConstant : unsigned {
  kExclamation,  // 0x21, the first literal
  kNonLiterals,  // a OneOf table of TAB, SPACE, ".", "=" and 0x7F
  kLineEnds,     // a OneOf table of CR and LF
  kCarriageReturn,
  kLineFeed,
  kSizeConstantCount
};
using Vector16 = std::array<std::uint8_t, 16>;
constexpr Vector16 Splat16(std::uint8_t b) {
  Vector16 v{};
  for (auto& x : v) x = b;
  return v;
}
alignas(16) constexpr std::array<Vector16, kSizeConstantCount> kSizeConstants = {
    Splat16(0x21),
    Vector16{' ', 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, '\t', 0x80, 0x80, 0x80, '=', '.',
             0x7F},
    Vector16{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, '\n', 0x80, 0x80, '\r',
             0x80, 0x80},
    Splat16('\r'), Splat16('\n')};

// The masks of the 16 bytes at `at` bytes past q (HalfMasks), as asm text:
// into xmm0 the CR LF marks and xmm4 the escapes, xmm7 holding the marks of
// the 16 bytes before (for an LF in their first lane) and taking these.
#define TC_QP_ENCODE_HALF_MASKS(at)                                  \
  "movdqu " at                                                       \
  "(%[q]), %%xmm0\n\t"                                               \
  "movdqu 1+" at                                                     \
  "(%[q]), %%xmm1\n\t"                                               \
  "movdqa %%xmm5, %%xmm2\n\t"                                        \
  "pcmpgtb %%xmm0, %%xmm2\n\t" /* low: 0x00 to 0x20, 0x80 to 0xFF */ \
  "movdqa %%xmm6, %%xmm3\n\t"                                        \
  "pshufb %%xmm0, %%xmm3\n\t"                                        \
  "pcmpeqb %%xmm0, %%xmm3\n\t" /* marked */                          \
  "movdqa %[line_ends], %%xmm4\n\t"                                  \
  "pshufb %%xmm1, %%xmm4\n\t"                                        \
  "pcmpeqb %%xmm1, %%xmm4\n\t" /* a CR or LF next */                 \
  "pcmpeqb %[carriage_return], %%xmm0\n\t"                           \
  "pcmpeqb %[line_feed], %%xmm1\n\t"                                 \
  "pand %%xmm1, %%xmm0\n\t" /* line_break */                         \
  "movdqa %%xmm2, %%xmm1\n\t"                                        \
  "pand %%xmm3, %%xmm1\n\t"  /* TAB and SPACE */                     \
  "por %%xmm3, %%xmm2\n\t"   /* every byte that is not a literal */  \
  "pandn %%xmm1, %%xmm4\n\t" /* blank_itself */                      \
  "movdqa %%xmm0, %%xmm1\n\t"                                        \
  "palignr $15, %%xmm7, %%xmm1\n\t" /* after_break */                \
  "movdqa %%xmm0, %%xmm7\n\t"                                        \
  "por %%xmm0, %%xmm4\n\t"                                           \
  "por %%xmm1, %%xmm4\n\t"                                           \
  "pandn %%xmm2, %%xmm4\n\t" /* is_escape */

// The 32-bit build's loop over the blocks of a round, as the AVX2 pass's
// SizeBlocks (see there why in assembly): two halves of 16 bytes a block,
// then the steps of TC_QP_ENCODE_COUNT_BLOCK. `after_cr` is all ones when
// the byte before s.in is the CR of a CR LF, else 0.
// (Built without a frame pointer whatever the flags: the asm takes EBP.)
__attribute__((target("ssse3,popcnt"), noinline, optimize("omit-frame-pointer"))) SizeMasks
SizeBlocks(SizeState& s, const std::uint8_t* last, std::uint32_t after_cr) {
  BlockCounts c(s);
  const auto& k = kSizeConstants;
  asm("movd %[after_cr], %%xmm7\n\t"
      "pshufd $0, %%xmm7, %%xmm7\n\t"  // the CR LF marks of the bytes before
      "movdqa %[exclamation], %%xmm5\n\t"
      "movdqa %[non_literals], %%xmm6\n"
      "1:\n\t" TC_QP_ENCODE_HALF_MASKS("0")
      "pmovmskb %%xmm4, %[escapes]\n\t"
      "pmovmskb %%xmm0, %[breaks]\n\t" TC_QP_ENCODE_HALF_MASKS("16")
      "pmovmskb %%xmm4, %[scratch]\n\t"
      "pmovmskb %%xmm0, %[cr]\n\t"
      "shl $16, %[scratch]\n\t"
      "or %[scratch], %[escapes]\n\t"
      "shl $16, %[cr]\n\t"
      "or %[cr], %[breaks]\n\t" TC_QP_ENCODE_COUNT_BLOCK
      : TC_QP_ENCODE_COUNT_OUTPUTS(c)
      : TC_QP_ENCODE_COUNT_INPUTS(last), TC_QP_ENCODE_MASK_INPUTS(after_cr, k)
      : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  return c.Store(s);
}
#undef TC_QP_ENCODE_HALF_MASKS
#endif

__attribute__((target("ssse3,popcnt"))) std::int64_t EncodedSize(const std::uint8_t* begin,
                                                                 const std::uint8_t* end) {
  SizeState s{begin, 0, 0, -2, 0, Carried(0), begin, 0, kExactStretch};
#if TC_QP_ENCODE_COUNT_IN_ASM
  qp_encode::CountRounds<SizeBlocks, SlowBlock>(s, end);
#else
  std::uint32_t cr_before = 0;
  while (end - s.in > kSizeBlock) {
    const std::uint8_t* q = s.in;
    // The last block of this round starts before `last`.
    const std::uint8_t* const last =
        (end - q > kCountedAtOnce ? q + kCountedAtOnce : end) - kSizeBlock;
    LoopCounts counts(s);
    CarriedWord carried = s.carried;
    SizeMasks m{};
    for (; q < last; q += kSizeBlock) {
      m = CountMasks(q, cr_before);
      // As in the AVX2 pass, in the loop itself: through an inline function
      // GCC's 32-bit build keeps the pointer on the stack (about 5% slower).
      const std::uint32_t escapes = m.escapes;
      const std::uint32_t breaks = m.breaks;
      // The lanes before the CR, or all 32 without a CR LF (when the block
      // has two or more, SlowBlock takes it).
      const std::uint32_t before_cr = breaks - 1;
      const std::int32_t to_cr =
          __builtin_popcount(before_cr) + 2 * __builtin_popcount(escapes & before_cr);
      // From the CR before to this one, or to the block's end.
      const std::int32_t span = counts.Span(to_cr);
      if ((breaks & before_cr) != 0 || span > kOneCutWidest + 2) break;
      const std::int32_t block =
          static_cast<std::int32_t>(kSizeBlock) + 2 * __builtin_popcount(escapes);
      const auto cr = static_cast<unsigned>(__builtin_popcount(before_cr));
      counts.Take(block, to_cr, breaks, Cut(NearEscapes(escapes, carried), cr, span, breaks));
      carried = Carried(escapes);
    }
    s.in = q;
    counts.Store(s);
    s.carried = carried;
    if (q < last) {
      // Whether the block before ends in the CR of a CR LF (after a
      // stretch, no block ends there).
      const bool stretched = SlowBlock(s, m, end);
      cr_before = !stretched && s.in[-1] == '\r' && s.in[0] == '\n' ? 1 : 0;
    }
    EndRound(s);
  }
#endif
  const LineStart line = OpenLine(s.in, s.floor, s.floor_line);
  return SizeTotal(s, line, qp_encode::ExactSize<SizePass>(line.in, end, line.line));
}

}  // namespace

// The bulk of QuotedPrintableEncodedSizeSsse3, out of line so that short data reaches the rule at
// once.
__attribute__((noinline)) static std::int64_t QuotedPrintableEncodedSizeSsse3Blocks(
    std::span<const std::uint8_t> in) {
  return EncodedSize(in.data(), in.data() + in.size());
}

std::int64_t QuotedPrintableEncodedSizeSsse3(std::span<const std::uint8_t> in) {
  if (in.size() <= kBlock) return QuotedPrintableEncodedSize(in);
  return QuotedPrintableEncodedSizeSsse3Blocks(in);
}

// The bulk of QuotedPrintableEncodeSsse3, out of line so that short data reaches the rule at once.
__attribute__((noinline)) static std::size_t QuotedPrintableEncodeSsse3Blocks(
    std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* const end = in.data() + in.size();
  std::uint8_t* const out_end = out.data() + out.size();
  const EncodeAt at = EncodeBlocks<true>(in.data(), end, out.data(), out_end, 0);
  const auto done = static_cast<std::size_t>(at.out - out.data());
  return done + QuotedPrintableEncodeFrom({at.in, end}, {at.out, out_end}, at.line);
}

std::size_t QuotedPrintableEncodeSsse3(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) {
  if (in.size() <= kBlock) return QuotedPrintableEncode(in, out);
  return QuotedPrintableEncodeSsse3Blocks(in, out);
}

}  // namespace codec

// Quoted-printable with AVX-512 (F, BW, VBMI and VBMI2), for CPUs that have
// it and popcnt.
#include <immintrin.h>

#include <bit>

#include "codecs/quoted_printable.h"
#include "codecs/x86/avx512_masks.h"
#include "codecs/x86/quoted_printable_decode_steps.h"

namespace codec {

// ---- Decoder ----
//
// Blocks of 64 bytes, each decided alone from the block itself, the two
// bytes before it and the two after it, so that they follow one another
// without a branch on the data. One table gives the class bits of a byte
// ("=", CR or LF, LF, TAB or SPACE), looked up for the block seen at four
// offsets (two bytes back to one on), and vpternlog on those bits gives the
// bytes to drop: the "=" of a soft line break, every byte an "=" consumes
// (escape digits, the CR or LF of a soft line break), and the blanks of a
// run that a line break ends. Each escape "=XY" becomes one
// byte in the lane of its "=", from a lookup of the digits at offsets 1 and
// 2, and vpcompressb packs the kept bytes. Two things a block cannot decide
// from its masks: an "=" that is another escape's digit ("==", "=4="), and a
// run of blanks that goes on past the block's end. Such a block keeps the
// bytes before it, and a scalar step takes one token at a time from there
// until the block masks hold again. The last bytes of the data are a block
// read and written with masks, with the end of the data standing where the
// byte after them would be, so nothing past either end is touched.

#define TC_QP_DECODE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

namespace {

using qp_decode::DecodeAt;
using qp_decode::DigitsAhead;
using qp_decode::IsBlank;
using qp_decode::Resync;

constexpr std::ptrdiff_t kDecodeBlock = 64;
// A whole block reads the two bytes after it: the digits of an "=" in its
// last two lanes.
constexpr std::ptrdiff_t kDecodeReach = kDecodeBlock + 2;

// The first n lanes of 64 (none for n below 1, all from 64 on).
inline std::uint64_t LanesBelow(std::ptrdiff_t n) {
  if (n <= 0) return 0;
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The lane of the last of n bytes (n from 1 to 64).
inline std::uint64_t LaneOfLastByte(std::ptrdiff_t n) {
  return std::uint64_t{1} << (static_cast<unsigned>(n - 1) & 63);
}

// The bits of `runs` in each run of them (a run of blanks) that holds a bit
// of `tops`, the tops being the runs' last bits: `tops` filled down through
// `runs`, 1, 2, 4 ... 32 places at a step.
inline std::uint64_t FillDown(std::uint64_t tops, std::uint64_t runs) {
  std::uint64_t filled = tops;
  std::uint64_t span = runs;  // lanes with the next 2^k - 1 lanes in runs too
  for (unsigned shift = 1; shift < 64; shift *= 2) {
    filled |= (filled >> shift) & span;
    span &= span >> shift;
  }
  return filled;
}

// What the decoder looks up, as bits of one byte per input byte, so that
// one table serves the block at each of its offsets.
constexpr std::uint8_t kClassEquals = 0x01;    // "="
constexpr std::uint8_t kClassLineEnd = 0x02;   // CR or LF
constexpr std::uint8_t kClassLineFeed = 0x04;  // LF
constexpr std::uint8_t kClassBlank = 0x08;     // TAB or SPACE

// The decoder's constant vectors, read from memory through a pointer the
// compiler cannot see through (it would otherwise build them from
// immediates in the loop, two instructions each). The 64-bit build holds
// them all in registers; the 32-bit build, with 8 vector registers, holds
// the two that every offset of a block uses and reads the others at each
// use, as the memory operand of an instruction.
enum DecodeConstant : unsigned {
  kClasses,       // the class bits of bytes 0x00 to 0x3F (kClass...)
  kLowSix,        // 0x3F
  kLowBit,        // 0x01
  kLastLane,      // 0x01 in lane 63, 0 elsewhere
  kHexLow,        // the hexadecimal value of bytes 0x00 to 0x3F, 0 for no digit
  kHexHigh,       // the same for 0x40 to 0x7F
  kBelowHighBit,  // 0x7F
  kDecodeConstantCount
};
using Vector64 = std::array<std::uint8_t, 64>;
constexpr Vector64 SplatBytes(unsigned b) {
  Vector64 v{};
  for (auto& x : v) x = static_cast<std::uint8_t>(b);
  return v;
}
constexpr Vector64 ClassTable() {
  Vector64 v{};
  v['='] = kClassEquals;
  v['\r'] = kClassLineEnd;
  v['\n'] = kClassLineEnd | kClassLineFeed;
  v[' '] = kClassBlank;
  v['\t'] = kClassBlank;
  return v;
}
constexpr Vector64 LastLane() {
  Vector64 v{};
  v[63] = 0x01;
  return v;
}
constexpr Vector64 HexValuesFrom(unsigned first) {
  Vector64 v{};
  for (unsigned i = 0; i < 64; ++i) v[i] = kHexDigitValues[first + i];
  return v;
}
alignas(64) constexpr std::array<Vector64, kDecodeConstantCount> kDecodeConstants = {
    ClassTable(),        SplatBytes(0x3F),    SplatBytes(0x01), LastLane(),
    HexValuesFrom(0x00), HexValuesFrom(0x40), SplatBytes(0x7F)};

class DecodeConstants {
 public:
  TC_QP_DECODE_AVX512 DecodeConstants() {
    const std::uint8_t* table = kDecodeConstants[0].data();
    asm("" : "+r"(table));
#if defined(__i386__)
    table_ = table;
    classes_ = _mm512_load_si512(table + std::size_t{64} * kClasses);
    low_six_ = _mm512_load_si512(table + std::size_t{64} * kLowSix);
    low_bit_ = _mm512_load_si512(table + std::size_t{64} * kLowBit);
#else
    for (unsigned i = 0; i < kDecodeConstantCount; ++i) {
      vectors_[i] = _mm512_load_si512(table + std::size_t{64} * i);
    }
#endif
  }
  TC_QP_DECODE_AVX512 __m512i operator[](DecodeConstant k) const {
#if defined(__i386__)
    if (k == kClasses) return classes_;
    if (k == kLowSix) return low_six_;
    if (k == kLowBit) return low_bit_;
    return _mm512_load_si512(table_ + std::size_t{64} * k);
#else
    return vectors_[k];
#endif
  }

 private:
#if defined(__i386__)
  const std::uint8_t* table_;
  __m512i classes_;
  __m512i low_six_;
  __m512i low_bit_;
#else
  __m512i vectors_[kDecodeConstantCount];
#endif
};

TC_QP_DECODE_AVX512 inline __m512i Load64(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// The class bits of each byte of x: bytes from 0x3F on are looked up as
// 0x3F ("?"), which is in no class, so one vpermb of 64 entries serves
// every byte. Classes as bits of whole bytes, not mask bits, combine three
// at a time with vpternlog on the vector units; mask registers are the
// scarcer unit on this core (an operation on them competes with the
// compares that make masks).
TC_QP_DECODE_AVX512 inline __m512i ClassesOf(__m512i x, const DecodeConstants& k) {
  // (The zero-masking form with every lane: the plain one trips the
  // compiler's uninitialized-value warning on its unused merge source.)
  return _mm512_maskz_permutexvar_epi8(_cvtu64_mask64(~std::uint64_t{0}),
                                       _mm512_min_epu8(x, k[kLowSix]), k[kClasses]);
}

// Class bits moved down by `places` within each byte (a 16-bit shift: the
// bits that come down from the upper byte of a pair land in bits no test
// reads).
template <int kPlaces>
TC_QP_DECODE_AVX512 inline __m512i Down(__m512i c) {
  return _mm512_srli_epi16(c, kPlaces);
}

// vpternlog's truth tables for its operands A, B, C.
constexpr int kAOrBAndNotC = 0xF4;  // A | (B & ~C)
constexpr int kAOrBAndC = 0xF8;     // A | (B & C)
constexpr int kAAndBOrC = 0xEA;     // (A & B) | C

// The digit value of each byte of c, 0 for a byte that is no digit: bytes
// from 0x80 on are looked up as 0x7F, which is none (vpermi2b reads only the
// low 7 bits of an index). A min, not a mask: mask registers are the
// scarcer unit here.
TC_QP_DECODE_AVX512 inline __m512i DigitValues(__m512i c, const DecodeConstants& k) {
  return _mm512_permutex2var_epi8(k[kHexLow], _mm512_min_epu8(c, k[kBelowHighBit]), k[kHexHigh]);
}

// Mask registers hold the few masks a block needs in the end: an OR of
// two, and whether any lane is set.
TC_QP_DECODE_AVX512 inline __mmask64 Or(__mmask64 a, __mmask64 b) { return _kor_mask64(a, b); }
TC_QP_DECODE_AVX512 inline bool AnyLane(__mmask64 m) { return _kortestz_mask64_u8(m, m) == 0; }

// A block's classes, each in bit 0 of a lane's byte (the other bits hold
// whatever the shifts and lookups left there).
struct BlockClasses {
  __m512i here;      // the class bits of the block's own bytes: "=" in bit 0
  __m512i consumed;  // the bytes "=" consume
  __m512i blanks;    // TAB and SPACE lanes, digits among them
  __m512i ends_run;  // lanes whose next byte is CR or LF
  __mmask64 keep;    // the lanes whose byte is written (an escape's "=" among them)
  __mmask64 equals;  // "=" lanes
  __mmask64 rare;    // blanks that may be dropped, or lanes the masks cannot decide
};

// The classes of the block at q. `n` is how many bytes the data holds from
// q on; a masked block reads only those (the rest as 0, which decodes as an
// absent byte does: no digit, no CR or LF). q[-2] and q[-1] lie within the
// data, and an "=" among them is no other escape's digit. (Each class is
// worked out where the next step needs it and the masks taken as soon as
// they can be, so that the 32-bit build, with 8 vector registers, holds
// few vectors at a time.)
template <bool kMasked>
[[gnu::always_inline]] TC_QP_DECODE_AVX512 inline BlockClasses Classes(const std::uint8_t* q,
                                                                       std::ptrdiff_t n, __m512i& v,
                                                                       __m512i& next1,
                                                                       __m512i& next2,
                                                                       const DecodeConstants& k) {
  __m512i back1;
  __m512i back2;
  if constexpr (kMasked) {
    back2 = _mm512_maskz_loadu_epi8(x86::FirstLanes(n + 2), q - 2);
    back1 = _mm512_maskz_loadu_epi8(x86::FirstLanes(n + 1), q - 1);
    v = _mm512_maskz_loadu_epi8(x86::FirstLanes(n), q);
    next1 = _mm512_maskz_loadu_epi8(x86::FirstLanes(n - 1), q + 1);
    next2 = _mm512_maskz_loadu_epi8(x86::FirstLanes(n - 2), q + 2);
  } else {
    back2 = Load64(q - 2);
    back1 = Load64(q - 1);
    v = Load64(q);
    next1 = Load64(q + 1);
    next2 = Load64(q + 2);
  }
  const __m512i behind = ClassesOf(back1, k);
  const __m512i here = ClassesOf(v, k);
  // The byte after an "=" is always consumed: a digit, or the CR or LF of a
  // soft line break. The byte after that too, unless the "=" began "=" LF
  // or "=" CR without an LF: the LF bit of the byte between, or its CR-or-LF
  // bit brought up to that place with no LF here.
  const __m512i third_stays = _mm512_ternarylogic_epi64(behind, _mm512_add_epi8(behind, behind),
                                                        here, kAOrBAndNotC);  // bit 2
  const __m512i consumed =
      _mm512_ternarylogic_epi64(behind, ClassesOf(back2, k), Down<2>(third_stays), kAOrBAndNotC);
  const __m512i after = ClassesOf(next1, k);
  const __m512i ends_run = Down<1>(after);
  const __m512i low_bit = k[kLowBit];
  const __mmask64 lanes = kMasked ? x86::FirstLanes(n) : _cvtu64_mask64(~std::uint64_t{0});
  const __mmask64 keep = _mm512_mask_testn_epi8_mask(
      lanes, _mm512_ternarylogic_epi64(consumed, here, ends_run, kAOrBAndC), low_bit);
  // An "=" that is a digit, or blanks before a line break (which text never
  // has: an encoder escapes them), or a blank in the last lane with another
  // after it, which may run on (a masked block reads none past the data).
  const __m512i ends_or_runs_on =
      _mm512_ternarylogic_epi64(Down<3>(after), k[kLastLane], ends_run, kAAndBOrC);
  const __m512i blanks = Down<3>(here);
  const __m512i rare_lanes = _mm512_ternarylogic_epi64(
      here, consumed, _mm512_and_si512(blanks, ends_or_runs_on), kAAndBOrC);
  return {here,
          consumed,
          blanks,
          ends_run,
          keep,
          _mm512_test_epi8_mask(here, low_bit),
          _mm512_test_epi8_mask(rare_lanes, low_bit)};
}

// The lanes of a class, from bit 0 of each byte.
TC_QP_DECODE_AVX512 inline std::uint64_t LanesOf(__m512i c, const DecodeConstants& k) {
  return _cvtmask64_u64(_mm512_test_epi8_mask(c, k[kLowBit]));
}

// The masks a block needs on its common path: the lanes written, the "="
// lanes (whose byte is the escape's), and whether the block is rare. A
// masked block takes the end of the data, when it lies within the block,
// as the end of a line for blanks.
struct BlockMasks {
  __mmask64 keep;
  __mmask64 equals;
  bool rare;
};
template <bool kMasked>
[[gnu::always_inline]] TC_QP_DECODE_AVX512 inline BlockMasks Classify(const std::uint8_t* q,
                                                                      std::ptrdiff_t n, __m512i& v,
                                                                      __m512i& next1,
                                                                      __m512i& next2,
                                                                      const DecodeConstants& k) {
  const BlockClasses c = Classes<kMasked>(q, n, v, next1, next2, k);
  __mmask64 rare = c.rare;
  if constexpr (kMasked) {
    if (n <= kDecodeBlock) {  // blanks at the end of the data
      const __mmask64 last = _kandn_mask64(x86::FirstLanes(n - 1), x86::FirstLanes(n));
      rare = Or(rare, _mm512_mask_test_epi8_mask(last, c.blanks, k[kLowBit]));
    }
  }
  return {c.keep, c.equals, AnyLane(rare)};
}

// The lanes of the classes a rare block settles from, worked out again
// apart from the common path, so that it holds none of them in registers.
struct ClassLanes {
  std::uint64_t equals;
  std::uint64_t consumed;
  std::uint64_t blanks;
  std::uint64_t ends_run;
};
template <bool kMasked>
[[gnu::noinline]] TC_QP_DECODE_AVX512 ClassLanes LanesOfBlock(const std::uint8_t* q,
                                                              std::ptrdiff_t n) {
  const DecodeConstants k;
  __m512i v;
  __m512i next1;
  __m512i next2;
  const BlockClasses c = Classes<kMasked>(q, n, v, next1, next2, k);
  std::uint64_t ends_run = LanesOf(c.ends_run, k);
  if (kMasked && n <= kDecodeBlock) ends_run |= LaneOfLastByte(n);  // the data's end
  return {LanesOf(c.here, k), LanesOf(c.consumed, k), LanesOf(c.blanks, k), ends_run};
}

// For a block whose masks say `rare`: `keep` less the blanks before line
// breaks, and the first lane the masks cannot decide, or 64 when there is
// none. The lanes from that one on are taken from `keep`, and also those of
// the token it belongs to, which then starts at `decided`: an "=" digit's
// escape (its "=" is one or two lanes before the digit, and may lie before
// the block), or a run of blanks that goes on past the block.
struct Settled {
  std::uint64_t keep;
  std::ptrdiff_t first;
  std::ptrdiff_t decided;
};
[[gnu::noinline]] Settled Settle(const std::uint8_t* q, std::ptrdiff_t n, std::uint64_t keep,
                                 std::uint64_t equals, std::uint64_t consumed, std::uint64_t blanks,
                                 std::uint64_t ends_run) {
  // RFC 2045 6.7 rule 3: blanks at the end of a line or of the data go.
  // Blanks that are digits are no part of a run; the byte after a blank
  // that is none is never consumed by an "=", so a CR or LF there ends a
  // line.
  blanks &= ~consumed;
  keep &= ~FillDown(blanks & ends_run, blanks);
  std::uint64_t hard = equals & consumed;
  if (n > kDecodeBlock && IsBlank(q[kDecodeBlock])) hard |= blanks & (std::uint64_t{1} << 63);
  if (hard == 0) return {keep, kDecodeBlock, 0};
  const auto first = static_cast<std::ptrdiff_t>(__builtin_ctzll(hard));
  std::ptrdiff_t decided = 0;
  if ((equals >> first & 1) != 0) {
    decided = q[first - 1] == '=' ? first - 1 : first - 2;
  } else {
    const std::uint64_t others = ~blanks;  // the run's lanes are the top ones
    decided = others == 0 ? 0 : 64 - __builtin_clzll(others);
  }
  return {keep & LanesBelow(decided), first, decided};
}

// The scalar step after the block at q, from its lane `decided` (or the
// first byte after what an "=" before the block consumes) past lane `first`.
template <bool kFill>
[[gnu::noinline]] DecodeAt TokensFrom(DecodeAt at, const std::uint8_t* q, std::ptrdiff_t decided,
                                      std::ptrdiff_t first, const std::uint8_t* end) {
  at.in = decided > 0 ? q + decided : q + DigitsAhead(q, end);
  Resync<kFill>(at, q + first + 1, end);
  return at;
}

// One block at q, of 64 lanes or, masked, of the bytes left when fewer.
// The bytes before its first hard lane are written (or counted) from the
// masks; a scalar step then takes tokens past that lane, to where a block
// can start again. Whether the block went without the scalar step (and so
// took 64 bytes of data, or all that was left, and wrote at most as many).
template <bool kFill, bool kMasked>
[[gnu::always_inline]] TC_QP_DECODE_AVX512 inline bool DecodeBlock(const std::uint8_t*& q,
                                                                   std::uint8_t*& out,
                                                                   std::ptrdiff_t& count,
                                                                   const std::uint8_t* end,
                                                                   const DecodeConstants& k) {
  const std::ptrdiff_t n = end - q;
  __m512i v;
  __m512i next1;
  __m512i next2;
  const BlockMasks m = Classify<kMasked>(q, n, v, next1, next2, k);
  __mmask64 keep = m.keep;
  Settled settled{0, kDecodeBlock, 0};
  if (m.rare) [[unlikely]] {
    const ClassLanes c = LanesOfBlock<kMasked>(q, n);
    settled = Settle(q, n, _cvtmask64_u64(keep), c.equals, c.consumed, c.blanks, c.ends_run);
    keep = _cvtu64_mask64(settled.keep);
  }
  const auto kept = static_cast<std::ptrdiff_t>(x86::MaskCount(keep));
  if constexpr (kFill) {
#if defined(__i386__)
    if constexpr (!kMasked) {
      // The 32-bit build reads the block's bytes again rather than hold
      // them across the classes in registers it does not have. (The empty
      // asm hides that q is unchanged, so that the compiler cannot reuse
      // the first loads; on q itself, not a copy, which would take a
      // general register the block's count then spills for.)
      asm("" : "+r"(q));
      v = Load64(q);
      next1 = Load64(q + 1);
      next2 = Load64(q + 2);
    }
#endif
    const __m512i bytes =
        _mm512_or_si512(_mm512_slli_epi16(DigitValues(next1, k), 4), DigitValues(next2, k));
    const __m512i packed =
        _mm512_maskz_compress_epi8(keep, _mm512_mask_blend_epi8(m.equals, v, bytes));
    if constexpr (kMasked) {
      _mm512_mask_storeu_epi8(out, x86::FirstLanes(kept), packed);
    } else {
      _mm512_storeu_si512(out, packed);
    }
    out += kept;
  } else {
    count += kept;
  }
  if (settled.first == kDecodeBlock) [[likely]] {
    q += kMasked && n < kDecodeBlock ? n : kDecodeBlock;
    return true;
  }
  const DecodeAt at = TokensFrom<kFill>({q, out, count}, q, settled.decided, settled.first, end);
  q = at.in;
  out = at.out;
  count = at.count;
  return false;
}

// The whole decoding of [begin, end) from `out` on (or counted): the first
// two bytes by the scalar step, so that every block can look two bytes
// back, then whole blocks while the data holds one and the two bytes after
// it and the output has room for a whole store, then masked blocks.
template <bool kFill>
TC_QP_DECODE_AVX512 DecodeAt DecodeAll(const std::uint8_t* begin, const std::uint8_t* end,
                                       std::uint8_t* out, const std::uint8_t* out_end) {
  DecodeAt at{begin, out, 0};
  if (end - begin < 2) {  // (an empty span may have no data pointer)
    Resync<kFill>(at, end, end);
    return at;
  }
  Resync<kFill>(at, begin + 2, end);
  const std::uint8_t* q = at.in;
  std::uint8_t* o = at.out;
  std::ptrdiff_t count = at.count;
  const DecodeConstants k;
#if defined(__i386__)
  // The 32-bit build counts down the whole blocks that certainly fit, from
  // both ends at once (each block without a scalar step takes 64 bytes of
  // data and writes at most 64), and looks at the ends again only after a
  // scalar step: with its 7 general registers it would otherwise read both
  // ends from the stack at every block, loads behind the block's store that
  // cost the fill pass a sixth of its time.
  while (true) {
    std::ptrdiff_t blocks = (end - q - (kDecodeReach - kDecodeBlock)) / kDecodeBlock;
    if constexpr (kFill) blocks = std::min(blocks, (out_end - o) / kDecodeBlock);
    if (blocks <= 0) break;
    while (DecodeBlock<kFill, false>(q, o, count, end, k) && --blocks != 0) {
    }
  }
#else
  while (end - q >= kDecodeReach && (!kFill || out_end - o >= kDecodeBlock)) {
    DecodeBlock<kFill, false>(q, o, count, end, k);
  }
#endif
  while (q < end) DecodeBlock<kFill, true>(q, o, count, end, k);
  return {q, o, count};
}

}  // namespace

std::int64_t QuotedPrintableDecodedSizeAvx512(std::span<const std::uint8_t> in) {
  return DecodeAll<false>(in.data(), in.data() + in.size(), nullptr, nullptr).count;
}

std::size_t QuotedPrintableDecodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) {
  const DecodeAt at =
      DecodeAll<true>(in.data(), in.data() + in.size(), out.data(), out.data() + out.size());
  return static_cast<std::size_t>(at.out - out.data());
}

#undef TC_QP_DECODE_AVX512

// ---- Encoder ----
//
// Blocks of 64 bytes. A byte lookup on each byte and on the bytes before
// and after it gives each byte's width (1 character, 3 for an escape) and
// the place on its line from which it is a cut point: 68 for an escape (a
// soft line break goes before it), 74 for a byte that stands for itself (a
// soft line break follows it); the CR and LF of a CR LF never are. A prefix
// sum of the widths gives where each byte's characters start, and with the
// line length at the block's start (and 0 after its first CR LF) each
// byte's place on its line: a byte is a cut point when its place reaches its
// threshold, and only the first such byte of a line counts.
//
// Most blocks of text hold at most one CR LF and at most one cut point.
// For them the line length after the block is found in the vector unit
// from the one before, by an add, a compare and a compress, and everything
// else follows from masks without a branch on the data. The other blocks (a
// second cut point or a second CR LF, or a CR whose LF is the next block's
// first byte) take the general step: it writes the block up to where it
// must end, its first soft line break included, and the next block starts
// there.
//
// A block of at most two escapes (most blocks of text) is written by
// permutes: the index of each of its first 64 characters and of its last
// 64 is the lane, moved two places for each escape before (or after) it
// by masks of the escapes' lanes, and the soft line break is put into the
// first. Other blocks are each byte spread over three lanes (the byte
// itself or "=", then the two digits of an escape, zero in lanes an escape
// does not use) and compressed to the nonzero lanes; the characters after
// the soft line break are stored three places on. Stores run past the
// block's characters while the output has room, and are masked to them
// near its end; the last block reads the end of the data with masks. No
// byte outside the input or the output is ever touched.

#define TC_QP_ENCODE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))
// The steps of a pass, inlined into it.
#define TC_QP_ENCODE_STEP TC_QP_ENCODE_AVX512 __attribute__((always_inline)) inline

namespace {
namespace qp_encode_avx512 {

constexpr int kBlock = 64;
// Shorter data goes to the rule: a few bytes take less time there than the
// lookups and sums of a block.
constexpr std::size_t kShortest = 32;
// An escape goes to a new line when the line holds this many characters; a
// soft line break follows the character that takes a line to 75.
constexpr std::uint8_t kEscapeCut = 68;
constexpr std::uint8_t kItselfCut = 74;
// Thresholds of the CR and of the LF of a CR LF: never reached.
constexpr std::uint8_t kBreakCr = 0xFE;
constexpr std::uint8_t kBreakLf = 0xFF;
// A block's stores reach this far past its output position: 192
// characters, a soft line break, and a whole vector past the last part.
constexpr std::ptrdiff_t kRoom = 200;

// The class of a byte as the byte itself (bits 0-2), as the byte after
// another (bits 3-4) and as the byte before another (bit 5); bytes from
// 0x7F on are looked up as 0x7F.
enum : std::uint8_t { kText = 0, kBlank = 1, kCr = 2, kLf = 3, kOther = 4 };
constexpr std::uint8_t kNextIsLf = 1 << 3;
constexpr std::uint8_t kNextIsCr = 2 << 3;
constexpr std::uint8_t kAfterCr = 1 << 5;

struct alignas(64) Tables {
  std::array<std::uint8_t, 128> classes;
  // By the three classes of a byte: its width, its cut threshold, and how
  // far past its start a soft line break at it goes (1 after a byte that
  // stands for itself, 0 before an escape).
  std::array<std::uint8_t, 64> widths;
  std::array<std::uint8_t, 64> thresholds;
  std::array<std::uint8_t, 64> cut_steps;
  // The hexadecimal digits four times: a byte lookup reads the low six bits.
  std::array<std::uint8_t, 64> digits;
  // Part j of the spread holds lanes 64j to 64j + 63 of the three lanes a
  // byte: lane 3i is byte i (or "="), 3i + 1 its high digit, 3i + 2 its low
  // digit. `spread` picks the bytes (0 to 63) and high digits (64 + i),
  // `spread_low` the low digits, in the lanes that `low_lanes` marks.
  std::array<std::array<std::uint8_t, 64>, 3> spread;
  std::array<std::array<std::uint8_t, 64>, 3> spread_low;
  std::array<std::uint64_t, 3> low_lanes;
  // Within each 8 bytes, the index of its first byte.
  std::array<std::uint8_t, 64> word_start;
  std::array<std::uint8_t, 64> soft_break;
  // The lane numbers, and for a soft line break at lane p of a part, read
  // from 64 - p on: what each lane's index moves by (0 before the break,
  // into the second source for its three lanes, 3 back after it), and the
  // break's characters at its lanes. At p = 64 the part stays as it is.
  std::array<std::uint8_t, 64> lanes;
  std::array<std::uint8_t, 128> insert_moves;
  std::array<std::uint8_t, 128> insert_chars;
};

constexpr Tables kTables = [] {
  Tables t{};
  for (unsigned b = 0; b < 128; ++b) {
    std::uint8_t c = kOther;
    if (b == '\t' || b == ' ') c = kBlank;
    if (b == '\r') c = kCr;
    if (b == '\n') c = kLf;
    if (b >= 0x21 && b <= 0x7E && b != '.' && b != '=') c = kText;
    if (b == '\n') c |= kNextIsLf;
    if (b == '\r') c |= kNextIsCr | kAfterCr;
    t.classes[b] = c;
  }
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned self = i & 7;
    const bool next_breaks = (i & (kNextIsLf | kNextIsCr)) != 0;
    // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before
    // text; rule 4: CR LF is a line break.
    const bool itself = self == kText || (self == kBlank && !next_breaks);
    const bool break_cr = self == kCr && (i & (kNextIsLf | kNextIsCr)) == kNextIsLf;
    const bool break_lf = self == kLf && (i & kAfterCr) != 0;
    t.widths[i] = itself || break_cr || break_lf ? 1 : 3;
    t.thresholds[i] = break_cr ? kBreakCr : break_lf ? kBreakLf : itself ? kItselfCut : kEscapeCut;
    t.cut_steps[i] = itself ? 1 : 0;
    t.digits[i] = static_cast<std::uint8_t>(kUpperHexDigits[i & 15]);
    t.word_start[i] = static_cast<std::uint8_t>(i & ~7u);
  }
  for (unsigned j = 0; j < 3; ++j) {
    for (unsigned l = 0; l < 64; ++l) {
      const unsigned slot = 64 * j + l;
      const auto byte = static_cast<std::uint8_t>(slot / 3);
      switch (slot % 3) {
        case 0:
          t.spread[j][l] = byte;
          break;
        case 1:
          t.spread[j][l] = static_cast<std::uint8_t>(64 + byte);
          break;
        default:
          t.spread_low[j][l] = byte;
          t.low_lanes[j] |= std::uint64_t{1} << l;
          break;
      }
    }
  }
  for (unsigned i = 0; i < 128; ++i) {
    t.insert_moves[i] = i < 64 ? 0 : i < 67 ? 64 : static_cast<std::uint8_t>(-3);
    if (i < 64) t.lanes[i] = static_cast<std::uint8_t>(i);
  }
  t.insert_chars[64] = '=';
  t.insert_chars[65] = '\r';
  t.insert_chars[66] = '\n';
  t.soft_break[0] = '=';
  t.soft_break[1] = '\r';
  t.soft_break[2] = '\n';
  return t;
}();

TC_QP_ENCODE_STEP __m512i Load(const void* p) { return _mm512_loadu_si512(p); }
TC_QP_ENCODE_STEP __m512i Bytes(int b) { return _mm512_set1_epi8(static_cast<char>(b)); }
TC_QP_ENCODE_STEP __m512i Zero() { return _mm512_setzero_si512(); }
// The bytes of `table` at the low six bits of each byte of `index`.
TC_QP_ENCODE_STEP __m512i Lookup(__m512i index, const std::array<std::uint8_t, 64>& table) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, Load(table.data()));
}
// Lane 0 of v in every lane (a broadcast: shorter than a permute).
TC_QP_ENCODE_STEP __m512i Spread0(__m512i v) {
  return _mm512_maskz_broadcastb_epi8(~__mmask64{0}, _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
}
// Lane 0 of v, as a number from 0 to 255.
TC_QP_ENCODE_STEP int Lane0(__m512i v) { return _mm512_cvtsi512_si32(v) & 0xFF; }
// A left shift of each 8 bytes by `bits`, and the 8-byte words of `v` moved
// up by `words` places, zeros coming in. (The masked forms: the plain ones
// read an undefined vector that the compiler warns of.)
TC_QP_ENCODE_STEP __m512i ShiftUp(__m512i v, unsigned bits) {
  return _mm512_maskz_slli_epi64(0xFF, v, bits);
}
template <int kWords>
TC_QP_ENCODE_STEP __m512i WordsUp(__m512i v) {
  return _mm512_maskz_alignr_epi64(0xFF, v, Zero(), 8 - kWords);
}

// The first n lanes of 64, all of them from n = 64 on and none for n below
// 0; worked out without a branch (a shift by 64 would give 0 lanes).
inline std::uint64_t FirstLanes(std::int64_t n) {
  const auto m = static_cast<std::uint64_t>(n & ~(n >> 63));  // max(n, 0)
  return (std::uint64_t{m < 64} << (m & 63)) - 1;
}
// The lanes up to and including the first marked one; all of them when
// none is marked.
inline std::uint64_t UpToFirst(std::uint64_t m) { return m ^ (m - 1); }
TC_QP_ENCODE_STEP int Count(std::uint64_t m) { return __builtin_popcountll(m); }
// The index of the first marked lane, 64 when none is: the lanes below it.
TC_QP_ENCODE_STEP int First(std::uint64_t m) { return Count(~m & (m - 1)); }

// The class of each byte of x.
TC_QP_ENCODE_STEP __m512i Classes(__m512i x) {
  return _mm512_permutex2var_epi8(Load(kTables.classes.data()), _mm512_min_epu8(x, Bytes(0x7F)),
                                  Load(kTables.classes.data() + 64));
}

// What a block's lookups and sums found, before the line length comes in.
struct Block {
  __m512i bytes;
  __m512i thresholds;
  __m512i starts;    // where each byte's characters start in the block
  __m512i cut_ends;  // where a soft line break at each byte would go
  __m512i restart;   // where the line after the first CR LF starts; 255: none
  __m512i total;     // the block's characters
  std::uint64_t escapes;
  std::uint64_t breaks;    // the CR of each CR LF
  std::uint64_t in_first;  // the bytes up to the first CR LF's LF
  std::uint64_t valid;     // the bytes that lie within the data
};

// Reads the block at q: all 64 bytes and the one after, or (kTail) the
// bytes up to `end`, 64 or fewer.
template <bool kTail>
TC_QP_ENCODE_STEP Block ReadBlock(const std::uint8_t* q, const std::uint8_t* begin,
                                  const std::uint8_t* end) {
  Block b;
  b.valid = ~std::uint64_t{0};
  __m512i next;
  if constexpr (kTail) {
    b.valid = FirstLanes(end - q);
    b.bytes = _mm512_maskz_loadu_epi8(b.valid, q);
    // No byte follows the last: it reads as a CR, before which neither
    // TAB nor SPACE stands for itself and no CR makes a line break.
    next = _mm512_mask_loadu_epi8(Bytes('\r'), b.valid >> 1, q + 1);
  } else {
    b.bytes = Load(q);
    next = Load(q + 1);
  }
  // The byte before the data reads as 0 (and in the last block, no byte
  // past the last is read).
  const std::uint64_t before_lanes =
      (q == begin ? ~std::uint64_t{1} : ~std::uint64_t{0}) & (b.valid << 1 | 1);
  const __m512i before = _mm512_maskz_loadu_epi8(before_lanes, q - 1);
  // Bits 0-2 from the byte, 3-4 from the byte after it, 5 from the one
  // before (a select of bits: c ? a : b).
  const __m512i index = _mm512_ternarylogic_epi32(
      _mm512_ternarylogic_epi32(Classes(b.bytes), Classes(next), Bytes(7), 0xE4), Classes(before),
      Bytes(0x1F), 0xE4);
  const __m512i widths = Lookup(index, kTables.widths);
  b.thresholds = Lookup(index, kTables.thresholds);
  if constexpr (kTail) {
    // Never a soft line break after the last character of the data.
    const __mmask64 last = b.valid ^ (b.valid >> 1);
    b.thresholds = _mm512_mask_mov_epi8(
        b.thresholds, _mm512_mask_cmpeq_epi8_mask(last, b.thresholds, Bytes(kItselfCut)),
        Bytes(0xFF));
  }
  b.escapes = _mm512_test_epi8_mask(widths, Bytes(2)) & b.valid;
  b.breaks = _mm512_cmpeq_epi8_mask(b.thresholds, Bytes(kBreakCr));

  // The prefix sum of the widths: within each 8 bytes by shifts, across
  // them by the sums of the 8 bytes before.
  __m512i sum = _mm512_add_epi8(widths, ShiftUp(widths, 8));
  sum = _mm512_add_epi8(sum, ShiftUp(sum, 16));
  sum = _mm512_add_epi8(sum, ShiftUp(sum, 32));
  __m512i carry = WordsUp<1>(_mm512_sad_epu8(widths, Zero()));
  carry = _mm512_add_epi64(carry, WordsUp<1>(carry));
  carry = _mm512_add_epi64(carry, WordsUp<2>(carry));
  carry = _mm512_add_epi64(carry, WordsUp<4>(carry));
  carry = _mm512_shuffle_epi8(carry, Load(kTables.word_start.data()));
  const __m512i ends = _mm512_add_epi8(sum, carry);
  b.starts = _mm512_sub_epi8(ends, widths);
  b.total = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, Bytes(63), ends);
  b.cut_ends = _mm512_add_epi8(b.starts, Lookup(index, kTables.cut_steps));
  b.restart = _mm512_add_epi8(
      Spread0(_mm512_mask_compress_epi8(Bytes(0xFF - 2), b.breaks, b.starts)), Bytes(2));
  b.in_first = _mm512_cmplt_epu8_mask(b.starts, b.restart);
  return b;
}

// Each byte's place on its line, from `line` at the block's start and from
// 0 after its first CR LF: right up to the line's first cut point.
TC_QP_ENCODE_STEP __m512i Places(const Block& b, __m512i line) {
  return _mm512_mask_add_epi8(_mm512_sub_epi8(b.starts, b.restart), b.in_first, b.starts, line);
}

// A store with a mask costs several plain ones, even with no lane to
// store: those are skipped.
TC_QP_ENCODE_STEP void StoreLanes(std::uint8_t* to, std::uint64_t lanes, __m512i x) {
  if (lanes != 0) _mm512_mask_storeu_epi8(to, lanes, x);
}

// Writes the block's first `stream` characters (no soft line break among
// them) from `out` on, with a soft line break before the one at `cut` if
// `soft`, and (kTwoCuts) another before the one at `cut2` (cut <= cut2) if
// `soft2`. kExact stores nothing past them; otherwise the stores reach
// kRoom bytes past `out`.
template <bool kExact, bool kTwoCuts>
TC_QP_ENCODE_STEP void StoreBlock(const Block& b, std::uint8_t* out, int stream, int cut, bool soft,
                                  int cut2 = 0, bool soft2 = false) {
  const __m512i digits = Load(kTables.digits.data());
  const __m512i v = b.bytes;
  const __m512i bytes = _mm512_mask_mov_epi8(v, b.escapes, Bytes('='));
  const __m512i high = _mm512_maskz_permutexvar_epi8(b.escapes, _mm512_srli_epi16(v, 4), digits);
  const __m512i low = _mm512_maskz_permutexvar_epi8(b.escapes, v, digits);
  __m512i packed[3];
  int at[4] = {0, 0, 0, 0};
  for (int j = 0; j < 3; ++j) {
    __m512i part = _mm512_permutex2var_epi8(bytes, Load(kTables.spread[j].data()), high);
    part = _mm512_mask_permutexvar_epi8(part, kTables.low_lanes[j],
                                        Load(kTables.spread_low[j].data()), low);
    const __mmask64 keep = _mm512_test_epi8_mask(part, part);
    packed[j] = _mm512_maskz_compress_epi8(keep, part);
    at[j + 1] = at[j] + Count(keep);
  }
  if constexpr (!kExact && !kTwoCuts) {
    // Stores masked by the data cost several times a plain one: the soft
    // line break goes into the part that holds the cut, three lanes opened
    // there by an expand, and the parts after it are stored three places
    // on. A part that the three lanes would push past its 64 lanes takes
    // the masked stores below.
    if ((at[1] < 62 && at[2] - at[1] < 62 && at[3] - at[2] < 62) || !soft) {
      const __m512i soft_break = Load(kTables.soft_break.data());
      for (int j = 0; j < 3; ++j) {
        const int p = cut - at[j];
        const std::uint64_t gap =
            soft && p >= 0 && p < 62 ? std::uint64_t{7} << p : std::uint64_t{0};
        const __m512i part =
            _mm512_mask_expand_epi8(_mm512_maskz_expand_epi8(gap, soft_break), ~gap, packed[j]);
        _mm512_storeu_si512(out + at[j] + (soft && p < 0 ? 3 : 0), part);
      }
      return;
    }
  }
  // Each part's lanes before the cut where they are, the others three on
  // (and six on from the second cut); the parts in order, each overwriting
  // what the one before stored past its end.
  for (int j = 0; j < 3; ++j) {
    if constexpr (kExact) {
      StoreLanes(out + at[j], FirstLanes(cut - at[j]) & FirstLanes(stream - at[j]), packed[j]);
    } else {
      _mm512_storeu_si512(out + at[j], packed[j]);
    }
  }
  if (!soft) return;
  const __m512i soft_break = Load(kTables.soft_break.data());
  _mm512_mask_storeu_epi8(out + cut, 7, soft_break);
  for (int j = 0; j < 3; ++j) {
    std::uint64_t after = ~FirstLanes(cut - at[j]);
    if constexpr (kExact) after &= FirstLanes(stream - at[j]);
    if constexpr (kTwoCuts) after &= FirstLanes(cut2 - at[j]);
    StoreLanes(out + at[j] + 3, after, packed[j]);
  }
  if constexpr (kTwoCuts) {
    if (!soft2) return;
    _mm512_mask_storeu_epi8(out + cut2 + 3, 7, soft_break);
    for (int j = 0; j < 3; ++j) {
      std::uint64_t after = ~FirstLanes(cut2 - at[j]);
      if constexpr (kExact) after &= FirstLanes(stream - at[j]);
      StoreLanes(out + at[j] + 6, after, packed[j]);
    }
  }
}

// Writes a block of at most two escapes, with a soft line break before
// character `cut` of it if `soft` (cut at most 61), by permutes alone: its
// first 64 characters and its last 64, each lane's byte or digit picked by
// an index that masks of the escapes' lanes move, the soft line break put
// into the first, stored over the last. The stores reach 71 bytes past
// `out`.
TC_QP_ENCODE_STEP void StoreFew(const Block& b, std::uint8_t* out, int total, int cut, bool soft) {
  const __m512i digits = Load(kTables.digits.data());
  const __m512i lanes = Load(kTables.lanes.data());
  const __m512i bytes = _mm512_mask_mov_epi8(b.bytes, b.escapes, Bytes('='));
  const __m512i high =
      _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_srli_epi16(b.bytes, 4), digits);
  const __m512i low = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, b.bytes, digits);
  const std::uint64_t e = b.escapes;
  const std::uint64_t second = e & (e - 1);  // without the first
  const std::uint64_t first_lane = e ^ second;
  const std::uint64_t second_lane = second & (0 - second);
  // The head: character p of the block is byte p, less two for each
  // escape whose three characters end before it; the digits of an escape
  // follow its "=".
  const std::uint64_t from_first = ~((e - 1) & ~e);
  const std::uint64_t from_second = ~((second - 1) & ~second);
  const std::uint64_t head_high = first_lane << 1 | second_lane << 3;
  const std::uint64_t head_low = first_lane << 2 | second_lane << 4;
  __m512i index = _mm512_mask_sub_epi8(lanes, from_first << 3, lanes, Bytes(2));
  index = _mm512_mask_sub_epi8(index, from_second << 5, index, Bytes(2));
  index = _mm512_mask_add_epi8(index, head_high, index, Bytes(63));
  index = _mm512_mask_sub_epi8(index, head_low, index, Bytes(2));
  __m512i head = _mm512_permutex2var_epi8(bytes, index, high);
  head = _mm512_mask_permutexvar_epi8(head, head_low, index, low);
  // The tail, the block's last 64 characters: lane l is byte l, plus two
  // for each escape whose characters start after it, the last escape's
  // ending at its own lane.
  const std::uint64_t any = 0 - static_cast<std::uint64_t>(e != 0);
  const std::uint64_t two = 0 - static_cast<std::uint64_t>(second != 0);
  const std::uint64_t last_lane = (std::uint64_t{1} << (63 - __builtin_clzll(e | 1))) & any;
  const std::uint64_t before_lane = first_lane & two;
  const std::uint64_t up_to_last = ((last_lane << 1) - 1) & any;
  const std::uint64_t up_to_before = ((before_lane << 1) - 1) & two;
  const std::uint64_t tail_high = last_lane >> 1 | before_lane >> 3;
  const std::uint64_t tail_low = last_lane | before_lane >> 2;
  index = _mm512_mask_add_epi8(lanes, up_to_last >> 2, lanes, Bytes(2));
  index = _mm512_mask_add_epi8(index, up_to_before >> 4, index, Bytes(2));
  index = _mm512_mask_add_epi8(index, tail_high, index, Bytes(65));
  __m512i tail = _mm512_permutex2var_epi8(bytes, index, high);
  tail = _mm512_mask_permutexvar_epi8(tail, tail_low, index, low);
  const int gap = soft ? cut : 64;
  const __m512i first = _mm512_permutex2var_epi8(
      head, _mm512_add_epi8(lanes, Load(kTables.insert_moves.data() + 64 - gap)),
      Load(kTables.insert_chars.data() + 64 - gap));
  _mm512_storeu_si512(out + total - kBlock + (soft ? 3 : 0), tail);
  _mm512_storeu_si512(out, first);
}

struct Cursor {
  const std::uint8_t* in;
  std::uint8_t* out;   // the fill pass's write position
  std::int64_t count;  // the size pass's count
  int line;            // characters on the current output line, 0 to 74
};

// The line of the cut point that `cuts` marks first, after it, counted
// again from its soft line break: the cut points that follow it, those of
// the block's other line kept.
TC_QP_ENCODE_STEP std::uint64_t NextCuts(const Block& b, std::uint64_t cuts, __m512i cut_end) {
  const std::uint64_t after_cut = ~UpToFirst(cuts);
  const std::uint64_t again =
      after_cut & (b.in_first | (~b.in_first & UpToFirst(cuts & b.in_first)));
  return (cuts & after_cut & ~again) |
         _mm512_mask_cmpge_epu8_mask(again, _mm512_sub_epi8(b.starts, cut_end), b.thresholds);
}

// Where a soft line break at the first byte that `cuts` marks stands in the
// block's output without it, in every lane.
TC_QP_ENCODE_STEP __m512i CutEnd(const Block& b, std::uint64_t cuts) {
  return Spread0(_mm512_maskz_compress_epi8(cuts, b.cut_ends));
}

// The general step: writes (or counts) the block up to where it must end
// (its third cut point, its second CR LF, a CR whose LF lies in the next
// block, the end of the data), with its first two soft line breaks, and
// moves on past it. Out of line: text seldom needs it, and the common
// step keeps its registers.
template <bool kFill, bool kTail>
TC_QP_ENCODE_STEP void EncodeShort(Cursor& at, const Block& b) {
  const __m512i place = Places(b, Bytes(at.line));
  const std::uint64_t cuts = _mm512_cmpge_epu8_mask(place, b.thresholds) & b.valid;
  const __m512i cut_end = CutEnd(b, cuts);
  const std::uint64_t second_cuts = NextCuts(b, cuts, cut_end);
  const __m512i cut_end2 = CutEnd(b, second_cuts);
  const std::uint64_t stops = NextCuts(b, second_cuts, cut_end2) | (b.breaks & (b.breaks - 1)) |
                              (b.breaks & std::uint64_t{1} << 63) | ~b.valid;
  const int k = First(stops);
  const int first_cut = First(cuts);
  const int second_cut = First(second_cuts);
  const bool soft = first_cut < k;
  const bool soft2 = second_cut < k;
  // The block's characters up to byte k, without its soft line breaks.
  const int stream = k + 2 * Count(b.escapes & FirstLanes(k));
  const int cut_at = Lane0(cut_end);
  const int cut2_at = Lane0(cut_end2);
  const int restart_lane = First(b.breaks) + 2;
  // The line the block leaves open began at its start, after its first CR
  // LF, or at a soft line break, whichever came last.
  const bool restarted = restart_lane <= k;
  int line_start = restarted ? Lane0(b.restart) : -at.line;
  line_start = soft && (first_cut >= restart_lane || !restarted) ? cut_at : line_start;
  line_start = soft2 && (second_cut >= restart_lane || !restarted) ? cut2_at : line_start;
  const int written = stream + (soft ? 3 : 0) + (soft2 ? 3 : 0);
  if constexpr (kFill) {
    StoreBlock<true, true>(b, at.out, stream, soft ? cut_at : stream, soft,
                           soft2 ? cut2_at : stream, soft2);
    at.out += written;
  } else {
    at.count += written;
  }
  at.in += k;
  at.line = stream - line_start;
}

template <bool kFill>
TC_QP_ENCODE_AVX512 Cursor EncodeBlocks(std::span<const std::uint8_t> in, std::uint8_t* out,
                                        std::uint8_t* out_end) {
  const std::uint8_t* const begin = in.data();
  const std::uint8_t* const end = begin + in.size();
  const std::uint8_t* q = begin;
  std::uint8_t* o = out;
  std::int64_t count = 0;
  __m512i line = Zero();
  // Whole blocks (each reads the byte after it); their stores are masked
  // to their characters where the output has no room for more.
  while (end - q > kBlock) {
    const Block b = ReadBlock<false>(q, begin, end);
    const __m512i place = Places(b, line);
    const std::uint64_t cuts = _mm512_cmpge_epu8_mask(place, b.thresholds);
    // The line after the block, when it has no cut point in its last
    // line: from the line before it, or from its CR LF on.
    const __mmask64 no_break = _mm512_cmpeq_epi8_mask(b.restart, Bytes(0xFF));
    const __m512i open =
        _mm512_mask_add_epi8(_mm512_sub_epi8(b.total, b.restart), no_break, b.total, line);
    // The characters after a soft line break at each byte.
    const __m512i to_end = _mm512_sub_epi8(b.total, b.cut_ends);
    const __mmask64 last_cuts =
        _mm512_mask_cmpge_epu8_mask(~b.in_first | no_break, place, b.thresholds);
    const __m512i next_line = Spread0(_mm512_mask_compress_epi8(open, last_cuts, to_end));
    // The characters after the first soft line break: too few for another
    // one when at most 67, in its own line or (for a cut before a CR LF) in
    // the line after.
    const int after_cut = Lane0(_mm512_maskz_compress_epi8(cuts, to_end));
    const bool one_cut = after_cut < kEscapeCut;
    const bool one_break = (b.breaks & (b.breaks - 1)) == 0 && (b.breaks >> 63) == 0;
    if (one_cut && one_break) {
      const int total = kBlock + 2 * Count(b.escapes);
      const bool soft = cuts != 0;
      if constexpr (kFill) {
        if (out_end - o >= kRoom) {
          if (total <= kBlock + 4 && (!soft || total - after_cut <= 61)) {
            StoreFew(b, o, total, total - after_cut, soft);
          } else {
            StoreBlock<false, false>(b, o, total, total - after_cut, soft);
          }
        } else {
          StoreBlock<true, false>(b, o, total, total - after_cut, soft);
        }
        o += total + (soft ? 3 : 0);
      } else {
        count += total + (soft ? 3 : 0);
      }
      line = next_line;
      q += kBlock;
      continue;
    }
    Cursor at{q, o, count, Lane0(line)};
    EncodeShort<kFill, false>(at, b);
    q = at.in;
    o = at.out;
    count = at.count;
    line = Bytes(at.line);
  }
  // The last bytes of the data.
  Cursor at{q, o, count, Lane0(line)};
  while (at.in < end) EncodeShort<kFill, true>(at, ReadBlock<true>(at.in, begin, end));
  return at;
}

}  // namespace qp_encode_avx512
}  // namespace

// The 32-bit build runs the AVX2 passes: with 8 vector registers and the
// 64-bit lane masks split over pairs of registers (through memory), these
// blocks run at a third of their 64-bit speed, slower than the AVX2 ones.
std::int64_t QuotedPrintableEncodedSizeAvx512(std::span<const std::uint8_t> in) {
#if defined(__i386__)
  return QuotedPrintableEncodedSizeAvx2(in);
#else
  if (in.size() < qp_encode_avx512::kShortest) return QuotedPrintableEncodedSize(in);
  return qp_encode_avx512::EncodeBlocks<false>(in, nullptr, nullptr).count;
#endif
}

std::size_t QuotedPrintableEncodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) {
#if defined(__i386__)
  return QuotedPrintableEncodeAvx2(in, out);
#else
  if (in.size() < qp_encode_avx512::kShortest) return QuotedPrintableEncode(in, out);
  const qp_encode_avx512::Cursor at =
      qp_encode_avx512::EncodeBlocks<true>(in, out.data(), out.data() + out.size());
  return static_cast<std::size_t>(at.out - out.data());
#endif
}

#undef TC_QP_ENCODE_STEP
#undef TC_QP_ENCODE_AVX512

}  // namespace codec

// Quoted-printable with AVX-512 (F, BW, VBMI and VBMI2), for CPUs that have
// it and popcnt.
#include <immintrin.h>

#include "codecs/quoted_printable.h"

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

constexpr std::ptrdiff_t kDecodeBlock = 64;
// A whole block reads the two bytes after it: the digits of an "=" in its
// last two lanes.
constexpr std::ptrdiff_t kDecodeReach = kDecodeBlock + 2;

inline bool IsBlankByte(std::uint8_t b) {
  return (static_cast<unsigned>(b == ' ') | static_cast<unsigned>(b == '\t')) != 0;
}

// Where the decoding stands: the next input byte, and the output so far.
struct DecodeState {
  const std::uint8_t* in;
  std::uint8_t* out;     // the fill pass's write position
  std::ptrdiff_t count;  // the size pass's count (never more than the input)
};

template <bool kFill>
inline void EmitBytes(DecodeState& at, const std::uint8_t* p, std::ptrdiff_t n) {
  if constexpr (kFill) {
    for (std::ptrdiff_t i = 0; i < n; ++i) at.out[i] = p[i];
    at.out += n;
  } else {
    at.count += n;
  }
}

// One token of the rule, from a place where no blanks are held back and no
// escape is open, to the next such place: an "=" with what it consumes, a
// whole run of blanks with its fate decided by the byte after it, or one
// byte.
template <bool kFill>
inline void DecodeOneToken(DecodeState& at, const std::uint8_t* end) {
  const std::uint8_t* p = at.in;
  const std::ptrdiff_t left = end - p;
  if (*p == '=') {
    if (left > 1 && p[1] == '\r') {
      at.in = left > 2 && p[2] == '\n' ? p + 3 : p + 2;  // soft line break
    } else if (left > 1 && p[1] == '\n') {
      at.in = p + 2;  // soft line break "=" LF
    } else {
      const std::uint8_t high = left > 1 ? kHexDigitValues[p[1]] : 0;
      const std::uint8_t low = left > 2 ? kHexDigitValues[p[2]] : 0;
      const auto b = static_cast<std::uint8_t>(high << 4 | low);
      EmitBytes<kFill>(at, &b, 1);
      at.in = left > 3 ? p + 3 : end;
    }
  } else if (IsBlankByte(*p)) {
    const std::uint8_t* run_end = p + 1;
    while (run_end < end && IsBlankByte(*run_end)) ++run_end;
    // RFC 2045 6.7 rule 3: blanks at the end of a line or of the data go.
    if (run_end < end && *run_end != '\r' && *run_end != '\n') {
      EmitBytes<kFill>(at, p, run_end - p);
    }
    at.in = run_end;
  } else {
    EmitBytes<kFill>(at, p, 1);
    at.in = p + 1;
  }
}

// Takes tokens until the input is at `from` or past it, with no "=" in the
// two bytes before it (both within the data), so that a block there can
// look back at them.
template <bool kFill>
inline void TokensUntil(DecodeState& at, const std::uint8_t* from, const std::uint8_t* end) {
  while (at.in < end && (at.in < from || at.in[-1] == '=' || at.in[-2] == '=')) {
    DecodeOneToken<kFill>(at, end);
  }
}

// How many bytes from q on an "=" at q - 1 or q - 2 consumes, that "=" being
// no other escape's digit.
inline std::ptrdiff_t ConsumedAhead(const std::uint8_t* q, const std::uint8_t* end) {
  const std::ptrdiff_t left = end - q;
  if (q[-1] == '=') {
    if (left == 0) return 0;
    if (q[0] == '\r') return left > 1 && q[1] == '\n' ? 2 : 1;
    return q[0] == '\n' || left == 1 ? 1 : 2;
  }
  if (q[-2] == '=') {
    if (q[-1] == '\r') return left > 0 && q[0] == '\n' ? 1 : 0;
    return q[-1] == '\n' || left == 0 ? 0 : 1;
  }
  return 0;
}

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

// The bytes set in a mask. (The 32-bit build would move a 64-bit mask to a
// pair of registers through memory; kmovd takes its halves straight from
// the mask register.)
TC_QP_DECODE_AVX512 inline std::ptrdiff_t KeptCount(__mmask64 keep) {
#if defined(__i386__)
  unsigned low;
  unsigned high;
  __mmask64 upper;
  __asm__("kshiftrq $32, %[mask], %[upper]\n\tkmovd %[mask], %[low]\n\tkmovd %[upper], %[high]"
          : [low] "=r"(low), [high] "=r"(high), [upper] "=&k"(upper)
          : [mask] "k"(keep));
  return __builtin_popcount(low) + __builtin_popcount(high);
#else
  return __builtin_popcountll(_cvtmask64_u64(keep));
#endif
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
    back2 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n + 2)), q - 2);
    back1 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n + 1)), q - 1);
    v = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n)), q);
    next1 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n - 1)), q + 1);
    next2 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n - 2)), q + 2);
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
  const __mmask64 lanes = _cvtu64_mask64(kMasked ? LanesBelow(n) : ~std::uint64_t{0});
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
      rare = Or(rare, _mm512_mask_test_epi8_mask(_cvtu64_mask64(LaneOfLastByte(n)), c.blanks,
                                                 k[kLowBit]));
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
  if (n > kDecodeBlock && IsBlankByte(q[kDecodeBlock])) hard |= blanks & (std::uint64_t{1} << 63);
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
[[gnu::noinline]] DecodeState TokensFrom(DecodeState at, const std::uint8_t* q,
                                         std::ptrdiff_t decided, std::ptrdiff_t first,
                                         const std::uint8_t* end) {
  at.in = decided > 0 ? q + decided : q + ConsumedAhead(q, end);
  TokensUntil<kFill>(at, q + first + 1, end);
  return at;
}

// One block at q, of 64 lanes or, masked, of the bytes left when fewer.
// The bytes before its first hard lane are written (or counted) from the
// masks; a scalar step then takes tokens past that lane, to where a block
// can start again.
template <bool kFill, bool kMasked>
[[gnu::always_inline]] TC_QP_DECODE_AVX512 inline void DecodeBlock(const std::uint8_t*& q,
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
  const std::ptrdiff_t kept = KeptCount(keep);
  if constexpr (kFill) {
#if defined(__i386__)
    if constexpr (!kMasked) {
      // The 32-bit build reads the block's bytes again rather than hold
      // them across the classes in registers it does not have.
      const std::uint8_t* again = q;
      asm("" : "+r"(again));
      v = Load64(again);
      next1 = Load64(again + 1);
      next2 = Load64(again + 2);
    }
#endif
    const __m512i bytes =
        _mm512_or_si512(_mm512_slli_epi16(DigitValues(next1, k), 4), DigitValues(next2, k));
    const __m512i packed =
        _mm512_maskz_compress_epi8(keep, _mm512_mask_blend_epi8(m.equals, v, bytes));
    if constexpr (kMasked) {
      _mm512_mask_storeu_epi8(out, _cvtu64_mask64(LanesBelow(kept)), packed);
    } else {
      _mm512_storeu_si512(out, packed);
    }
    out += kept;
  } else {
    count += kept;
  }
  if (settled.first == kDecodeBlock) [[likely]] {
    q += kMasked && n < kDecodeBlock ? n : kDecodeBlock;
    return;
  }
  const DecodeState at = TokensFrom<kFill>({q, out, count}, q, settled.decided, settled.first, end);
  q = at.in;
  out = at.out;
  count = at.count;
}

// The whole decoding of [begin, end) from `out` on (or counted): the first
// two bytes by the scalar step, so that every block can look two bytes
// back, then whole blocks while the data holds one and the two bytes after
// it and the output has room for a whole store, then masked blocks.
template <bool kFill>
TC_QP_DECODE_AVX512 DecodeState DecodeAll(const std::uint8_t* begin, const std::uint8_t* end,
                                          std::uint8_t* out, const std::uint8_t* out_end) {
  DecodeState at{begin, out, 0};
  if (end - begin < 2) {  // (an empty span may have no data pointer)
    TokensUntil<kFill>(at, end, end);
    return at;
  }
  TokensUntil<kFill>(at, begin + 2, end);
  const std::uint8_t* q = at.in;
  std::uint8_t* o = at.out;
  std::ptrdiff_t count = at.count;
  const DecodeConstants k;
  while (end - q >= kDecodeReach && (!kFill || out_end - o >= kDecodeBlock)) {
    DecodeBlock<kFill, false>(q, o, count, end, k);
  }
  while (q < end) DecodeBlock<kFill, true>(q, o, count, end, k);
  return {q, o, count};
}

}  // namespace

std::int64_t QuotedPrintableDecodedSizeAvx512(std::span<const std::uint8_t> in) {
  return DecodeAll<false>(in.data(), in.data() + in.size(), nullptr, nullptr).count;
}

std::size_t QuotedPrintableDecodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) {
  const DecodeState at =
      DecodeAll<true>(in.data(), in.data() + in.size(), out.data(), out.data() + out.size());
  return static_cast<std::size_t>(at.out - out.data());
}

#undef TC_QP_DECODE_AVX512

// ---- Encoder ----

std::int64_t QuotedPrintableEncodedSizeAvx512(std::span<const std::uint8_t> in) {
  return QuotedPrintableEncodedSizeAvx2(in);
}

std::size_t QuotedPrintableEncodeAvx512(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) {
  return QuotedPrintableEncodeAvx2(in, out);
}

}  // namespace codec

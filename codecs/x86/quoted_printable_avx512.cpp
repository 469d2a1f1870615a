// Quoted-printable with AVX-512 (F, BW, VBMI and VBMI2), for CPUs that have
// it and popcnt.
#include <immintrin.h>

#include "codecs/quoted_printable.h"

namespace codec {

// ---- Decoder ----
//
// Blocks of 64 bytes, each decided alone from the block itself, the two
// bytes before it and the two after it, so that they follow one another
// without a branch on the data. Compares give masks of "=", CR, LF, TAB and
// SPACE on the block seen at five offsets (two bytes back to two bytes on),
// and from them the bytes to drop: the "=" of a soft line break, every byte
// an "=" consumes (escape digits, the CR or LF of a soft line break), and
// the blanks of a run that a line break ends. Each escape "=XY" becomes one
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

// The decoder's constant vectors, read from memory through a pointer the
// compiler cannot see through (it would otherwise build them from
// immediates in the loop, two instructions each): once into registers in
// the 64-bit build, and at each use in the 32-bit build, whose 8 vector
// registers cannot hold them all, as the memory operand of a compare.
enum DecodeConstant : unsigned {
  kIsEquals,  // lookup tables of 64 bytes (see Is): 0xFF for "=", 0 for every other byte
  kIsCarriageReturn,
  kIsLineFeed,
  kIsBlank,       // TAB and SPACE
  kIsLineEnd,     // CR and LF
  kLowSix,        // 0x3F
  kLastLane,      // 0xFF in lane 63, 0 elsewhere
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
// A lookup table that marks bytes a and b (both below 0x3F).
constexpr Vector64 Marks(unsigned a, unsigned b) {
  Vector64 v{};
  v[a] = 0xFF;
  v[b] = 0xFF;
  return v;
}
constexpr Vector64 LastLane() {
  Vector64 v{};
  v[63] = 0xFF;
  return v;
}
constexpr Vector64 HexValuesFrom(unsigned first) {
  Vector64 v{};
  for (unsigned i = 0; i < 64; ++i) v[i] = kHexDigitValues[first + i];
  return v;
}
alignas(64) constexpr std::array<Vector64, kDecodeConstantCount> kDecodeConstants = {
    Marks('=', '='),     Marks('\r', '\r'), Marks('\n', '\n'), Marks(' ', '\t'),
    Marks('\r', '\n'),   SplatBytes(0x3F),  LastLane(),        HexValuesFrom(0x00),
    HexValuesFrom(0x40), SplatBytes(0x7F)};

class DecodeConstants {
 public:
  TC_QP_DECODE_AVX512 DecodeConstants() {
    const std::uint8_t* table = kDecodeConstants[0].data();
    asm("" : "+r"(table));
#if defined(__i386__)
    table_ = table;
#else
    for (unsigned i = 0; i < kDecodeConstantCount; ++i) {
      vectors_[i] = _mm512_load_si512(table + std::size_t{64} * i);
    }
#endif
  }
  TC_QP_DECODE_AVX512 __m512i operator[](DecodeConstant k) const {
#if defined(__i386__)
    return _mm512_load_si512(table_ + std::size_t{64} * k);
#else
    return vectors_[k];
#endif
  }

 private:
#if defined(__i386__)
  const std::uint8_t* table_;
#else
  __m512i vectors_[kDecodeConstantCount];
#endif
};

TC_QP_DECODE_AVX512 inline __m512i Load64(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// The bytes of x that a lookup table marks, as 0xFF (0 for the others):
// bytes from 0x3F on are looked up as 0x3F ("?"), which no table marks, so
// one vpermb of 64 entries serves every byte. Classes as whole bytes, not
// mask bits, combine three at a time with vpternlog on the vector units;
// mask registers are the scarcer unit on this core (an operation on them
// competes with the compares that make masks).
TC_QP_DECODE_AVX512 inline __m512i Is(__m512i low_six, DecodeConstant table,
                                      const DecodeConstants& k) {
  // (The zero-masking form with every lane: the plain one trips the
  // compiler's uninitialized-value warning on its unused merge source.)
  return _mm512_maskz_permutexvar_epi8(_cvtu64_mask64(~std::uint64_t{0}), low_six, k[table]);
}

// vpternlog's truth tables for its operands A, B, C.
constexpr int kAOrBAndNotC = 0xF4;  // A | (B & ~C)
constexpr int kAOrBAndC = 0xF8;     // A | (B & C)
constexpr int kAAndBOrC = 0xEA;     // (A & B) | C
constexpr int kAThenBElseC = 0xCA;  // A ? B : C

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

// What a block's classes say about its 64 lanes: whole bytes, 0xFF where
// a lane is in the class.
struct BlockClasses {
  __mmask64 keep;    // the lanes whose byte is written (an escape's "=" among them)
  __m512i equals;    // "=" lanes
  __m512i consumed;  // the bytes "=" consume
  __m512i blanks;    // TAB and SPACE lanes, digits among them
  __m512i ends_run;  // lanes whose next byte is CR or LF
  bool rare;         // blanks that may be dropped, or a lane the masks cannot decide
};

// The classes of the block at q. `n` is how many bytes the data holds from
// q on; a masked block reads only those (the rest as 0, which decodes as an
// absent byte does: no digit, no CR or LF) and takes the end of the data,
// when it lies within the block, as the end of a line for blanks. q[-2] and
// q[-1] lie within the data, and an "=" among them is no other escape's
// digit.
template <bool kMasked>
[[gnu::always_inline]] TC_QP_DECODE_AVX512 inline BlockClasses Classify(const std::uint8_t* q,
                                                                        std::ptrdiff_t n,
                                                                        __m512i& v, __m512i& next1,
                                                                        __m512i& next2,
                                                                        const DecodeConstants& k) {
  __mmask64 lanes = _cvtu64_mask64(~std::uint64_t{0});
  __m512i back1;
  __m512i back2;
  if constexpr (kMasked) {
    lanes = _cvtu64_mask64(LanesBelow(n));
    back2 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n + 2)), q - 2);
    back1 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n + 1)), q - 1);
    v = _mm512_maskz_loadu_epi8(lanes, q);
    next1 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n - 1)), q + 1);
    next2 = _mm512_maskz_loadu_epi8(_cvtu64_mask64(LanesBelow(n - 2)), q + 2);
  } else {
    back2 = Load64(q - 2);
    back1 = Load64(q - 1);
    v = Load64(q);
    next1 = Load64(q + 1);
    next2 = Load64(q + 2);
  }
  const __m512i low_six = k[kLowSix];
  back1 = _mm512_min_epu8(back1, low_six);
  const __m512i here = _mm512_min_epu8(v, low_six);
  const __m512i eq = Is(here, kIsEquals, k);
  const __m512i next_low_six = _mm512_min_epu8(next1, low_six);
  const __m512i line_end_next = Is(next_low_six, kIsLineEnd, k);
  // The byte after an "=" is always consumed: a digit, or the CR or LF of a
  // soft line break. The byte after that too, unless the "=" began "=" LF
  // or "=" CR without an LF.
  const __m512i third_stays =
      _mm512_ternarylogic_epi64(Is(back1, kIsLineFeed, k), Is(back1, kIsCarriageReturn, k),
                                Is(here, kIsLineFeed, k), kAOrBAndNotC);
  const __m512i consumed = _mm512_ternarylogic_epi64(
      Is(back1, kIsEquals, k), Is(_mm512_min_epu8(back2, low_six), kIsEquals, k), third_stays,
      kAOrBAndNotC);
  const __m512i blanks = Is(here, kIsBlank, k);
  const __m512i drop = _mm512_ternarylogic_epi64(consumed, eq, line_end_next, kAOrBAndC);
  // An "=" that is a digit, or blanks before a line break (which text never
  // has: an encoder escapes them), or a blank in the last lane with another
  // after it, which may run on (a masked block reads none past the data).
  const __m512i ends_or_runs_on = _mm512_ternarylogic_epi64(Is(next_low_six, kIsBlank, k),
                                                            k[kLastLane], line_end_next, kAAndBOrC);
  const __m512i rare_lanes =
      _mm512_ternarylogic_epi64(eq, consumed, _mm512_and_si512(blanks, ends_or_runs_on), kAAndBOrC);
  __mmask64 rare = _mm512_test_epi8_mask(rare_lanes, rare_lanes);
  if constexpr (kMasked) {
    if (n <= kDecodeBlock) {  // blanks at the end of the data
      rare =
          Or(rare, _mm512_mask_test_epi8_mask(_cvtu64_mask64(LaneOfLastByte(n)), blanks, blanks));
    }
  }
  return {_mm512_mask_testn_epi8_mask(lanes, drop, drop),
          eq,
          consumed,
          blanks,
          line_end_next,
          AnyLane(rare)};
}

// The lanes of a class.
TC_QP_DECODE_AVX512 inline std::uint64_t LanesOf(__m512i c) {
  return _cvtmask64_u64(_mm512_test_epi8_mask(c, c));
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
  const BlockClasses m = Classify<kMasked>(q, n, v, next1, next2, k);
  __mmask64 keep = m.keep;
  Settled settled{0, kDecodeBlock, 0};
  if (m.rare) [[unlikely]] {
    std::uint64_t ends_run = LanesOf(m.ends_run);
    if (kMasked && n <= kDecodeBlock) ends_run |= LaneOfLastByte(n);  // the data's end
    settled = Settle(q, n, _cvtmask64_u64(keep), LanesOf(m.equals), LanesOf(m.consumed),
                     LanesOf(m.blanks), ends_run);
    keep = _cvtu64_mask64(settled.keep);
  }
  const std::ptrdiff_t kept = KeptCount(keep);
  if constexpr (kFill) {
    const __m512i bytes =
        _mm512_or_si512(_mm512_slli_epi16(DigitValues(next1, k), 4), DigitValues(next2, k));
    const __m512i packed = _mm512_maskz_compress_epi8(
        keep, _mm512_ternarylogic_epi64(m.equals, bytes, v, kAThenBElseC));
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

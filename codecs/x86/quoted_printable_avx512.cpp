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

inline bool IsBlankByte(std::uint8_t b) { return b == ' ' || b == '\t'; }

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

// The hexadecimal value of each byte below 0x80, and 0 for every byte that
// is no digit: a 128-byte table for vpermi2b.
alignas(64) constexpr auto kHexLookup = [] {
  std::array<std::uint8_t, 128> values{};
  for (std::size_t b = 0; b < 128; ++b) values[b] = kHexDigitValues[b];
  return values;
}();

TC_QP_DECODE_AVX512 inline __m512i Load64(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// The digit value of each byte of c: 0 for a byte that is none, 0x80 and
// above included (vpermi2b reads only the low 7 bits of an index).
TC_QP_DECODE_AVX512 inline __m512i DigitValues(__m512i c, __m512i low_half, __m512i high_half) {
  return _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(c), low_half, c, high_half);
}

// The bytes set in a mask. (The 32-bit build keeps a 64-bit mask in two
// registers; kmovd takes the halves straight from the mask register.)
TC_QP_DECODE_AVX512 inline std::ptrdiff_t KeptCount(std::uint64_t keep) {
#if defined(__i386__)
  return __builtin_popcount(static_cast<std::uint32_t>(keep)) +
         __builtin_popcount(static_cast<std::uint32_t>(keep >> 32));
#else
  return __builtin_popcountll(keep);
#endif
}

// What a block's masks say about its 64 lanes.
struct BlockMasks {
  std::uint64_t keep;    // the lanes whose byte is written (an escape's "=" among them)
  std::uint64_t equals;  // "=" lanes
  std::uint64_t blanks;  // TAB and SPACE lanes that are no digits
  std::uint64_t hard;    // lanes the masks cannot decide; all before the first are right
};

// The masks of the block at q. `n` is how many bytes the data holds from q
// on; a block with fewer than kDecodeReach reads only those (the rest as 0,
// which decodes as an absent byte does: no digit, no CR or LF) and takes the
// end of the data as the end of a line for blanks. q[-2] and q[-1] lie
// within the data, and an "=" among them is no other escape's digit.
template <bool kMasked>
TC_QP_DECODE_AVX512 inline BlockMasks Classify(const std::uint8_t* q, std::ptrdiff_t n, __m512i& v,
                                               __m512i& next1, __m512i& next2) {
  const __m512i equals = _mm512_set1_epi8('=');
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  std::uint64_t lanes = ~std::uint64_t{0};
  if constexpr (kMasked) {
    lanes = LanesBelow(n);
    v = _mm512_maskz_loadu_epi8(lanes, q);
    next1 = _mm512_maskz_loadu_epi8(LanesBelow(n - 1), q + 1);
    next2 = _mm512_maskz_loadu_epi8(LanesBelow(n - 2), q + 2);
  } else {
    v = Load64(q);
    next1 = Load64(q + 1);
    next2 = Load64(q + 2);
  }
  const __m512i back1 = Load64(q - 1);
  const __m512i back2 = Load64(q - 2);
  const std::uint64_t eq = _mm512_cmpeq_epi8_mask(v, equals);
  // The byte after an "=" is always consumed: a digit, or the CR or LF of a
  // soft line break. The byte after that too, unless the "=" began "=" LF
  // or "=" CR without an LF.
  const std::uint64_t after_eq = _mm512_cmpeq_epi8_mask(back1, equals);
  const std::uint64_t third = _mm512_cmpeq_epi8_mask(back2, equals) &
                              ~_mm512_cmpeq_epi8_mask(back1, lf) &
                              (~_mm512_cmpeq_epi8_mask(back1, cr) | _mm512_cmpeq_epi8_mask(v, lf));
  const std::uint64_t consumed = after_eq | third;
  const std::uint64_t line_end_next =
      _mm512_cmpeq_epi8_mask(next1, cr) | _mm512_cmpeq_epi8_mask(next1, lf);
  // Blanks that are no digits. The byte after one is never consumed by an
  // "=", so a CR or LF there ends a line.
  const std::uint64_t blanks = (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
                                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t'))) &
                               ~consumed;
  std::uint64_t ends_run = line_end_next;
  std::uint64_t hard = eq & consumed;
  if constexpr (kMasked) {
    if (n <= kDecodeBlock) ends_run |= std::uint64_t{1} << (n - 1);  // the end of the data
  }
  if (!kMasked || n > kDecodeBlock) {
    // A run of blanks that reaches the next block is decided there.
    hard |= blanks & (static_cast<std::uint64_t>(IsBlankByte(q[kDecodeBlock])) << 63);
  }
  std::uint64_t drop = (eq & line_end_next) | consumed;
  // RFC 2045 6.7 rule 3: blanks at the end of a line or of the data go.
  // Text has none (an encoder escapes them), so they cost a branch only
  // where there are some.
  const std::uint64_t run_tops = blanks & ends_run;
  if (run_tops != 0) drop |= FillDown(run_tops, blanks);
  return {~drop & lanes, eq, blanks, hard};
}

// Where the bytes before the first hard lane stop being decided alone: at
// the escape an "=" digit belongs to (its "=" is one or two lanes before the
// digit, and may lie before the block), or at the start of the run of
// blanks that goes on past the block. The scalar step starts there.
inline std::ptrdiff_t DecidedLanes(const std::uint8_t* q, const BlockMasks& m,
                                   std::ptrdiff_t first) {
  if ((m.equals >> first & 1) != 0) return q[first - 1] == '=' ? first - 1 : first - 2;
  const std::uint64_t others = ~m.blanks;  // the run's lanes are the top ones
  return others == 0 ? 0 : 64 - __builtin_clzll(others);
}

// One block at `at`, of 64 lanes or, masked, of the n < 64 bytes left. The
// bytes before its first hard lane are written (or counted) from the masks;
// a scalar step then takes tokens past that lane, to where a block can
// start again.
template <bool kFill, bool kMasked>
TC_QP_DECODE_AVX512 inline void DecodeBlock(DecodeState& at, const std::uint8_t* end,
                                            __m512i table_low, __m512i table_high) {
  const std::uint8_t* const q = at.in;
  const std::ptrdiff_t n = end - q;
  __m512i v;
  __m512i next1;
  __m512i next2;
  const BlockMasks m = Classify<kMasked>(q, n, v, next1, next2);
  std::uint64_t keep = m.keep;
  std::ptrdiff_t decided = kDecodeBlock;
  if (m.hard != 0) {
    decided = DecidedLanes(q, m, __builtin_ctzll(m.hard));
    keep &= LanesBelow(decided);
  }
  const std::ptrdiff_t kept = KeptCount(keep);
  if constexpr (kFill) {
    const __m512i high = _mm512_slli_epi16(DigitValues(next1, table_low, table_high), 4);
    const __m512i bytes = _mm512_or_si512(high, DigitValues(next2, table_low, table_high));
    const __m512i packed =
        _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(v, m.equals, bytes));
    if constexpr (kMasked) {
      _mm512_mask_storeu_epi8(at.out, LanesBelow(kept), packed);
    } else {
      _mm512_storeu_si512(at.out, packed);
    }
    at.out += kept;
  } else {
    at.count += kept;
  }
  if (m.hard == 0) {
    at.in = q + (n < kDecodeBlock ? n : kDecodeBlock);
    return;
  }
  at.in = decided > 0 ? q + decided : q + ConsumedAhead(q, end);
  TokensUntil<kFill>(at, q + __builtin_ctzll(m.hard) + 1, end);
}

// The whole decoding of [begin, end) from `out` on (or counted): the first
// two bytes by the scalar step, so that every block can look two bytes
// back, then whole blocks while the data holds one and the two bytes after
// it and the output has room for a whole store, then masked blocks.
template <bool kFill>
TC_QP_DECODE_AVX512 DecodeState DecodeAll(const std::uint8_t* begin, const std::uint8_t* end,
                                          std::uint8_t* out, const std::uint8_t* out_end) {
  DecodeState at{begin, out, 0};
  TokensUntil<kFill>(at, begin + 2, end);
  const __m512i table_low = _mm512_load_si512(kHexLookup.data());
  const __m512i table_high = _mm512_load_si512(kHexLookup.data() + 64);
  while (end - at.in >= kDecodeReach && (!kFill || out_end - at.out >= kDecodeBlock)) {
    DecodeBlock<kFill, false>(at, end, table_low, table_high);
  }
  while (at.in < end) DecodeBlock<kFill, true>(at, end, table_low, table_high);
  return at;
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

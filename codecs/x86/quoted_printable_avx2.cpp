// Quoted-printable on 32-byte AVX2 blocks, for CPUs with AVX2 and popcnt.
//
// Decoder: each block is classified by compares into masks of "=", CR, LF and
// blanks (TAB, SPACE). Every escape "=XY" becomes one byte in the lane of its
// "=" (the digits at offsets 1 and 2 decoded in vector), soft line breaks and
// escape digits are marked as dropped, and a pshufb per 8 bytes, indexed by
// the mask of kept bytes, gathers the rest. A block starts where the rule
// holds no blanks back and is inside no escape, and ends at such a place: in
// front of blanks that reach its end (they wait for what comes after them),
// or past the digits of an escape in its last two places. A block with an
// "=" among another escape's digits, or with blanks right before a line
// break, is passed to a scalar step that takes one token at a time; the last
// bytes of the data go to the rule.
#include <immintrin.h>

#include <array>
#include <cstring>

#include "codecs/quoted_printable.h"

namespace codec {
namespace {

constexpr std::ptrdiff_t kBlock = 32;
// A block reads the two bytes after it: the digits of an "=" in its last two
// places.
constexpr std::ptrdiff_t kBlockReach = kBlock + 2;

// For each 8-bit mask, the indices that gather its marked bytes of 8 to the
// front (the unmarked tail is left as it falls).
constexpr auto kGather = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((m >> i & 1) != 0) table[m][k++] = static_cast<std::uint8_t>(i);
    }
  }
  return table;
}();

inline bool IsBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }

// 1 for the bytes after blanks that leave their fate open (more blanks) or
// drop them (CR, LF).
constexpr auto kRunGoesOn = [] {
  std::array<std::uint8_t, 256> table{};
  for (const unsigned b : {'\t', ' ', '\r', '\n'}) table[b] = 1;
  return table;
}();

// Where the decoding stands: the next input byte, and the output so far.
struct DecodeAt {
  const std::uint8_t* in;
  std::uint8_t* out;   // the fill pass's write position
  std::int64_t count;  // the size pass's count
};

template <bool kFill>
inline void Emit(DecodeAt& at, const std::uint8_t* p, std::size_t n) {
  if constexpr (kFill) {
    std::memcpy(at.out, p, n);
    at.out += n;
  } else {
    at.count += static_cast<std::int64_t>(n);
  }
}

// One token of the rule, from a place where no blanks are held back and no
// escape is open, to the next such place: an "=" with what it consumes, a
// run of blanks with its fate decided by the byte after it, or one byte.
template <bool kFill>
inline void DecodeToken(DecodeAt& at, const std::uint8_t* end) {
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
      Emit<kFill>(at, &b, 1);
      at.in = left > 3 ? p + 3 : end;
    }
  } else if (IsBlank(*p)) {
    const std::uint8_t* run_end = p + 1;
    while (run_end < end && IsBlank(*run_end)) ++run_end;
    // RFC 2045 6.7 rule 3: blanks at the end of a line or of the data go.
    if (run_end < end && *run_end != '\r' && *run_end != '\n') {
      Emit<kFill>(at, p, static_cast<std::size_t>(run_end - p));
    }
    at.in = run_end;
  } else {
    Emit<kFill>(at, p, 1);
    at.in = p + 1;
  }
}

__attribute__((target("avx2"))) inline std::uint32_t Marks(__m256i is) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(is));
}

// The value of each byte as a hexadecimal digit of either case, 0 for a byte
// that is none.
__attribute__((target("avx2"))) inline __m256i HexValues(__m256i c) {
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  const __m256i letter =
      _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  return _mm256_or_si256(
      _mm256_and_si256(is_digit, digit),
      _mm256_and_si256(is_letter, _mm256_add_epi8(letter, _mm256_set1_epi8(10))));
}

inline __m128i GatherIndices(std::uint32_t keep) {
  const __m128i low =
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGather[keep & 0xFF].data()));
  const __m128i high =
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGather[keep >> 8 & 0xFF].data()));
  // The second 8 bytes gather from the second 8.
  return _mm_add_epi8(_mm_unpacklo_epi64(low, high), _mm_set_epi32(0x08080808, 0x08080808, 0, 0));
}

// Stores the bytes of `v` that `keep` marks, in order, at `out` (which has
// room for 32 bytes), and returns how many there are.
__attribute__((target("avx2,popcnt"))) inline std::uint8_t* StoreKept(__m256i v, std::uint32_t keep,
                                                                      std::uint8_t* out) {
  const __m256i indices = _mm256_inserti128_si256(_mm256_castsi128_si256(GatherIndices(keep)),
                                                  GatherIndices(keep >> 16), 1);
  const __m256i gathered = _mm256_shuffle_epi8(v, indices);
  const __m128i low = _mm256_castsi256_si128(gathered);
  const __m128i high = _mm256_extracti128_si256(gathered, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
  out += __builtin_popcount(keep & 0xFF);
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(low));
  out += __builtin_popcount(keep & 0xFF00);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), high);
  out += __builtin_popcount(keep & 0xFF0000);
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(high));
  return out + __builtin_popcount(keep >> 24);
}

// Decodes whole blocks while the data holds a block and the two bytes after
// it (and the output room for a block's stores), and returns where the rule
// takes over. Blocks follow one another at a fixed step, so their loads never
// wait for the masks of the block before: what one block passes to the next
// is the count of its first bytes that are digits of an escape already
// decoded.
template <bool kFill>
__attribute__((target("avx2,popcnt"))) DecodeAt DecodeBlocks(const std::uint8_t* q,
                                                             const std::uint8_t* end,
                                                             std::uint8_t* out,
                                                             const std::uint8_t* out_end) {
  std::int64_t count = 0;
  std::uint32_t taken = 0;  // the first bytes of the block that are digits, as a mask
  while (end - q >= kBlockReach && (!kFill || out_end - out >= kBlock)) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    const __m256i is_eq = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('='));
    const __m256i is_blank = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                                             _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')));
    const __m256i is_line_end = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
    const std::uint32_t eq = Marks(is_eq) & ~taken;
    const std::uint32_t cr1 = Marks(_mm256_cmpeq_epi8(v1, _mm256_set1_epi8('\r')));
    const std::uint32_t lf1 = Marks(_mm256_cmpeq_epi8(v1, _mm256_set1_epi8('\n')));
    const std::uint32_t lf2 = Marks(_mm256_cmpeq_epi8(v2, _mm256_set1_epi8('\n')));
    // "=" CR LF takes three bytes, "=" CR and "=" LF two, an escape three.
    const std::uint32_t soft_two = eq & (lf1 | (cr1 & ~lf2));
    const std::uint32_t three = eq & ~soft_two;
    const std::uint32_t dropped = taken | (eq & (cr1 | lf1)) | eq << 1 | three << 2;
    // Line breaks and blanks that are no escape's digits.
    const std::uint32_t breaks = Marks(is_line_end) & ~dropped;
    const std::uint32_t blanks = Marks(is_blank) & ~dropped;
    // The place after each run of blanks.
    const std::uint32_t after_run = (blanks + (blanks & ~(blanks << 1))) & ~blanks;
    // Blanks up to the block's end stay when the byte after it is text or "=".
    const std::uint32_t open_run = blanks >> 31 & kRunGoesOn[q[kBlock]];
    if (((after_run & breaks) | (eq & (eq << 1 | three << 2)) | open_run) != 0) {
      // Blanks right before a line break or that may be, or an "=" that may
      // be another escape's digit: one token at a time past the block.
      DecodeAt at{q + __builtin_popcount(taken), out, count};
      while (at.in < q + kBlock) DecodeToken<kFill>(at, end);
      q = at.in;
      out = at.out;
      count = at.count;
      taken = 0;
      continue;
    }
    if constexpr (kFill) {
      const __m256i bytes = _mm256_or_si256(_mm256_slli_epi16(HexValues(v1), 4), HexValues(v2));
      out = StoreKept(_mm256_blendv_epi8(v, bytes, is_eq), ~dropped, out);
    } else {
      count += __builtin_popcount(~dropped);
    }
    // Digits of an escape (or the LF of a soft line break) past the block.
    taken = (eq >> 31 | (three >> 30 & 1)) | (three >> 31) << 1;
    q += kBlock;
  }
  return {q + __builtin_popcount(taken), out, count};
}

}  // namespace

std::int64_t QuotedPrintableDecodedSizeAvx2(std::span<const std::uint8_t> in) {
  const std::uint8_t* const end = in.data() + in.size();
  const DecodeAt at = DecodeBlocks<false>(in.data(), end, nullptr, nullptr);
  return at.count + QuotedPrintableDecodedSize({at.in, end});
}

std::size_t QuotedPrintableDecodeAvx2(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out) {
  const std::uint8_t* const end = in.data() + in.size();
  std::uint8_t* const out_end = out.data() + out.size();
  const DecodeAt at = DecodeBlocks<true>(in.data(), end, out.data(), out_end);
  const auto done = static_cast<std::size_t>(at.out - out.data());
  return done + QuotedPrintableDecode({at.in, end}, {at.out, out_end});
}

}  // namespace codec

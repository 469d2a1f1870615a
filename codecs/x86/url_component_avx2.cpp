// URL component passes on 32-byte vectors (AVX2 and popcnt): the blocks of
// the SSSE3 paths, twice as wide.
//
// Encoder: each half block of eight bytes is expanded in one 32-byte
// shuffle, its sources in both lanes and the table's two controls side by
// side, and stored with one 32-byte store.
//
// Decoder: each block of 32 bytes decides alone when its "%" lie no closer
// than three bytes apart (the two bytes before it counted); its four groups
// of eight lanes are compacted in one shuffle and stored a group at a time.
// Each block's bytes are decoded as digits once, and the digits after each
// "%" are read from them by shifts. The one scalar test a block makes is
// whether it decides alone: the lanes it drops, one and two after a "%", come
// from compares, with no mask carried from block to block.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "codecs/url_component.h"
#include "codecs/word.h"
#include "codecs/x86/url_component_x86.h"

#define TC_AVX2 __attribute__((target("avx2,popcnt")))

namespace codec {
namespace {

using namespace url_x86;  // NOLINT(google-build-using-namespace)

TC_AVX2 inline __m256i Load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TC_AVX2 inline __m256i Lanes(const void* table16) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(table16)));
}

// ---------------------------------------------------------------------------
// Encoder

TC_AVX2 inline __m256i HighNibbles(__m256i x) {
  return _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
}
TC_AVX2 inline __m256i LowNibbles(__m256i x) { return _mm256_and_si256(x, _mm256_set1_epi8(0x0F)); }

// 0xFF in each lane whose byte is outside the safe set.
TC_AVX2 inline __m256i EscapeLanes(__m256i high_nibbles, __m256i low_nibbles) {
  const __m256i high = _mm256_shuffle_epi8(Lanes(kHighNibbleClasses.data()), high_nibbles);
  const __m256i low = _mm256_shuffle_epi8(Lanes(kLowNibbleClasses.data()), low_nibbles);
  return _mm256_cmpeq_epi8(_mm256_and_si256(high, low), _mm256_setzero_si256());
}

TC_AVX2 inline std::uint32_t EscapeMarks(__m256i x) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(EscapeLanes(HighNibbles(x), LowNibbles(x))));
}

// One half block's output, from its sources (in both lanes) and its eight
// marks: 32 bytes stored at o, of which 8 + 2 * (marks set) are its own.
TC_AVX2 inline std::size_t ExpandHalf(std::uint8_t* o, __m256i sources, unsigned marks) {
  const __m256i c =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kExpansions[marks].control.data()));
  const __m256i bytes = _mm256_shuffle_epi8(sources, c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                      _mm256_or_si256(bytes, _mm256_subs_epu8(c, _mm256_set1_epi8(-128))));
  return 8 + 2 * static_cast<std::size_t>(std::popcount(marks));
}

// The most one block's expansion stores past where its output starts: three
// half blocks of 24 bytes, then the last one's 32-byte store.
constexpr std::ptrdiff_t kBlockStoreReach = 3 * 24 + 32;

// Encodes the 32 bytes at p into o, storing up to kBlockStoreReach bytes;
// returns the output's length.
TC_AVX2 inline std::size_t ExpandBlock(const std::uint8_t* p, std::uint8_t* o) {
  const __m256i x = Load(p);
  const __m256i high_nibbles = HighNibbles(x);
  const __m256i low_nibbles = LowNibbles(x);
  const __m256i escape = EscapeLanes(high_nibbles, low_nibbles);
  const __m256i digits = Lanes(kHexDigitLanes);
  const __m256i high_digits = _mm256_shuffle_epi8(digits, high_nibbles);
  const __m256i low_digits = _mm256_shuffle_epi8(digits, low_nibbles);
  // Each byte's first output byte: itself, or its high digit when escaped.
  const __m256i first = _mm256_blendv_epi8(x, high_digits, escape);
  const auto marks = static_cast<std::uint32_t>(_mm256_movemask_epi8(escape));
  // Half blocks 0 and 2 in `even` (one a lane), 1 and 3 in `odd`.
  const __m256i even = _mm256_unpacklo_epi64(first, low_digits);
  const __m256i odd = _mm256_unpackhi_epi64(first, low_digits);
  std::size_t length = ExpandHalf(o, _mm256_permute4x64_epi64(even, 0x44), marks & 0xFF);
  length += ExpandHalf(o + length, _mm256_permute4x64_epi64(odd, 0x44), marks >> 8 & 0xFF);
  length += ExpandHalf(o + length, _mm256_permute4x64_epi64(even, 0xEE), marks >> 16 & 0xFF);
  return length + ExpandHalf(o + length, _mm256_permute4x64_epi64(odd, 0xEE), marks >> 24);
}

TC_AVX2 std::int64_t EncodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::size_t escapes = 0;  // at most the length
  for (; end - p >= 64; p += 64) {
    escapes += static_cast<std::size_t>(std::popcount(EscapeMarks(Load(p))) +
                                        std::popcount(EscapeMarks(Load(p + 32))));
  }
  for (; end - p >= 32; p += 32) {
    escapes += static_cast<std::size_t>(std::popcount(EscapeMarks(Load(p))));
  }
  const auto done = static_cast<std::size_t>(p - in.data());
  // The last bytes by the SSSE3 pass, which hands its own last ones to the rule.
  return static_cast<std::int64_t>(done) + 2 * static_cast<std::int64_t>(escapes) +
         URLComponentEncodedSizeSsse3(in.subspan(done));
}

TC_AVX2 std::size_t Encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  // Straight into the output while a block's stores fit.
  for (; end - p >= 32 && o_end - o >= kBlockStoreReach; p += 32) o += ExpandBlock(p, o);
  // The last bytes by the SSSE3 pass, which takes them 16 at a time.
  const auto done = static_cast<std::size_t>(p - in.data());
  const auto written = static_cast<std::size_t>(o - out.data());
  return written + URLComponentEncodeSsse3(in.subspan(done), out.subspan(written));
}

// ---------------------------------------------------------------------------
// Decoder

// The decoder's constants, a vector each.
enum DecodeConstant : unsigned {
  kPercents,
  kDecimalRows,
  kCaseBits,
  kLowRows,
  kDecimalValues,
  kLetterValues,
  kDecodeConstants
};
// Made once a pass and kept opaque to the compiler, which would otherwise
// build each anew from an immediate in every round when it runs short of
// registers (as the 32-bit build, with eight, does); kept as values, they
// are spilled once and read back as memory operands.
class DecodeConstants {
 public:
  TC_AVX2 DecodeConstants()
      : v_{_mm256_set1_epi8('%'),      _mm256_set1_epi8(kDecimalRow),
           _mm256_set1_epi8(kCaseBit), _mm256_set1_epi8(kRowZeroBelow0x80),
           Lanes(kDecimalRowValues),   Lanes(kLetterRowValues)} {
    for (__m256i& v : v_) asm("" : "+x"(v));
  }
  TC_AVX2 __m256i operator[](DecodeConstant k) const { return v_[k]; }

 private:
  __m256i v_[kDecodeConstants];
};

// The value of a hexadecimal digit of either case in each lane, 0 for every
// other byte (see kDecimalRowValues).
TC_AVX2 inline __m256i DigitValues(__m256i c, const DecodeConstants& k) {
  const __m256i decimal_at_0 = _mm256_xor_si256(c, k[kDecimalRows]);
  const __m256i letter_at_0 =
      _mm256_xor_si256(_mm256_or_si256(decimal_at_0, k[kCaseBits]), k[kLowRows]);
  return _mm256_or_si256(
      _mm256_shuffle_epi8(k[kDecimalValues], _mm256_adds_epu8(decimal_at_0, k[kLowRows])),
      _mm256_shuffle_epi8(k[kLetterValues], _mm256_adds_epu8(letter_at_0, k[kLowRows])));
}

TC_AVX2 inline __m128i Group(unsigned keep, int half) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
      kHalfCompactions[static_cast<std::size_t>(half)][keep].data()));
}

// A block of one bit a byte in a machine word: 64 bytes, 32 in a 32-bit
// build, which would pay for every 64-bit shift twice.
using SizeMask = word::Word;
constexpr std::ptrdiff_t kSizeBlock = 8 * sizeof(SizeMask);

// Counts the units of the size block at p, which begins `reach` bytes into
// the digits of a unit before and has two bytes of data after it; returns
// the reach into the next one.
TC_AVX2 inline unsigned SizeBlock(const std::uint8_t* p, unsigned reach, __m256i percent,
                                  std::size_t& units) {
  SizeMask percents = 0;
  for (std::ptrdiff_t v = 0; v < kSizeBlock / 32; ++v) {
    percents |= SizeMask{static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(p + 32 * v), percent)))}
                << 32 * v;
  }
  // The reach into the next block does not depend on this one's.
  const SizeMask units_here = percents & (~SizeMask{0} << reach);
  if (!AllBeginUnits(units_here)) {
    return WalkBlock(
        p, static_cast<unsigned>(kSizeBlock), reach, [](const std::uint8_t*) {},
        [&](const std::uint8_t*) { ++units; });
  }
  units += static_cast<std::size_t>(std::popcount(units_here));
  return static_cast<unsigned>((percents >> (kSizeBlock - 1)) * 2 +
                               (percents >> (kSizeBlock - 2) & 1));
}

// The size pass's chunk: eight vectors of 32 bytes, in whose lanes the "%" are
// counted.
constexpr std::ptrdiff_t kSizeChunk = 256;

TC_AVX2 std::int64_t DecodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  const __m256i percent = _mm256_set1_epi8('%');
  std::size_t units = 0;  // at most a third of the length
  unsigned reach = 0;
  // A chunk in which no "%" has another within the two bytes after it (the
  // usual case) needs no mask: each of its "%" begins a unit, but for one
  // among the bytes that a unit before reaches. The others go a block at a
  // time. Every "%" in a chunk has two bytes of data after it.
  for (; end - p >= kSizeChunk + 2; p += kSizeChunk) {
    __m256i count = _mm256_setzero_si256();
    __m256i close = _mm256_setzero_si256();
    for (std::ptrdiff_t v = 0; v < kSizeChunk; v += 32) {
      const __m256i here = _mm256_cmpeq_epi8(Load(p + v), percent);
      const __m256i next = _mm256_or_si256(_mm256_cmpeq_epi8(Load(p + v + 1), percent),
                                           _mm256_cmpeq_epi8(Load(p + v + 2), percent));
      close = _mm256_or_si256(close, _mm256_and_si256(here, next));
      count = _mm256_sub_epi8(count, here);
#if !defined(__x86_64__)
      // In turn: the compiler would otherwise sum the eight vectors as a
      // tree and hold them all at once, which eight registers cannot.
      asm("" : "+x"(count), "+x"(close));
#endif
    }
    if (_mm256_testz_si256(close, close) == 0) {
      for (std::ptrdiff_t v = 0; v < kSizeChunk; v += kSizeBlock) {
        reach = SizeBlock(p + v, reach, percent, units);
      }
      continue;
    }
    const __m256i sums = _mm256_sad_epu8(count, _mm256_setzero_si256());
    const __m128i sum =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    units += static_cast<std::size_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi32(sum, 2));
    units -= static_cast<std::size_t>((reach >= 1 && p[0] == '%') + (reach >= 2 && p[1] == '%'));
    // What a unit at the chunk's end reaches is no "%" (the check saw it):
    // counted as bytes of their own, its digits count the same.
    reach = 0;
  }
  for (; end - p >= kSizeBlock + 2; p += kSizeBlock) reach = SizeBlock(p, reach, percent, units);
  const auto done = static_cast<std::size_t>(p + reach - in.data());
  return static_cast<std::int64_t>(done) - 2 * static_cast<std::int64_t>(units) +
         URLComponentDecodedSize(in.subspan(done));
}

// Stores the four groups of eight lanes that `keep` packed (groups 0 and 1
// in `front`, 2 and 3 in `back`) one after another at o, eight bytes from
// either half of a vector with no shift between; returns where they end.
TC_AVX2 inline std::uint8_t* StoreGroups(std::uint8_t* o, __m128i front, __m128i back,
                                         std::uint32_t keep) {
#if defined(__x86_64__)
  _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(front));
  o += std::popcount(keep & 0xFF);
  _mm_storeh_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(front));
  o += std::popcount(keep >> 8 & 0xFF);
  _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(back));
  o += std::popcount(keep >> 16 & 0xFF);
  _mm_storeh_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(back));
  return o + std::popcount(keep >> 24);
#else
  // Each group's place counted from o at once, from keep's lanes below it
  // (shifted to the top, so that the compiler does not take the counts for
  // those of the groups, whose bytes it has used as table indices, and hold
  // those in registers): fewer values held at once, which six registers
  // can.
  _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(front));
  _mm_storeh_pi(reinterpret_cast<__m64*>(o + std::popcount(keep << 24)), _mm_castsi128_ps(front));
  _mm_storel_pi(reinterpret_cast<__m64*>(o + std::popcount(keep << 16)), _mm_castsi128_ps(back));
  _mm_storeh_pi(reinterpret_cast<__m64*>(o + std::popcount(keep << 8)), _mm_castsi128_ps(back));
  return o + std::popcount(keep);
#endif
}

TC_AVX2 std::size_t Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* const begin = in.data();
  const std::uint8_t* const end = begin + in.size();
  const std::uint8_t* p = begin;
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  const DecodeConstants k;
  // The rule walks from p, a unit or a literal at a time, to `walk_to` at
  // least and on until the blocks can take up, within the blocks' bound.
  // The first blocks start two bytes in.
  const std::uint8_t* walk_to = begin + 2;
  const std::uint8_t* const walk_end = end - 96;
  for (;;) {
    p = WalkToBlocks(p, walk_to, walk_end, o, o_end);
    // Every "%" in a block has its two digits within the data (the next
    // block's digits are read whole), and its stores (32 bytes at most from
    // where it writes) fit the output, which has room for what the rest of
    // the data decodes to: a third of its bytes at least, 32 while 96 bytes
    // or more are left. The blocks that fit are counted once.
    if (end - p < 96 || p < walk_to || !BlocksCanStartAt(p)) break;
    const std::ptrdiff_t blocks = (end - p - 96) / 32 + 1;
    const std::uint8_t* const blocks_end = p + 32 * blocks;
    // Each byte of the block as a digit, made once for each block (as the
    // block after the one before) and shifted by one and two lanes for the
    // digits after each "%": one digit decode a block, not two.
    __m256i digits = DigitValues(Load(p), k);
    // The lanes one or two after a "%", this block's or the two bytes
    // before it; made with the block before, from the two bytes before it
    // on.
    __m256i after_percent = _mm256_or_si256(_mm256_cmpeq_epi8(Load(p - 1), k[kPercents]),
                                            _mm256_cmpeq_epi8(Load(p - 2), k[kPercents]));
    do {
      const __m256i x = Load(p);
      const __m256i next_digits = DigitValues(Load(p + 32), k);
      const __m256i percent_lanes = _mm256_cmpeq_epi8(x, k[kPercents]);
      const auto percents = static_cast<std::uint32_t>(_mm256_movemask_epi8(percent_lanes));
      const auto digit_lanes = static_cast<std::uint32_t>(_mm256_movemask_epi8(after_percent));
      after_percent = _mm256_or_si256(_mm256_cmpeq_epi8(Load(p + 31), k[kPercents]),
                                      _mm256_cmpeq_epi8(Load(p + 30), k[kPercents]));
      // With no "%" among them, every "%" begins a unit and those lanes hold
      // exactly the units' digits.
      if ((percents & digit_lanes) != 0) break;
      // Each unit's byte in its "%"'s lane; the digits after it go. Lanes 16
      // on of `across` are the next block's first digits.
      const __m256i across = _mm256_permute2x128_si256(digits, next_digits, 0x21);
      const __m256i unit_bytes =
          _mm256_or_si256(_mm256_slli_epi16(_mm256_alignr_epi8(across, digits, 1), 4),
                          _mm256_alignr_epi8(across, digits, 2));
      digits = next_digits;
      const __m256i bytes = _mm256_blendv_epi8(x, unit_bytes, percent_lanes);
      const std::uint32_t keep = ~digit_lanes;
      const unsigned k0 = keep & 0xFF;
      const unsigned k1 = keep >> 8 & 0xFF;
      const unsigned k2 = keep >> 16 & 0xFF;
      const unsigned k3 = keep >> 24;
      const __m256i control = _mm256_set_m128i(_mm_unpacklo_epi64(Group(k2, 0), Group(k3, 1)),
                                               _mm_unpacklo_epi64(Group(k0, 0), Group(k1, 1)));
      const __m256i packed = _mm256_shuffle_epi8(bytes, control);
      o = StoreGroups(o, _mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1), keep);
      p += 32;
    } while (p != blocks_end);
    // The block at p is the rule's to walk, or the blocks that fit are
    // done; either way from where its first unit or literal begins.
    walk_to = p != blocks_end ? p + 32 : p;
    p += ReachInto(p);
  }
  // The rest by the SSSE3 pass, from where a byte begins a unit or stands
  // alone.
  const auto done = static_cast<std::size_t>(p - begin);
  const auto written = static_cast<std::size_t>(o - out.data());
  return written + URLComponentDecodeSsse3(in.subspan(done), out.subspan(written));
}

}  // namespace

// Data too short for a 32-byte block goes straight to the pass that takes
// it: the SSSE3 one, or the rule when that one would only hand it on.
std::int64_t URLComponentEncodedSizeAvx2(std::span<const std::uint8_t> in) {
  if (in.size() < 32) return URLComponentEncodedSize(in);
  return in.size() < 64 ? URLComponentEncodedSizeSsse3(in) : EncodedSize(in);
}
std::size_t URLComponentEncodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return in.size() < 32 ? URLComponentEncode(in, out) : Encode(in, out);
}
std::int64_t URLComponentDecodedSizeAvx2(std::span<const std::uint8_t> in) {
  return in.size() < kSizeBlock + 2 ? URLComponentDecodedSize(in) : DecodedSize(in);
}
std::size_t URLComponentDecodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() < 32) return URLComponentDecode(in, out);
  return in.size() < 96 ? URLComponentDecodeSsse3(in, out) : Decode(in, out);
}

}  // namespace codec

#endif

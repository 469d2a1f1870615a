// URL component passes on 16-byte vectors (SSSE3 and popcnt), with no branch
// on the data in the common case.
//
// Encoder: a pair of nibble look-ups marks the bytes outside the safe set;
// each half block of eight bytes is expanded with pshufb from a table
// indexed by its eight marks, every marked byte becoming "%" and its two
// upper-case digits. The size pass counts the marks.
//
// Decoder: each "%" and the two bytes after it are one unit, so a block
// whose "%" lie no closer than three bytes apart (the two bytes before it
// counted) decides alone: the unit's byte is built in the "%"'s lane from the
// digits at offsets 1 and 2, and the lanes one and two after a "%" are
// compacted away with pshufb. A block with "%" closer together is walked
// byte by byte, up to where the blocks can take up again, and the last bytes
// of the data go to the rule.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#include "codecs/hex_digits.h"
#include "codecs/url_component.h"
#include "codecs/word.h"
#include "codecs/x86/url_component_x86.h"

#define TC_SSSE3 __attribute__((target("ssse3,popcnt")))

namespace codec {
namespace {

using namespace url_x86;  // NOLINT(google-build-using-namespace)

// ---------------------------------------------------------------------------
// Encoder

TC_SSSE3 inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TC_SSSE3 inline void Store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 0xFF in each lane whose byte is outside the safe set.
TC_SSSE3 inline __m128i EscapeLanes(__m128i high_nibbles, __m128i low_nibbles) {
  const __m128i high = _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibbleClasses.data())), high_nibbles);
  const __m128i low = _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleClasses.data())), low_nibbles);
  return _mm_cmpeq_epi8(_mm_and_si128(high, low), _mm_setzero_si128());
}

TC_SSSE3 inline __m128i HighNibbles(__m128i x) {
  return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0F));
}
TC_SSSE3 inline __m128i LowNibbles(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0F)); }

TC_SSSE3 inline unsigned EscapeMarks(__m128i x) {
  return static_cast<unsigned>(_mm_movemask_epi8(EscapeLanes(HighNibbles(x), LowNibbles(x))));
}

// One half block's output, from its sources and its eight marks: 32 bytes
// stored at o, of which 8 + 2 * (marks set) are its own. Returns that count.
TC_SSSE3 inline std::size_t ExpandHalf(std::uint8_t* o, __m128i sources, unsigned marks) {
  const auto* control = reinterpret_cast<const __m128i*>(kExpansions[marks].control.data());
  const __m128i high_bit = _mm_set1_epi8(static_cast<char>(0x80));
  for (std::ptrdiff_t v = 0; v < 2; ++v) {
    const __m128i c = _mm_loadu_si128(control + v);
    const __m128i bytes = _mm_shuffle_epi8(sources, c);
    Store(o + 16 * v, _mm_or_si128(bytes, _mm_subs_epu8(c, high_bit)));
  }
  return 8 + 2 * static_cast<std::size_t>(std::popcount(marks));
}

// The most one block's expansion stores past where its output starts.
constexpr std::ptrdiff_t kBlockStoreReach = 24 + 32;

// Encodes the 16 bytes at p into o, storing up to kBlockStoreReach bytes;
// returns the output's length.
TC_SSSE3 inline std::size_t ExpandBlock(const std::uint8_t* p, std::uint8_t* o) {
  const __m128i x = Load(p);
  const __m128i high_nibbles = HighNibbles(x);
  const __m128i low_nibbles = LowNibbles(x);
  const __m128i escape = EscapeLanes(high_nibbles, low_nibbles);
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHexDigitLanes));
  const __m128i high_digits = _mm_shuffle_epi8(digits, high_nibbles);
  const __m128i low_digits = _mm_shuffle_epi8(digits, low_nibbles);
  // Each byte's first output byte: itself, or its high digit when escaped.
  const __m128i first =
      _mm_or_si128(_mm_and_si128(escape, high_digits), _mm_andnot_si128(escape, x));
  const auto marks = static_cast<unsigned>(_mm_movemask_epi8(escape));
  const std::size_t low_length = ExpandHalf(o, _mm_unpacklo_epi64(first, low_digits), marks & 0xFF);
  return low_length + ExpandHalf(o + low_length, _mm_unpackhi_epi64(first, low_digits), marks >> 8);
}

TC_SSSE3 std::int64_t EncodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::size_t escapes = 0;  // at most the length
  for (; end - p >= 64; p += 64) {
    // Two 32-bit counts, which a 32-bit build makes as cheaply as one.
    const std::uint32_t front = EscapeMarks(Load(p)) | EscapeMarks(Load(p + 16)) << 16;
    const std::uint32_t back = EscapeMarks(Load(p + 32)) | EscapeMarks(Load(p + 48)) << 16;
    escapes += static_cast<std::size_t>(std::popcount(front) + std::popcount(back));
  }
  for (; end - p >= 16; p += 16) {
    escapes += static_cast<std::size_t>(std::popcount(EscapeMarks(Load(p))));
  }
  const auto done = static_cast<std::size_t>(p - in.data());
  return static_cast<std::int64_t>(done) + 2 * static_cast<std::int64_t>(escapes) +
         URLComponentEncodedSize(in.subspan(done));
}

TC_SSSE3 std::size_t Encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  // Straight into the output while a block's stores fit.
  for (; end - p >= 16 && o_end - o >= kBlockStoreReach; p += 16) o += ExpandBlock(p, o);
  // The last whole blocks through a buffer, copied exactly, unless the data
  // is so short that the rule does better; the last bytes by the rule.
  for (; end - p >= 16 && in.size() >= 32; p += 16) {
    alignas(16) std::uint8_t spelled[kBlockStoreReach];
    const std::size_t length = ExpandBlock(p, spelled);
    std::memcpy(o, spelled, length);
    o += length;
  }
  const auto done = static_cast<std::size_t>(p - in.data());
  const auto written = static_cast<std::size_t>(o - out.data());
  return written + URLComponentEncode(in.subspan(done), out.subspan(written));
}

// ---------------------------------------------------------------------------
// Decoder

// The value of a hexadecimal digit of either case in each lane, 0 for every
// other byte (see kDecimalRowValues).
TC_SSSE3 inline __m128i DigitValues(__m128i c) {
  const __m128i low_rows = _mm_set1_epi8(kRowZeroBelow0x80);
  const __m128i decimal_at_0 = _mm_xor_si128(c, _mm_set1_epi8(kDecimalRow));
  const __m128i letter_at_0 =
      _mm_xor_si128(_mm_or_si128(decimal_at_0, _mm_set1_epi8(kCaseBit)), low_rows);
  return _mm_or_si128(
      _mm_shuffle_epi8(Load(kDecimalRowValues), _mm_adds_epu8(decimal_at_0, low_rows)),
      _mm_shuffle_epi8(Load(kLetterRowValues), _mm_adds_epu8(letter_at_0, low_rows)));
}

TC_SSSE3 inline unsigned PercentMarks(const std::uint8_t* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p), _mm_set1_epi8('%'))));
}

// The size pass's block: eight bytes for each byte of a machine word, 64
// bytes, 32 in a 32-bit build (one bit a byte in a word).
constexpr std::size_t kSizeBlock = 8 * sizeof(word::Word);

TC_SSSE3 std::int64_t DecodedSize(std::span<const std::uint8_t> in) {
  using Mask = word::Word;
  constexpr std::ptrdiff_t kBlock = kSizeBlock;
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::size_t units = 0;  // at most a third of the length
  unsigned reach = 0;
  // Every "%" in a block has two bytes of data after it.
  for (; end - p >= kBlock + 2; p += kBlock) {
    Mask percents = 0;
    for (std::ptrdiff_t v = 0; v < kBlock / 16; ++v)
      percents |= Mask{PercentMarks(p + 16 * v)} << 16 * v;
    // The reach into the next block does not depend on this one's (which
    // only covers its first two bytes): no chain of dependencies runs from
    // block to block.
    const Mask units_here = percents & (~Mask{0} << reach);
    if (!AllBeginUnits(units_here)) {
      reach = WalkBlock(
          p, static_cast<unsigned>(kBlock), reach, [](const std::uint8_t*) {},
          [&](const std::uint8_t*) { ++units; });
      continue;
    }
    units += static_cast<std::size_t>(std::popcount(units_here));
    reach = static_cast<unsigned>((percents >> (kBlock - 1)) * 2 + (percents >> (kBlock - 2) & 1));
  }
  const auto done = static_cast<std::size_t>(p + reach - in.data());
  return static_cast<std::int64_t>(done) - 2 * static_cast<std::int64_t>(units) +
         URLComponentDecodedSize(in.subspan(done));
}

TC_SSSE3 inline __m128i PercentLanes(const std::uint8_t* p) {
  return _mm_cmpeq_epi8(Load(p), _mm_set1_epi8('%'));
}

TC_SSSE3 std::size_t Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* const begin = in.data();
  const std::uint8_t* const end = begin + in.size();
  const std::uint8_t* p = begin;
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  // The rule walks from p to `walk_to` at least and on until the blocks can
  // take up, within the blocks' bound. The first blocks start two bytes in.
  const std::uint8_t* walk_to = begin + 2;
  const std::uint8_t* const walk_end = end - 48;
  for (;;) {
    p = WalkToBlocks(p, walk_to, walk_end, o, o_end);
    // Every "%" in a block has its two digits within the data (the next
    // block's digits are read whole), and its stores (16 bytes at most from
    // where it writes) fit the output, which has room for what the rest of
    // the data decodes to: a third of its bytes at least, 16 while 48 bytes
    // or more are left. The blocks that fit are counted once.
    if (end - p < 48 || p < walk_to || !BlocksCanStartAt(p)) break;
    const std::ptrdiff_t blocks = (end - p - 48) / 16 + 1;
    const std::uint8_t* const blocks_end = p + 16 * blocks;
    // Each byte of the block as a digit, made once for each block (as the
    // block after the one before); the digits after each "%" are shifted in
    // from it and the next block's.
    __m128i digits = DigitValues(Load(p));
    // The lanes one or two after a "%", this block's or the two bytes
    // before it; made with the block before.
    __m128i after_percent = _mm_or_si128(PercentLanes(p - 1), PercentLanes(p - 2));
    do {
      const __m128i x = Load(p);
      const __m128i next_digits = DigitValues(Load(p + 16));
      const __m128i percent_lanes = _mm_cmpeq_epi8(x, _mm_set1_epi8('%'));
      const auto percents = static_cast<unsigned>(_mm_movemask_epi8(percent_lanes));
      const auto digit_lanes = static_cast<unsigned>(_mm_movemask_epi8(after_percent));
      after_percent = _mm_or_si128(PercentLanes(p + 15), PercentLanes(p + 14));
      // With no "%" among them, every "%" begins a unit and those lanes hold
      // exactly the units' digits.
      if ((percents & digit_lanes) != 0) break;
      // Each unit's byte in its "%"'s lane; the digits after it go.
      const __m128i unit_bytes =
          _mm_or_si128(_mm_slli_epi16(_mm_alignr_epi8(next_digits, digits, 1), 4),
                       _mm_alignr_epi8(next_digits, digits, 2));
      digits = next_digits;
      const __m128i bytes = _mm_or_si128(_mm_and_si128(percent_lanes, unit_bytes),
                                         _mm_andnot_si128(percent_lanes, x));
      const unsigned keep = ~digit_lanes & 0xFFFF;
      const __m128i control = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                     kCompactions[keep & 0xFF].control.data())),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                     kCompactions[keep >> 8].control.data() + 8)));
      const __m128i packed = _mm_shuffle_epi8(bytes, control);
      const auto low_kept = static_cast<std::size_t>(std::popcount(keep & 0xFF));
      _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(packed));
      _mm_storeh_pi(reinterpret_cast<__m64*>(o + low_kept), _mm_castsi128_ps(packed));
      o += low_kept + static_cast<std::size_t>(std::popcount(keep >> 8));
      p += 16;
    } while (p != blocks_end);
    // The block at p is the rule's to walk, or the blocks that fit are
    // done; either way from where its first unit or literal begins.
    walk_to = p != blocks_end ? p + 16 : p;
    p += ReachInto(p);
  }
  // The rest by the rule, from where a byte begins a unit or stands alone.
  const auto done = static_cast<std::size_t>(p - begin);
  const auto written = static_cast<std::size_t>(o - out.data());
  return written + URLComponentDecode(in.subspan(done), out.subspan(written));
}

}  // namespace

// Data too short for a block goes straight to the rule.
std::int64_t URLComponentEncodedSizeSsse3(std::span<const std::uint8_t> in) {
  return in.size() < 32 ? URLComponentEncodedSize(in) : EncodedSize(in);
}
std::size_t URLComponentEncodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return in.size() < 32 ? URLComponentEncode(in, out) : Encode(in, out);
}
std::int64_t URLComponentDecodedSizeSsse3(std::span<const std::uint8_t> in) {
  return in.size() < kSizeBlock + 2 ? URLComponentDecodedSize(in) : DecodedSize(in);
}
std::size_t URLComponentDecodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  // The rule does better on an output too short for two blocks' stores.
  return out.size() < 32 || in.size() < 48 ? URLComponentDecode(in, out) : Decode(in, out);
}

}  // namespace codec

#endif

// URL component passes on 16-byte vectors (SSSE3 and popcnt), with no branch
// on the data in the common case.
//
// Encoder: a pair of nibble look-ups marks the bytes outside the safe set;
// each half block of eight bytes is expanded with pshufb from a table
// indexed by its eight marks, every marked byte becoming "%" and its two
// upper-case digits. The size pass counts the marks.
//
// Decoder: each "%" and the two bytes after it are one unit, so a block
// whose "%" lie no closer than three bytes apart decides alone: the unit's
// byte is built in the "%"'s lane from the digits at offsets 1 and 2, and the
// two digits are compacted away with pshufb. A block with "%" closer together
// is walked byte by byte, and the last bytes of the data go to the rule.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#include "codecs/hex_digits.h"
#include "codecs/url_component.h"
#include "codecs/word.h"

#define TC_SSSE3 __attribute__((target("ssse3,popcnt")))

namespace codec {
namespace {

// ---------------------------------------------------------------------------
// Encoder

// The safe set by nibbles: a byte is safe when the class bits of its high
// nibble and of its low nibble meet. Bit 0 stands for the row 0x2_, bit 1 for
// 0x3_, bit 2 for 0x4_ and 0x6_, bit 3 for 0x5_, bit 4 for 0x7_; no byte from
// 0x80 up has a class.
constexpr auto kHighNibbleClasses = [] {
  std::array<std::uint8_t, 16> t{};
  t[2] = 1;
  t[3] = 2;
  t[4] = t[6] = 4;
  t[5] = 8;
  t[7] = 16;
  return t;
}();
constexpr auto kLowNibbleClasses = [] {
  std::array<std::uint8_t, 16> t{};
  for (unsigned low = 0; low < 16; ++low) {
    for (unsigned high = 0; high < 8; ++high) {
      if (IsUrlSafe(static_cast<std::uint8_t>(high << 4 | low))) {
        t[low] = static_cast<std::uint8_t>(t[low] | kHighNibbleClasses[high]);
      }
    }
  }
  return t;
}();
// The nibble tables mark exactly the safe set.
static_assert([] {
  for (unsigned b = 0; b < 256; ++b) {
    const bool safe = (kHighNibbleClasses[b >> 4] & kLowNibbleClasses[b & 15]) != 0;
    if (safe != IsUrlSafe(static_cast<std::uint8_t>(b))) return false;
  }
  return true;
}());

// The expansion of eight bytes under their escape marks, as pshufb controls
// over the eight bytes' first output bytes (lanes 0 to 7: the byte itself, or
// its high digit when it is escaped) and their low digits (lanes 8 to 15).
// 0x80 stands for "%". Up to 24 output bytes, in two vectors.
struct alignas(16) Expansion {
  std::array<std::uint8_t, 32> control;
};
constexpr std::uint8_t kPercentLane = 0x80;
constexpr auto kExpansions = [] {
  std::array<Expansion, 256> t{};
  for (unsigned marks = 0; marks < 256; ++marks) {
    std::array<std::uint8_t, 32>& c = t[marks].control;
    c.fill(kPercentLane);
    std::size_t at = 0;
    for (std::uint8_t i = 0; i < 8; ++i) {
      if ((marks >> i & 1) != 0) {
        c[at++] = kPercentLane;
        c[at++] = i;
        c[at++] = static_cast<std::uint8_t>(8 + i);
      } else {
        c[at++] = i;
      }
    }
  }
  return t;
}();

alignas(16) constexpr char kHexDigitLanes[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

TC_SSSE3 inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TC_SSSE3 inline void Store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 0xFF in each lane whose byte is outside the safe set.
TC_SSSE3 inline __m128i EscapeLanes(__m128i high_nibbles, __m128i low_nibbles) {
  const __m128i high = _mm_shuffle_epi8(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kHighNibbleClasses.data())), high_nibbles);
  const __m128i low = _mm_shuffle_epi8(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kLowNibbleClasses.data())), low_nibbles);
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
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i percent_lane = _mm_set1_epi8(static_cast<char>(kPercentLane));
  for (int v = 0; v < 2; ++v) {
    const __m128i c = _mm_load_si128(control + v);
    const __m128i bytes = _mm_shuffle_epi8(sources, c);
    Store(o + 16 * v, _mm_or_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(c, percent_lane), percent)));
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
  const __m128i digits = _mm_load_si128(reinterpret_cast<const __m128i*>(kHexDigitLanes));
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
  std::int64_t escapes = 0;
  for (; end - p >= 64; p += 64) {
    const std::uint64_t marks = EscapeMarks(Load(p)) | EscapeMarks(Load(p + 16)) << 16 |
                                std::uint64_t{EscapeMarks(Load(p + 32))} << 32 |
                                std::uint64_t{EscapeMarks(Load(p + 48))} << 48;
    escapes += std::popcount(marks);
  }
  for (; end - p >= 16; p += 16) escapes += std::popcount(EscapeMarks(Load(p)));
  const auto done = static_cast<std::size_t>(p - in.data());
  return static_cast<std::int64_t>(done) + 2 * escapes + URLComponentEncodedSize(in.subspan(done));
}

TC_SSSE3 std::size_t Encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  // Straight into the output while a block's stores fit.
  for (; end - p >= 16 && o_end - o >= kBlockStoreReach; p += 16) o += ExpandBlock(p, o);
  // The last whole blocks through a buffer, copied exactly; the last bytes
  // by the rule.
  for (; end - p >= 16; p += 16) {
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
// other byte.
TC_SSSE3 inline __m128i DigitValues(__m128i c) {
  const __m128i is_decimal = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                           _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i is_letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                          _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  // A digit's value is its low nibble, plus 9 for a letter.
  const __m128i value = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                                     _mm_and_si128(is_letter, _mm_set1_epi8(9)));
  return _mm_and_si128(value, _mm_or_si128(is_decimal, is_letter));
}

// pshufb controls that pack the lanes a mask keeps to the front of each half
// block: the low half's for mask k in bytes 0 to 7 of row k, the high half's
// (lanes 8 to 15) in bytes 8 to 15.
struct alignas(16) Compaction {
  std::array<std::uint8_t, 16> control;
};
constexpr auto kCompactions = [] {
  std::array<Compaction, 256> t{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    std::size_t at = 0;
    for (std::uint8_t i = 0; i < 8; ++i) {
      if ((keep >> i & 1) != 0) {
        t[keep].control[at] = i;
        t[keep].control[8 + at] = static_cast<std::uint8_t>(8 + i);
        ++at;
      }
    }
    for (; at < 8; ++at) t[keep].control[at] = t[keep].control[8 + at] = 0x80;
  }
  return t;
}();

inline std::uint8_t UnitByte(const std::uint8_t* unit) {
  return static_cast<std::uint8_t>((kHexDigitValues[unit[1]] << 4) | kHexDigitValues[unit[2]]);
}

// Walks the `length` bytes at p from byte `reach` on, as the rule does, with
// every "%" among them followed by two bytes of data; tells `unit` and
// `literal` of each. Returns the reach into the bytes after them.
template <class Literal, class Unit>
inline unsigned WalkBlock(const std::uint8_t* p, unsigned length, unsigned reach, Literal&& literal,
                          Unit&& unit) {
  unsigned i = reach;
  while (i < length) {
    if (p[i] == '%') {
      unit(p + i);
      i += 3;
    } else {
      literal(p + i);
      ++i;
    }
  }
  return i - length;
}

// Whether each "%" marked begins a unit: none lies within two bytes of another.
template <class Mask>
inline bool AllBeginUnits(Mask units) {
  return (units & ((units << 1) | (units << 2))) == 0;
}

TC_SSSE3 inline unsigned PercentMarks(const std::uint8_t* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p), _mm_set1_epi8('%'))));
}

TC_SSSE3 std::int64_t DecodedSize(std::span<const std::uint8_t> in) {
  // A block of eight bits a machine word byte: 64 bytes, 32 in a 32-bit build.
  using Mask = word::Word;
  constexpr std::ptrdiff_t kBlock = 8 * sizeof(Mask);
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::int64_t units = 0;
  unsigned reach = 0;
  // Every "%" in a block has two bytes of data after it.
  for (; end - p >= kBlock + 2; p += kBlock) {
    Mask percents = 0;
    for (std::ptrdiff_t v = 0; v < kBlock / 16; ++v)
      percents |= Mask{PercentMarks(p + 16 * v)} << 16 * v;
    percents &= ~Mask{0} << reach;
    if (!AllBeginUnits(percents)) {
      reach = WalkBlock(
          p, static_cast<unsigned>(kBlock), reach, [](const std::uint8_t*) {},
          [&](const std::uint8_t*) { ++units; });
      continue;
    }
    units += std::popcount(percents);
    reach = static_cast<unsigned>((percents >> (kBlock - 1)) * 2 + (percents >> (kBlock - 2) & 1));
  }
  const auto done = static_cast<std::size_t>(p + reach - in.data());
  return static_cast<std::int64_t>(done) - 2 * units + URLComponentDecodedSize(in.subspan(done));
}

TC_SSSE3 std::size_t Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  unsigned reach = 0;
  // Every "%" in a block has its two digits within the data, and its stores
  // (16 bytes at most) fit the output.
  for (; end - p >= 18 && o_end - o >= 16; p += 16) {
    const __m128i x = Load(p);
    const __m128i percent_lanes = _mm_cmpeq_epi8(x, _mm_set1_epi8('%'));
    const unsigned reached = (1u << reach) - 1;
    const unsigned units = static_cast<unsigned>(_mm_movemask_epi8(percent_lanes)) & ~reached;
    if (!AllBeginUnits(units)) {
      reach = WalkBlock(
          p, 16, reach, [&](const std::uint8_t* b) { *o++ = *b; },
          [&](const std::uint8_t* u) { *o++ = UnitByte(u); });
      continue;
    }
    // Each unit's byte in its "%"'s lane; the digits after it go.
    const __m128i unit_bytes =
        _mm_or_si128(_mm_slli_epi16(DigitValues(Load(p + 1)), 4), DigitValues(Load(p + 2)));
    const __m128i bytes =
        _mm_or_si128(_mm_and_si128(percent_lanes, unit_bytes), _mm_andnot_si128(percent_lanes, x));
    const unsigned digits = (units << 1) | (units << 2) | reached;
    const unsigned keep = ~digits & 0xFFFF;
    const __m128i control = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompactions[keep & 0xFF].control.data())),
        _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(kCompactions[keep >> 8].control.data() + 8)));
    const __m128i packed = _mm_shuffle_epi8(bytes, control);
    const auto low_kept = static_cast<std::size_t>(std::popcount(keep & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + low_kept), _mm_srli_si128(packed, 8));
    o += low_kept + static_cast<std::size_t>(std::popcount(keep >> 8));
    reach = static_cast<unsigned>(std::popcount(digits >> 16));
  }
  // The rest from where a byte begins a unit or stands alone.
  const auto done = static_cast<std::size_t>(p + reach - in.data());
  const auto written = static_cast<std::size_t>(o - out.data());
  return written + URLComponentDecode(in.subspan(done), out.subspan(written));
}

}  // namespace

std::int64_t URLComponentEncodedSizeSsse3(std::span<const std::uint8_t> in) {
  return EncodedSize(in);
}
std::size_t URLComponentEncodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return Encode(in, out);
}
std::int64_t URLComponentDecodedSizeSsse3(std::span<const std::uint8_t> in) {
  return DecodedSize(in);
}
std::size_t URLComponentDecodeSsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return Decode(in, out);
}

}  // namespace codec

#endif

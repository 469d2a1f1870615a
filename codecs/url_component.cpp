// Percent-encoding of one URL component, RFC 3986 section 2.1.
// Where this codec departs from the RFC on purpose:
//   1. "~" is escaped although the RFC counts it unreserved (section 2.3).
//   2. The decoder rejects nothing: "%" and the two bytes after it always form
//      one escape unit, and a byte that is no hexadecimal digit counts as 0
//      ("%4z" is 0x40, "%zz" is 0x00, "%%41" is 0x04 then "1").
//   3. A "%" among the last two bytes of the data has no room for two digits:
//      it and the byte after it, if any, are kept as they are ("100%").
#include "codecs/url_component.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/hex_digits.h"

namespace codec {
namespace {

// --- words ---------------------------------------------------------------

// Both codecs read a machine word of data at a time, taken in little-endian
// order on every machine: byte i of the data is bits 8i to 8i+7 of the word.
using Word = std::size_t;
constexpr std::ptrdiff_t kW = sizeof(Word);
constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte

inline Word Load(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  } else {
    Word w = 0;
    for (std::ptrdiff_t i = 0; i < kW; ++i) w |= Word{p[i]} << (8 * i);
    return w;
  }
}

inline void Store(std::uint8_t* p, Word w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, sizeof w);
  } else {
    for (std::ptrdiff_t i = 0; i < kW; ++i) p[i] = static_cast<std::uint8_t>(w >> (8 * i));
  }
}

// --- encoder -------------------------------------------------------------

// What the encoder writes for each byte, in its first one or three places:
// the byte itself if it is safe, else "%" and its two digits.
constexpr auto kSpelling = [] {
  std::array<std::array<std::uint8_t, 4>, 256> spelling{};
  for (unsigned b = 0; b < 256; ++b) {
    if (IsUrlSafe(static_cast<std::uint8_t>(b))) {
      spelling[b] = {static_cast<std::uint8_t>(b), 0, 0, 0};
    } else {
      spelling[b] = {'%', static_cast<std::uint8_t>(kUpperHexDigits[b >> 4]),
                     static_cast<std::uint8_t>(kUpperHexDigits[b & 15]), 0};
    }
  }
  return spelling;
}();

// --- decoder -------------------------------------------------------------

// The byte of the escape unit at `unit`: the high digit's value in the high
// four bits, the low digit's in the low four.
inline std::uint8_t UnitByte(const std::uint8_t* unit) {
  return static_cast<std::uint8_t>((kHexDigitValues[unit[1]] << 4) | kHexDigitValues[unit[2]]);
}

// Goes through [p, stop) as the rule reads, one literal byte or one unit at a
// time, telling `literal(p)` or `unit(p)` of each; a "%" with fewer than two
// bytes after it before `end` is a literal. A unit that starts before `stop`
// may end past it. Returns where the next byte is read. Both passes go this
// way over the last bytes of the data and over any block (below) in which
// two "%" lie close together.
template <class Literal, class Unit>
inline const std::uint8_t* Walk(const std::uint8_t* p, const std::uint8_t* stop,
                                const std::uint8_t* end, Literal&& literal, Unit&& unit) {
  while (p < stop) {
    if (*p == '%' && end - p >= 3) {
      unit(p);
      p += 3;
    } else {
      literal(p);
      ++p;
    }
  }
  return p;
}

// Elsewhere both passes go a block at a time: eight words of data, 64 bytes
// on a 64-bit machine and 32 on a 32-bit one, with one bit for each byte in
// a word. The blocks lie wholly before the last two bytes of the data, so
// every "%" in them begins a unit unless one before it covers it; when no
// two lie within two bytes of each other, each does, and the units are the
// bits. `reach` is how many bytes at a block's start are digits of a unit
// begun in the block before (0 to 2).
constexpr std::ptrdiff_t kBlock = 8 * kW;
constexpr Word kLow7 = kOnes * 0x7F;
constexpr Word kHigh = kOnes * 0x80;
// Multiplying the bits 8i of a word by this puts bit 8i at 7kW + i, with no
// two products in the same place (so no carries).
constexpr Word kGather = [] {
  Word g = 0;
  for (std::ptrdiff_t i = 0; i < kW; ++i) g |= Word{1} << (7 * kW - 7 * i);
  return g;
}();

// Bit i set for each byte p[i] of the block at `p` that is "%", from byte
// `reach` on.
inline Word BlockPercents(const std::uint8_t* p, std::ptrdiff_t reach) {
  Word bits = 0;
  for (std::ptrdiff_t i = 0; i < 8; ++i) {
    // 0x80 in each byte that is "%": exact, no carry crosses into the next.
    const Word t = Load(p + i * kW) ^ (kOnes * '%');
    const Word marks = ~(((t & kLow7) + kLow7) | t) & kHigh;
    bits |= (((marks >> 7) * kGather) >> (7 * kW)) << (i * kW);
  }
  return bits & (~Word{0} << reach);
}

// Whether each "%" marked begins a unit: none lies within two bytes of another.
inline bool AllBeginUnits(Word bits) { return (bits & ((bits << 1) | (bits << 2))) == 0; }

// The reach into the next block of the units that begin at `bits`, when all
// do: 2 for one at the last byte, 1 for one at the last but one.
inline std::ptrdiff_t ReachOut(Word bits) {
  return static_cast<std::ptrdiff_t>((bits >> (kBlock - 1)) * 2 + ((bits >> (kBlock - 2)) & 1));
}

inline std::int64_t PopCount(Word x) {
  x -= (x >> 1) & (kOnes * 0x55);
  x = (x & (kOnes * 0x33)) + ((x >> 2) & (kOnes * 0x33));
  x = (x + (x >> 4)) & (kOnes * 0x0F);
  return static_cast<std::int64_t>((x * kOnes) >> (8 * kW - 8));
}

// Copies the run of `n` literal bytes at `src` (none if n <= 0) and returns
// where the output goes on. Two words at once cover nearly every run; they
// write up to two words whatever n is, and read as much.
inline std::uint8_t* CopyRun(std::uint8_t* o, const std::uint8_t* src, std::ptrdiff_t n) {
  Store(o, Load(src));
  Store(o + kW, Load(src + kW));
  if (n > 2 * kW) std::memcpy(o, src, static_cast<std::size_t>(n));
  return o + std::max<std::ptrdiff_t>(n, 0);
}

}  // namespace

std::int64_t URLComponentEncodedSize(std::span<const std::uint8_t> in) {
  // One byte for each safe byte, three for every other. A word of input a
  // round, so that the loop's own upkeep does not dominate its work.
  const std::uint8_t* p = in.data();
  const std::size_t n = in.size();
  std::int64_t safe = 0;
  std::size_t i = 0;
  for (; n - i >= sizeof(Word); i += sizeof(Word)) {
    const Word w = Load(p + i);
    for (std::size_t j = 0; j < sizeof(Word); ++j) {
      safe += IsUrlSafe(static_cast<std::uint8_t>(w >> (8 * j)));
    }
  }
  for (; i < n; ++i) safe += IsUrlSafe(p[i]);
  return 3 * static_cast<std::int64_t>(n) - 2 * safe;
}

std::size_t URLComponentEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();

  // A word of input a round while its output (at most three bytes for each
  // byte) and one spare byte fit: each byte's spelling goes out as one
  // four-byte store and the output moves on by its length, with no branch.
  // What a safe byte leaves after itself is overwritten next.
  for (; end - p >= kW && o_end - o >= 3 * kW + 1; p += kW) {
    const Word w = Load(p);
    for (std::ptrdiff_t j = 0; j < kW; ++j) {
      const auto b = static_cast<std::uint8_t>(w >> (8 * j));
      std::memcpy(o, kSpelling[b].data(), 4);
      o += 3 - 2 * static_cast<std::ptrdiff_t>(IsUrlSafe(b));
    }
  }
  // The rest one byte at a time, writing exactly its spelling.
  for (; p < end; ++p) {
    const std::ptrdiff_t length = IsUrlSafe(*p) ? 1 : 3;
    std::memcpy(o, kSpelling[*p].data(), static_cast<std::size_t>(length));
    o += length;
  }
  return static_cast<std::size_t>(o - out.data());
}

std::int64_t URLComponentDecodedSize(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::int64_t units = 0;
  const auto skip_literal = [](const std::uint8_t*) {};
  const auto count_unit = [&](const std::uint8_t*) { ++units; };

  std::ptrdiff_t reach = 0;
  for (; end - p >= kBlock + 2; p += kBlock) {
    const Word bits = BlockPercents(p, reach);
    if (!AllBeginUnits(bits)) {
      reach = Walk(p + reach, p + kBlock, end, skip_literal, count_unit) - (p + kBlock);
      continue;
    }
    units += PopCount(bits);
    reach = ReachOut(bits);
  }
  Walk(p + reach, end, end, skip_literal, count_unit);
  return static_cast<std::int64_t>(in.size()) - 2 * units;
}

std::size_t URLComponentDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const o_end = o + out.size();
  const auto put_literal = [&](const std::uint8_t* byte) { *o++ = *byte; };
  const auto put_unit = [&](const std::uint8_t* unit) { *o++ = UnitByte(unit); };

  std::ptrdiff_t reach = 0;
  // Room for CopyRun's two words: it reads them from as far as two bytes past
  // the block, and writes them from as far as where the block's bytes end.
  for (; end - p >= kBlock + 2 * kW + 2 && o_end - o >= kBlock + 2 * kW; p += kBlock) {
    const Word bits = BlockPercents(p, reach);
    if (!AllBeginUnits(bits)) {
      reach = Walk(p + reach, p + kBlock, end, put_literal, put_unit) - (p + kBlock);
      continue;
    }
    // Each unit in turn: the run of literal bytes before it, then its byte.
    std::ptrdiff_t from = reach;
    for (Word rest = bits; rest != 0; rest &= rest - 1) {
      const std::ptrdiff_t k = std::countr_zero(rest);
      o = CopyRun(o, p + from, k - from);
      *o++ = UnitByte(p + k);
      from = k + 3;
    }
    o = CopyRun(o, p + from, kBlock - from);
    reach = ReachOut(bits);
  }
  Walk(p + reach, end, end, put_literal, put_unit);
  return static_cast<std::size_t>(o - out.data());
}

}  // namespace codec

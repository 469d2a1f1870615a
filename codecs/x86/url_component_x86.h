// What the x86 URL component paths share: the tables their shuffles index,
// and the byte-at-a-time steps they take where a block cannot decide alone.
#pragma once

#include <array>
#include <cstdint>

#include "codecs/hex_digits.h"
#include "codecs/url_component.h"

namespace codec::url_x86 {

// The safe set by nibbles: a byte is safe when the class bits of its high
// nibble and of its low nibble meet. Bit 0 stands for the row 0x2_, bit 1 for
// 0x3_, bit 2 for 0x4_ and 0x6_, bit 3 for 0x5_, bit 4 for 0x7_; no byte from
// 0x80 up has a class. Aligned for the vector loads that read them whole.
alignas(16) inline constexpr auto kHighNibbleClasses = [] {
  std::array<std::uint8_t, 16> t{};
  t[2] = 1;
  t[3] = 2;
  t[4] = t[6] = 4;
  t[5] = 8;
  t[7] = 16;
  return t;
}();
alignas(16) inline constexpr auto kLowNibbleClasses = [] {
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
// kPercentLane stands for "%": pshufb writes 0 for it (its high bit is set),
// and a saturating subtraction of 0x80 from the control leaves "%" there and
// 0 in every other lane. Up to 24 output bytes, in two vectors.
struct alignas(32) Expansion {
  std::array<std::uint8_t, 32> control;
};
inline constexpr std::uint8_t kPercentLane = 0x80 | '%';
inline constexpr auto kExpansions = [] {
  std::array<Expansion, 256> t{};
  for (unsigned marks = 0; marks < 256; ++marks) {
    std::array<std::uint8_t, 32>& c = t[marks].control;
    c.fill(0x80);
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

alignas(16) inline constexpr char kHexDigitLanes[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// pshufb controls that pack the lanes a mask keeps to the front of each half
// block: the low half's for mask k in bytes 0 to 7 of row k, the high half's
// (lanes 8 to 15) in bytes 8 to 15.
struct alignas(16) Compaction {
  std::array<std::uint8_t, 16> control;
};
inline constexpr auto kCompactions = [] {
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

// The same controls as rows of eight bytes, a table for each half: row k of
// table h is bytes 8h to 8h + 7 of kCompactions[k]. A row is then found by an
// index scaled by its size, with no shift.
inline constexpr auto kHalfCompactions = [] {
  std::array<std::array<std::array<std::uint8_t, 8>, 256>, 2> t{};
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t keep = 0; keep < 256; ++keep) {
      for (std::size_t i = 0; i < 8; ++i)
        t[half][keep][i] = kCompactions[keep].control[8 * half + i];
    }
  }
  return t;
}();

// A digit's value by its low nibble, in the row of "0" to "9" and in the
// rows of "A" to "F" and "a" to "f". The vector digit decodes move a row's
// bytes to row 0, and a saturating add of 0x70 leaves them below 0x80 and
// every other byte at 0x80 or above, which a pshufb lookup in these by low
// nibble turns into 0. The decimal row goes to row 0 by an exclusive or with
// it; that takes the letters' rows to 0x5_ and 0x7_, which the case bit makes
// one, 0x7_, and an exclusive or with 0x70 (the constant of the add: one
// fewer to hold) moves to row 0.
alignas(16) inline constexpr std::uint8_t kDecimalRowValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
alignas(16) inline constexpr std::uint8_t kLetterRowValues[16] = {0, 10, 11, 12, 13, 14, 15};
inline constexpr std::uint8_t kDecimalRow = 0x30;
inline constexpr std::uint8_t kLetterRow = 0x60;
inline constexpr std::uint8_t kCaseBit = 0x20;
inline constexpr std::uint8_t kRowZeroBelow0x80 = 0x70;
// The lane steps of the digit decodes, for every byte value: they give its
// value as a digit, 0 for a byte that is none.
static_assert([] {
  const auto adds = [](unsigned a, unsigned b) { return a + b > 0xFF ? 0xFFu : a + b; };
  const auto lookup = [](const std::uint8_t(&table)[16], unsigned index) {
    return (index & 0x80) != 0 ? 0u : table[index & 15];
  };
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned decimal_at_0 = c ^ kDecimalRow;
    const unsigned letter_at_0 = (decimal_at_0 | kCaseBit) ^ kRowZeroBelow0x80;
    const unsigned value = lookup(kDecimalRowValues, adds(decimal_at_0, kRowZeroBelow0x80)) |
                           lookup(kLetterRowValues, adds(letter_at_0, kRowZeroBelow0x80));
    if (value != kHexDigitValues[c]) return false;
  }
  return true;
}());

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

// The decoders' blocks find what the units of the block before reach into
// theirs from the two bytes before the block: a "%" there is taken for the
// start of a unit. That holds after a block that decided alone (each of its
// "%" begins a unit), not always after the rule's walk, where a "%" among
// the two may be a digit. Whether the blocks can take up at p, where a unit
// or a literal begins: no "%" among the two bytes before it.
inline bool BlocksCanStartAt(const std::uint8_t* p) { return p[-1] != '%' && p[-2] != '%'; }

// How many bytes at the start of the block at p are digits of a unit begun
// in the block before, which decided alone: 2 if its last byte is a "%", 1
// if the one before is.
inline std::ptrdiff_t ReachInto(const std::uint8_t* p) {
  return p[-1] == '%' ? 2 : static_cast<std::ptrdiff_t>(p[-2] == '%');
}

// Walks as the rule does from p, where a unit or a literal begins, writing
// at o: up to `to` at least, then on until the blocks can take up; never at
// or past `stop` (which leaves two bytes of data after it) or past `o_end`.
// Returns where it stopped.
inline const std::uint8_t* WalkToBlocks(const std::uint8_t* p, const std::uint8_t* to,
                                        const std::uint8_t* stop, std::uint8_t*& o,
                                        const std::uint8_t* o_end) {
  while (p < stop && o < o_end && (p < to || !BlocksCanStartAt(p))) {
    if (*p == '%') {
      *o++ = UnitByte(p);
      p += 3;
    } else {
      *o++ = *p++;
    }
  }
  return p;
}

// Whether each "%" marked begins a unit: none lies within two bytes of another.
template <class Mask>
inline bool AllBeginUnits(Mask units) {
  return (units & ((units << 1) | (units << 2))) == 0;
}

}  // namespace codec::url_x86

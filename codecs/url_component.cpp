// Percent-encoding of one URL component, RFC 3986 section 2.1.
// Where this codec departs from the RFC on purpose:
//   1. "~" is escaped although the RFC counts it unreserved (section 2.3).
//   2. The decoder rejects nothing: "%" and the two bytes after it always form
//      one escape unit, and a byte that is no hexadecimal digit counts as 0
//      ("%4z" is 0x40, "%zz" is 0x00, "%%41" is 0x04 then "1").
//   3. A "%" among the last two bytes of the data has no room for two digits:
//      it and the byte after it, if any, are kept as they are ("100%").
//
// Each direction has one rule, written once as a template over a sink; the
// size pass runs it with a sink that counts, the fill pass with one that
// writes, so the two cannot disagree.
#include "codecs/url_component.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/hex_digits.h"
#include "codecs/word.h"

namespace codec {
namespace {

using word::Word;
constexpr std::ptrdiff_t kW = word::kBytes;

// ---------------------------------------------------------------------------
// Encoder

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

// The longest a word of input gets, and one spare byte for the last store.
constexpr std::ptrdiff_t kWordSpellingRoom = 3 * kW + 1;

// Counts in a machine word (the safe bytes, at most the input's length), so
// that a 32-bit build does no 64-bit sum for each byte; the size is widened
// once, at the end.
class EncodeCounter {
 public:
  explicit EncodeCounter(std::size_t n) : n_(n) {}
  bool HasRoom(std::ptrdiff_t) const { return true; }
  void Spell(std::uint8_t, bool safe) { safe_ += static_cast<std::size_t>(safe); }
  void SpellExactly(std::uint8_t b, bool safe) { Spell(b, safe); }
  std::int64_t count() const {
    return 3 * static_cast<std::int64_t>(n_) - 2 * static_cast<std::int64_t>(safe_);
  }

 private:
  std::size_t n_;
  std::size_t safe_ = 0;
};

class EncodeWriter {
 public:
  explicit EncodeWriter(std::span<std::uint8_t> out)
      : out_(out.data()), out_end_(out.data() + out.size()) {}
  bool HasRoom(std::ptrdiff_t n) const { return out_end_ - out_ >= n; }
  // One four-byte store, with no branch: what a safe byte leaves after
  // itself is overwritten next.
  void Spell(std::uint8_t b, bool safe) {
    std::memcpy(out_, kSpelling[b].data(), 4);
    out_ += 3 - 2 * static_cast<std::ptrdiff_t>(safe);
  }
  void SpellExactly(std::uint8_t b, bool safe) {
    const std::size_t length = safe ? 1 : 3;
    std::memcpy(out_, kSpelling[b].data(), length);
    out_ += length;
  }
  std::uint8_t* position() const { return out_; }

 private:
  std::uint8_t* out_;
  std::uint8_t* out_end_;
};

// Each byte stands for itself if it is in the safe set and becomes its escape
// otherwise. A word of input a round while the sink has room for a word's
// longest spelling, so that the loop's own upkeep does not dominate its
// work; the rest exactly, one byte at a time.
template <class Sink>
void EncodeInto(std::span<const std::uint8_t> in, Sink& sink) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  for (; end - p >= kW && sink.HasRoom(kWordSpellingRoom); p += kW) {
    const Word w = word::Load(p);
    for (std::ptrdiff_t j = 0; j < kW; ++j) {
      const auto b = static_cast<std::uint8_t>(w >> (8 * j));
      sink.Spell(b, IsUrlSafe(b));
    }
  }
  for (; p < end; ++p) sink.SpellExactly(*p, IsUrlSafe(*p));
}

// ---------------------------------------------------------------------------
// Decoder

// The byte of the escape unit at `unit`: the high digit's value in the high
// four bits, the low digit's in the low four.
inline std::uint8_t UnitByte(const std::uint8_t* unit) {
  return static_cast<std::uint8_t>((kHexDigitValues[unit[1]] << 4) | kHexDigitValues[unit[2]]);
}

// Goes through [p, stop) as the rule reads, one literal byte or one unit at a
// time, telling the sink of each; a "%" with fewer than two bytes after it
// before `end` is a literal. A unit that starts before `stop` may end past
// it. Returns where the next byte is read. The rule goes this way over the
// last bytes of the data and over any block (below) in which two "%" lie
// close together.
template <class Sink>
inline const std::uint8_t* Walk(const std::uint8_t* p, const std::uint8_t* stop,
                                const std::uint8_t* end, Sink& sink) {
  while (p < stop) {
    if (*p == '%' && end - p >= 3) {
      sink.Unit(p);
      p += 3;
    } else {
      sink.Literal(p);
      ++p;
    }
  }
  return p;
}

// Elsewhere the rule goes a block at a time: eight words of data, 64 bytes
// on a 64-bit machine and 32 on a 32-bit one, with one bit for each byte in
// a word. The blocks lie wholly before the last two bytes of the data, so
// every "%" in them begins a unit unless one before it covers it; when no
// two lie within two bytes of each other, each does, and the units are the
// bits. `reach` is how many bytes at a block's start are digits of a unit
// begun in the block before (0 to 2).
constexpr std::ptrdiff_t kBlock = 8 * kW;

// Whether each "%" marked begins a unit: none lies within two bytes of another.
inline bool AllBeginUnits(Word bits) { return (bits & ((bits << 1) | (bits << 2))) == 0; }

// The reach into the next block of the units that begin at `bits`, when all
// do: 2 for one at the last byte, 1 for one at the last but one. A block's
// own reach covers only its first two bytes, so this can be read from all
// of its "%": no chain of dependencies runs from block to block.
inline std::ptrdiff_t ReachOut(Word bits) {
  return static_cast<std::ptrdiff_t>((bits >> (kBlock - 1)) * 2 + ((bits >> (kBlock - 2)) & 1));
}

// Counts the units in a machine word (at most a third of the input's
// length); the size is widened once, at the end.
class DecodeCounter {
 public:
  explicit DecodeCounter(std::size_t n) : n_(n) {}
  void Literal(const std::uint8_t*) {}
  void Unit(const std::uint8_t*) { ++units_; }
  bool HasRoomForBlock(const std::uint8_t*) const { return true; }
  void Block(const std::uint8_t*, std::ptrdiff_t, Word bits) { units_ += word::PopCount(bits); }
  std::int64_t count() const {
    return static_cast<std::int64_t>(n_) - 2 * static_cast<std::int64_t>(units_);
  }

 private:
  std::size_t n_;
  std::size_t units_ = 0;
};

// Copies the run of `n` literal bytes at `src` (none if n <= 0) and returns
// where the output goes on, 16 bytes at a time: fixed-size copies, which the
// compiler makes one vector load and store each, with no call. It writes up
// to 16 bytes past the run, and reads as much.
constexpr std::ptrdiff_t kRunSlack = 16;
inline std::uint8_t* CopyRun(std::uint8_t* o, const std::uint8_t* src, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  do {
    std::memcpy(o + i, src + i, kRunSlack);
    i += kRunSlack;
  } while (i < n);
  return o + std::max<std::ptrdiff_t>(n, 0);
}

class DecodeWriter {
 public:
  DecodeWriter(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
      : in_end_(in.data() + in.size()), out_(out.data()), out_end_(out.data() + out.size()) {}
  void Literal(const std::uint8_t* byte) { *out_++ = *byte; }
  void Unit(const std::uint8_t* unit) { *out_++ = UnitByte(unit); }
  // Whether Block can take the block at p: its copies read and write up to
  // kRunSlack bytes past the block's bytes.
  bool HasRoomForBlock(const std::uint8_t* p) const {
    return in_end_ - p >= kBlock + 2 + kRunSlack && out_end_ - out_ >= kBlock + kRunSlack;
  }
  // Each unit in turn: the run of literal bytes before it, then its byte.
  void Block(const std::uint8_t* p, std::ptrdiff_t from, Word bits) {
    for (Word rest = bits; rest != 0; rest &= rest - 1) {
      const std::ptrdiff_t k = std::countr_zero(rest);
      out_ = CopyRun(out_, p + from, k - from);
      *out_++ = UnitByte(p + k);
      from = k + 3;
    }
    out_ = CopyRun(out_, p + from, kBlock - from);
  }
  std::uint8_t* position() const { return out_; }

 private:
  const std::uint8_t* in_end_;
  std::uint8_t* out_;
  std::uint8_t* out_end_;
};

// A "%" and the two bytes after it are one unit, whatever they are; every
// other byte stands for itself. Blocks in which every "%" begins a unit go
// to the sink whole, where it has room for them; the others, and the last
// bytes, are walked.
template <class Sink>
void DecodeInto(std::span<const std::uint8_t> in, Sink& sink) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::ptrdiff_t reach = 0;
  for (; end - p >= kBlock + 2; p += kBlock) {
    const Word percents = word::BlockEqualBits(p, '%');
    const Word bits = percents & (~Word{0} << reach);  // those not digits of a unit before
    if (!AllBeginUnits(bits) || !sink.HasRoomForBlock(p)) {
      reach = Walk(p + reach, p + kBlock, end, sink) - (p + kBlock);
      continue;
    }
    sink.Block(p, reach, bits);
    reach = ReachOut(percents);
  }
  Walk(p + reach, end, end, sink);
}

}  // namespace

std::int64_t URLComponentEncodedSize(std::span<const std::uint8_t> in) {
  EncodeCounter counter(in.size());
  EncodeInto(in, counter);
  return counter.count();
}

std::size_t URLComponentEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  EncodeWriter writer(out);
  EncodeInto(in, writer);
  return static_cast<std::size_t>(writer.position() - out.data());
}

std::int64_t URLComponentDecodedSize(std::span<const std::uint8_t> in) {
  DecodeCounter counter(in.size());
  DecodeInto(in, counter);
  return counter.count();
}

std::size_t URLComponentDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  DecodeWriter writer(in, out);
  DecodeInto(in, writer);
  return static_cast<std::size_t>(writer.position() - out.data());
}

}  // namespace codec

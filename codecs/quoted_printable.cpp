// Quoted-printable, RFC 2045 section 6.7: "=" and two hexadecimal digits for a
// byte that may not stand for itself, CR LF line breaks, soft line breaks.
// Where this codec departs from the RFC on purpose:
//   1. The encoder escapes "." (so no line can start with one), a CR without
//      an LF after it and an LF without a CR before it.
//   2. The encoder cuts lines at fixed points: an escape goes to a new line
//      when the line already holds 68 characters or more, and a soft line
//      break follows the character that takes a line to 75.
//   3. The decoder is lenient and rejects nothing: digits of either case,
//      soft line breaks ending in CR alone or LF alone, and a malformed
//      escape still yields one byte, built from whichever of its two bytes
//      are hexadecimal digits (a byte that is none counts as 0).
//
// Each direction has one rule, written once as a template over a sink; the
// size pass runs it with a sink that counts, the fill pass with one that
// writes, so the two cannot disagree.
#include "codecs/quoted_printable.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace codec {
namespace {

// ---------------------------------------------------------------------------
// Encoder

// An escape goes to a new line when the line holds this many characters.
constexpr std::int32_t kEscapeNewLineAt = 68;
// A soft line break follows the character that leaves the line longer than
// this: a line of 75 characters and the "=", 76 in all (RFC 2045 6.7 rule 5).
constexpr std::int32_t kLongestTextLine = 74;

constexpr auto kEscapes = [] {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::array<std::array<std::uint8_t, 3>, 256> escapes{};
  for (unsigned b = 0; b < 256; ++b) {
    escapes[b] = {'=', static_cast<std::uint8_t>(kHexDigits[b >> 4]),
                  static_cast<std::uint8_t>(kHexDigits[b & 15])};
  }
  return escapes;
}();

enum class EncodeStep : std::uint8_t { kItself, kLineBreak, kEscape };

// What becomes of the byte at `p`; the byte after it is looked at only when it
// lies before `end`.
inline EncodeStep ClassifyAt(const std::uint8_t* p, const std::uint8_t* end) {
  switch (kQpByteClasses[*p]) {
    case QpByteClass::kLiteral:
      return EncodeStep::kItself;
    case QpByteClass::kWhiteSpace:
      // RFC 2045 6.7 rule 3: no TAB or SPACE at the end of a line or of the data.
      return end - p > 1 && p[1] != '\r' && p[1] != '\n' ? EncodeStep::kItself
                                                         : EncodeStep::kEscape;
    case QpByteClass::kCarriageReturn:
      // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
      return end - p > 1 && p[1] == '\n' ? EncodeStep::kLineBreak : EncodeStep::kEscape;
    case QpByteClass::kEscape:
      break;
  }
  return EncodeStep::kEscape;
}

class EncodeCounter {
 public:
  void Copy(const std::uint8_t*, std::size_t n) { count_ += static_cast<std::int64_t>(n); }
  void LineBreak() { count_ += 2; }
  void SoftLineBreak() { count_ += 3; }
  void Escape(std::uint8_t) { count_ += 3; }
  std::int64_t count() const { return count_; }

 private:
  std::int64_t count_ = 0;
};

class EncodeWriter {
 public:
  explicit EncodeWriter(std::uint8_t* out) : out_(out) {}
  void Copy(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;  // p may be null for empty input
    std::memcpy(out_, p, n);
    out_ += n;
  }
  void LineBreak() {
    out_[0] = '\r';
    out_[1] = '\n';
    out_ += 2;
  }
  void SoftLineBreak() {
    out_[0] = '=';
    out_[1] = '\r';
    out_[2] = '\n';
    out_ += 3;
  }
  void Escape(std::uint8_t b) {
    std::memcpy(out_, kEscapes[b].data(), 3);
    out_ += 3;
  }
  std::uint8_t* position() const { return out_; }

 private:
  std::uint8_t* out_;
};

template <class Sink>
void EncodeInto(std::span<const std::uint8_t> in, Sink& sink) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  // Characters since the start of the output or the last line break. It is
  // at most kLongestTextLine whenever a byte is about to be encoded.
  std::int32_t line = 0;
  while (p < end) {
    switch (ClassifyAt(p, end)) {
      case EncodeStep::kItself: {
        // A run of bytes that stand for themselves, ending at the latest with
        // the one that takes the line past kLongestTextLine.
        const std::size_t room = std::min(static_cast<std::size_t>(end - p),
                                          static_cast<std::size_t>(kLongestTextLine + 1 - line));
        std::size_t run = 1;
        while (run < room && ClassifyAt(p + run, end) == EncodeStep::kItself) ++run;
        sink.Copy(p, run);
        p += run;
        line += static_cast<std::int32_t>(run);
        break;
      }
      case EncodeStep::kLineBreak:
        sink.LineBreak();
        line = 0;
        p += 2;
        continue;  // a line break needs no soft line break after it
      case EncodeStep::kEscape:
        if (line >= kEscapeNewLineAt) {
          sink.SoftLineBreak();
          line = 0;
        }
        sink.Escape(*p);
        line += 3;
        ++p;
        break;
    }
    // Never a soft line break after the last character.
    if (line > kLongestTextLine && p < end) {
      sink.SoftLineBreak();
      line = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Decoder

class DecodeCounter {
 public:
  void Copy(const std::uint8_t*, std::size_t n) { count_ += static_cast<std::int64_t>(n); }
  void Put(std::uint8_t) { ++count_; }
  std::int64_t count() const { return count_; }

 private:
  std::int64_t count_ = 0;
};

class DecodeWriter {
 public:
  explicit DecodeWriter(std::uint8_t* out) : out_(out) {}
  void Copy(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;  // p may be null for empty input
    std::memcpy(out_, p, n);
    out_ += n;
  }
  void Put(std::uint8_t b) { *out_++ = b; }
  std::uint8_t* position() const { return out_; }

 private:
  std::uint8_t* out_;
};

// Eight bytes at a time, byte 0 in the lowest bits.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t kHighs = 0x8080808080808080;

inline std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The high bit of every byte of v that is 0, and of no other.
inline std::uint64_t ZeroBytes(std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }

// The high bit of the lowest byte of v that is 0; bits above it may be wrong.
inline std::uint64_t FirstZeroByte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Index of the highest byte whose high bit is set in m (m not 0).
inline unsigned HighestByte(std::uint64_t m) {
  return static_cast<unsigned>(63 - std::countl_zero(m)) >> 3;
}

// Handles the "=" at p and returns where decoding goes on.
template <class Sink>
const std::uint8_t* DecodeEquals(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  const std::ptrdiff_t left = end - p;
  if (left > 1 && p[1] == '\r') {
    // Soft line break, "=" CR LF (RFC 2045 6.7 rule 5), or "=" CR alone.
    return left > 2 && p[2] == '\n' ? p + 3 : p + 2;
  }
  if (left > 1 && p[1] == '\n') return p + 2;  // soft line break "=" LF
  // An escape: one byte, from whichever of the next two bytes are hex
  // digits. Both are consumed whatever they are.
  const std::uint8_t high = left > 1 ? kQpDigitValues[p[1]] : 0;
  const std::uint8_t low = left > 2 ? kQpDigitValues[p[2]] : 0;
  sink.Put(static_cast<std::uint8_t>(high << 4 | low));
  return left > 3 ? p + 3 : end;
}

// The bytes that decide anything are "=", CR and LF; TAB and SPACE only matter
// just before CR, LF or the end of the data (RFC 2045 6.7 rule 3: such white
// space was added in transport and is removed). Everything else is copied in
// runs: [pending, held) is decided and waits to be copied, [held, p) is the
// held-back run of TAB and SPACE, copied with the rest or dropped depending
// on what comes after it.
template <class Sink>
void DecodeInto(std::span<const std::uint8_t> in, Sink& sink) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  const std::uint8_t* pending = p;
  const std::uint8_t* held = p;

  while (p < end) {
    // Find the next "=", CR or LF, moving `held` past every byte on the way
    // that is neither TAB nor SPACE.
    while (end - p >= 8) {
      const std::uint64_t x = LoadWord(p);
      const std::uint64_t stops = FirstZeroByte(x ^ (kOnes * '=')) |
                                  FirstZeroByte(x ^ (kOnes * '\r')) |
                                  FirstZeroByte(x ^ (kOnes * '\n'));
      std::uint64_t text = ~(ZeroBytes(x ^ (kOnes * ' ')) | ZeroBytes(x ^ (kOnes * '\t'))) & kHighs;
      if (stops == 0) {
        if (text != 0) held = p + HighestByte(text) + 1;
        p += 8;
        continue;
      }
      const unsigned k = static_cast<unsigned>(std::countr_zero(stops)) >> 3;
      text &= (std::uint64_t{1} << (8 * k)) - 1;
      if (text != 0) held = p + HighestByte(text) + 1;
      p += k;
      break;
    }
    if (end - p < 8) {
      // The last few bytes, one by one, up to the next "=", CR or LF.
      while (p < end && *p != '=' && *p != '\r' && *p != '\n') {
        if (*p != ' ' && *p != '\t') held = p + 1;
        ++p;
      }
      if (p == end) break;
    }

    if (*p == '=') {
      // The held-back run is written out before anything else.
      sink.Copy(pending, static_cast<std::size_t>(p - pending));
      p = DecodeEquals(p, end, sink);
      pending = p;
      held = p;
    } else {
      // CR or LF: the held-back run is dropped; the CR or LF itself is kept.
      sink.Copy(pending, static_cast<std::size_t>(held - pending));
      pending = p;
      held = ++p;
    }
  }
  // At the end of the data a held-back run is dropped.
  sink.Copy(pending, static_cast<std::size_t>(held - pending));
}

}  // namespace

std::int64_t QuotedPrintableEncodedSize(std::span<const std::uint8_t> in) {
  EncodeCounter counter;
  EncodeInto(in, counter);
  return counter.count();
}

std::size_t QuotedPrintableEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  EncodeWriter writer(out.data());
  EncodeInto(in, writer);
  return static_cast<std::size_t>(writer.position() - out.data());
}

std::int64_t QuotedPrintableDecodedSize(std::span<const std::uint8_t> in) {
  DecodeCounter counter;
  DecodeInto(in, counter);
  return counter.count();
}

std::size_t QuotedPrintableDecode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  DecodeWriter writer(out.data());
  DecodeInto(in, writer);
  return static_cast<std::size_t>(writer.position() - out.data());
}

}  // namespace codec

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
#include <cstring>

#include "codecs/word.h"

namespace codec {
namespace {

using word::BelowFirst;
using word::EqualExact;
using word::FirstMarked;
using word::kHighs;
using word::kLow7;
using word::kOnes;
using word::Word;
constexpr std::size_t kWordBytes = word::kBytes;

// ---------------------------------------------------------------------------
// Encoder

// An escape goes to a new line when the line holds this many characters.
constexpr std::int32_t kEscapeNewLineAt = 68;
// A soft line break follows the character that leaves the line longer than
// this: a line of 75 characters and the "=", 76 in all (RFC 2045 6.7 rule 5).
constexpr std::int32_t kLongestTextLine = 74;

constexpr auto kEscapes = [] {
  std::array<std::array<std::uint8_t, 3>, 256> escapes{};
  for (unsigned b = 0; b < 256; ++b) {
    escapes[b] = {'=', static_cast<std::uint8_t>(kUpperHexDigits[b >> 4]),
                  static_cast<std::uint8_t>(kUpperHexDigits[b & 15])};
  }
  return escapes;
}();

// Whether a byte stands for itself depends on the byte after it only for TAB
// and SPACE; two small tables make that one AND: kSelfBits[b] & kNextMask[next].
constexpr std::uint8_t kAlwaysItself = 1;      // a literal
constexpr std::uint8_t kItselfBeforeText = 2;  // TAB or SPACE
constexpr auto kSelfBits = [] {
  std::array<std::uint8_t, 256> bits{};
  for (unsigned b = 0; b < 256; ++b) {
    if (kQpByteClasses[b] == QpByteClass::kLiteral) bits[b] = kAlwaysItself;
    if (kQpByteClasses[b] == QpByteClass::kWhiteSpace) bits[b] = kItselfBeforeText;
  }
  return bits;
}();
// RFC 2045 6.7 rule 3: no TAB or SPACE at the end of a line, nor at the end of
// the data.
constexpr auto kNextMask = [] {
  std::array<std::uint8_t, 256> masks{};
  for (unsigned b = 0; b < 256; ++b) {
    masks[b] = b == '\r' || b == '\n' ? kAlwaysItself : kAlwaysItself | kItselfBeforeText;
  }
  return masks;
}();

inline bool StandsForItself(std::uint8_t b, std::uint8_t next_mask) {
  return (kSelfBits[b] & next_mask) != 0;
}

// How many of the kWordBytes bytes at p stand for themselves before the
// first that does not; p[kWordBytes] must lie within the data. It may stop
// short (at a TAB, or where the masks below mark too much), never too late.
inline unsigned ItselfBytes(const std::uint8_t* p) {
  const Word x = word::Load(p);
  const Word next = word::Load(p + 1);
  // SPACE, exactly, where the next byte is certainly neither CR nor LF.
  const Word space = EqualExact(x, ' ') & ~BelowFirst(next, 0x0E);
  // Bytes below 0x21, 0x7F and above, ".", "=" (maybe more after the first).
  const Word other = (BelowFirst(x, 0x21) & ~space) | ((x | ((x & kLow7) + kOnes)) & kHighs) |
                     BelowFirst(x ^ (kOnes * '.'), 1) | BelowFirst(x ^ (kOnes * '='), 1);
  return FirstMarked(other);
}

// The bytes from p on, at most `limit` of them (limit < end - p), that stand
// for themselves.
inline std::size_t ItselfRun(const std::uint8_t* p, const std::uint8_t* end, std::size_t limit) {
  std::size_t run = 0;
  // Words while the byte after the word lies within the data.
  const std::size_t left = static_cast<std::size_t>(end - p);
  const std::size_t words = left > kWordBytes ? std::min(limit, left - kWordBytes) : 0;
  while (run < words) {
    const unsigned k = ItselfBytes(p + run);
    run += k;
    if (k < kWordBytes) return std::min(run, limit);
  }
  // Close to the end of the data, one byte at a time.
  while (run < limit && StandsForItself(p[run], kNextMask[p[run + 1]])) ++run;
  return std::min(run, limit);
}

enum class EncodeStep : std::uint8_t { kItself, kLineBreak, kEscape };

// What becomes of the byte at `p`; the byte after it is looked at only when it
// lies before `end`.
inline EncodeStep ClassifyAt(const std::uint8_t* p, const std::uint8_t* end) {
  const bool has_next = end - p > 1;
  switch (kQpByteClasses[*p]) {
    case QpByteClass::kLiteral:
      return EncodeStep::kItself;
    case QpByteClass::kWhiteSpace:
      // RFC 2045 6.7 rule 3: no TAB or SPACE at the end of a line or of the data.
      return has_next && p[1] != '\r' && p[1] != '\n' ? EncodeStep::kItself : EncodeStep::kEscape;
    case QpByteClass::kCarriageReturn:
      // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
      return has_next && p[1] == '\n' ? EncodeStep::kLineBreak : EncodeStep::kEscape;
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
  static constexpr std::size_t kRunCopy = 80;
  static_assert(kRunCopy >= kLongestTextLine + 1);

 public:
  EncodeWriter(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
      : in_end_(in.data() + in.size()), out_(out.data()), out_end_(out.data() + out.size()) {}
  void Copy(const std::uint8_t* p, std::size_t n) {
    // A run is at most a line long (kLongestTextLine + 1 bytes): copy a whole
    // line's worth, past the run's end, where both buffers allow it.
    if (static_cast<std::size_t>(in_end_ - p) >= kRunCopy &&
        static_cast<std::size_t>(out_end_ - out_) >= kRunCopy) {
      std::memcpy(out_, p, kRunCopy);
    } else if (n - 1 < 2) {
      // Near the end, runs are mostly a byte or two (between escapes): no
      // call to memcpy for them.
      out_[0] = p[0];
      if (n == 2) out_[1] = p[1];
    } else {
      std::memcpy(out_, p, n);
    }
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
  const std::uint8_t* in_end_;
  std::uint8_t* out_;
  std::uint8_t* out_end_;
};

template <class Sink>
__attribute__((always_inline)) inline void EncodeInto(std::span<const std::uint8_t> in, Sink& sink,
                                                      std::int32_t line) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  // `line`: characters since the start of the output or the last line break.
  // It is at most kLongestTextLine whenever a byte is about to be encoded.
  while (p < end) {
    if (kSelfBits[*p] != 0) {
      // A run of bytes that stand for themselves, ending at the latest with
      // the one that takes the line past kLongestTextLine, and short of the
      // last byte of the data (which has no byte after it to look at). The
      // quick test may end it early, at a TAB for one; the byte after it is
      // then classified exactly.
      const std::size_t limit = std::min(static_cast<std::size_t>(end - p - 1),
                                         static_cast<std::size_t>(kLongestTextLine + 1 - line));
      const std::size_t run = ItselfRun(p, end, limit);
      sink.Copy(p, run);
      p += run;
      line += static_cast<std::int32_t>(run);
    }
    if (line <= kLongestTextLine) {
      switch (ClassifyAt(p, end)) {
        case EncodeStep::kItself:
          sink.Copy(p, 1);
          ++p;
          ++line;
          break;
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
  void Text(const std::uint8_t*, std::size_t n) { count_ += static_cast<std::int64_t>(n); }
  void Put(std::uint8_t) { ++count_; }
  void TakeBack(std::size_t n) { count_ -= static_cast<std::int64_t>(n); }
  std::int64_t count() const { return count_; }

 private:
  std::int64_t count_ = 0;
};

// Writes ahead of what is certain: text is stored a word at a time,
// including bytes past the next "=", CR or LF that later stores overwrite,
// and white space at the end of a line is written with the text before it
// and taken back when the line end comes. The write position can thus pass
// the end of the output for a while, but nothing is ever stored outside the
// output, and the last store to each of its bytes is the decoded byte.
class DecodeWriter {
 public:
  explicit DecodeWriter(std::span<std::uint8_t> out)
      : out_(out.data()), size_(static_cast<std::ptrdiff_t>(out.size())) {}
  // The first n of the kWordBytes bytes at p (all readable).
  void Text(const std::uint8_t* p, std::size_t n) {
    if (size_ - at_ >= static_cast<std::ptrdiff_t>(kWordBytes)) {
      std::memcpy(out_ + at_, p, kWordBytes);
    } else if (at_ < size_) {
      std::memcpy(out_ + at_, p, std::min(n, static_cast<std::size_t>(size_ - at_)));
    }
    at_ += static_cast<std::ptrdiff_t>(n);
  }
  void Put(std::uint8_t b) {
    if (at_ < size_) out_[at_] = b;
    ++at_;
  }
  void TakeBack(std::size_t n) { at_ -= static_cast<std::ptrdiff_t>(n); }
  std::ptrdiff_t position() const { return at_; }

 private:
  std::uint8_t* out_;
  std::ptrdiff_t size_;
  std::ptrdiff_t at_ = 0;
};

// The high bit of the first byte of x that is "=" or below 0x0E (which takes
// in CR and LF); bits above it may be set wrongly, and TAB and other control
// bytes are found too, to keep the test short.
inline Word FirstCandidate(Word x) {
  return (((x ^ (kOnes * '=')) - kOnes) | (x - kOnes * 0x0E)) & ~x & kHighs;
}

inline bool IsStop(std::uint8_t b) { return b == '=' || b == '\r' || b == '\n'; }
inline bool IsWhiteSpace(std::uint8_t b) { return b == ' ' || b == '\t'; }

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
  const std::uint8_t high = left > 1 ? kHexDigitValues[p[1]] : 0;
  const std::uint8_t low = left > 2 ? kHexDigitValues[p[2]] : 0;
  sink.Put(static_cast<std::uint8_t>(high << 4 | low));
  return left > 3 ? p + 3 : end;
}

// The held-back run before `p`: the TAB and SPACE bytes right before it, none
// of them before `from` (where the last "=", CR or LF left off).
inline std::size_t HeldBackRun(const std::uint8_t* from, const std::uint8_t* p) {
  const std::uint8_t* held = p;
  while (held > from && IsWhiteSpace(held[-1])) --held;
  return static_cast<std::size_t>(p - held);
}

// Only "=", CR and LF decide anything; every other byte is copied, a word at a
// time. White space at the end of a line was added in transport and goes
// (RFC 2045 6.7 rule 3): the held-back run of TAB and SPACE can only be the
// one right before a CR, an LF or the end of the data, so it is not tracked
// while copying but found there, by stepping back over the input, and the
// bytes written for it are taken back. Before "=" or any other byte the run
// simply stays where it was written.
template <class Sink>
void DecodeInto(std::span<const std::uint8_t> in, Sink& sink) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  const std::uint8_t* from = p;  // where the last "=", CR or LF left off

  while (true) {
    // Copy up to the next byte that may be a stop.
    bool found = false;
    while (static_cast<std::size_t>(end - p) >= kWordBytes) {
      const Word candidate = FirstCandidate(word::Load(p));
      if (candidate != 0) {
        const unsigned k = FirstMarked(candidate);
        sink.Text(p, k);
        p += k;
        found = true;
        break;
      }
      sink.Text(p, kWordBytes);
      p += kWordBytes;
    }
    if (!found) {
      // The last few bytes, one by one.
      while (p < end && !IsStop(*p)) sink.Put(*p++);
      if (p == end) break;
    }

    if (*p == '=') {
      // A held-back run before "=" stays: it is written already.
      p = DecodeEquals(p, end, sink);
    } else if (*p == '\r' || *p == '\n') {
      // The held-back run before a CR or LF is dropped; the CR or LF stays,
      // and so does the LF of a CR LF.
      sink.TakeBack(HeldBackRun(from, p));
      sink.Put(*p);
      if (*p++ == '\r' && p < end && *p == '\n') sink.Put(*p++);
    } else {
      sink.Put(*p++);  // TAB or another control byte: text
      continue;
    }
    from = p;
  }
  // At the end of the data a held-back run is dropped.
  sink.TakeBack(HeldBackRun(from, end));
}

}  // namespace

std::int64_t QuotedPrintableEncodedSize(std::span<const std::uint8_t> in) {
  EncodeCounter counter;
  EncodeInto(in, counter, 0);
  return counter.count();
}

std::size_t QuotedPrintableEncode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  EncodeWriter writer(in, out);
  EncodeInto(in, writer, 0);
  return static_cast<std::size_t>(writer.position() - out.data());
}

std::int64_t QuotedPrintableEncodedSizeFrom(std::span<const std::uint8_t> in, std::int32_t line) {
  EncodeCounter counter;
  EncodeInto(in, counter, line);
  return counter.count();
}

std::size_t QuotedPrintableEncodeFrom(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::int32_t line) {
  EncodeWriter writer(in, out);
  EncodeInto(in, writer, line);
  return static_cast<std::size_t>(writer.position() - out.data());
}

// Both decoder passes start on a 64-byte boundary: short data (every 16-byte
// call) comes straight here, and the cost of such a call moved by 2 to 3 ns
// with where the code before them happened to end.
__attribute__((aligned(64))) std::int64_t QuotedPrintableDecodedSize(
    std::span<const std::uint8_t> in) {
  DecodeCounter counter;
  DecodeInto(in, counter);
  return counter.count();
}

__attribute__((aligned(64))) std::size_t QuotedPrintableDecode(std::span<const std::uint8_t> in,
                                                               std::span<std::uint8_t> out) {
  DecodeWriter writer(out);
  DecodeInto(in, writer);
  return static_cast<std::size_t>(writer.position());
}

}  // namespace codec

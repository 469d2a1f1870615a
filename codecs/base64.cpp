// Base64, RFC 4648 section 4, standard alphabet, "=" padding.
// Where this codec departs from the RFC on purpose:
//   1. The encoder can cut its output into lines of W letters (W a multiple of
//      4), each full line ending in CR LF, the last one too when it is full.
//   2. The decoder is lenient (RFC 4648 3.3 lets a reader choose): every byte
//      that is no letter is passed over, the data ends at the first "=",
//      padding may be missing, the bits that pad the last letter may be
//      anything, and a single letter left over at the end is dropped.
//      Nothing is ever rejected.
#include "codecs/base64.h"

#include <algorithm>
#include <cstring>

#include "codecs/word.h"

namespace codec {
namespace {

// Two letters for every 12-bit value: one lookup and one 16-bit store
// encode half a group.
constexpr auto kLetterPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (unsigned v = 0; v < 4096; ++v) pairs[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]};
  return pairs;
}();

inline std::uint8_t* PutPair(std::uint8_t* out, std::uint32_t v12) {
  std::memcpy(out, kLetterPairs[v12].data(), 2);
  return out + 2;
}

// Encodes `groups` full groups of three bytes. Where a whole word lies within
// the input it loads one and encodes the groups it holds whole (two of the
// eight bytes on 64-bit targets, one of the four on 32-bit ones); it never
// reads at or past `in_end`.
std::uint8_t* EncodeGroups(const std::uint8_t*& in, const std::uint8_t* in_end, std::size_t groups,
                           std::uint8_t* out) {
  constexpr std::size_t kWordGroups = (word::kBytes - 1) / 3;
  for (; groups >= kWordGroups && static_cast<std::size_t>(in_end - in) >= word::kBytes;
       groups -= kWordGroups) {
    const word::Word v = word::LoadHighFirst(in);
    for (std::size_t g = 0; g < kWordGroups; ++g) {
      const auto v24 =
          static_cast<std::uint32_t>(v >> (8 * word::kBytes - 24 * (g + 1))) & 0xFFFFFF;
      out = PutPair(PutPair(out, v24 >> 12), v24 & 0xFFF);
    }
    in += 3 * kWordGroups;
  }
  for (; groups > 0; --groups) {
    const std::uint32_t v24 = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out = PutPair(PutPair(out, v24 >> 12), v24 & 0xFFF);
    in += 3;
  }
  return out;
}

}  // namespace

std::int64_t Base64EncodedSize(std::size_t n, std::int32_t line_wrap) {
  const std::int64_t letters = 4 * ((static_cast<std::int64_t>(n) + 2) / 3);
  const std::int64_t w = Base64LineLetters(line_wrap);
  return w > 0 ? letters + 2 * (letters / w) : letters;
}

std::size_t Base64Encode(std::span<const std::uint8_t> in_bytes, std::span<std::uint8_t> out_bytes,
                         std::int32_t line_wrap) {
  const std::uint8_t* in = in_bytes.data();
  const std::uint8_t* const in_end = in + in_bytes.size();
  std::uint8_t* out = out_bytes.data();

  const std::int64_t w = Base64LineLetters(line_wrap);
  const std::size_t line_groups = w > 0 ? static_cast<std::size_t>(w / 4) : SIZE_MAX;
  std::size_t full_left = in_bytes.size() / 3;
  std::size_t in_line = 0;  // groups on the current line

  auto end_line_if_full = [&] {
    if (in_line == line_groups) {
      *out++ = '\r';
      *out++ = '\n';
      in_line = 0;
    }
  };

  while (full_left > 0) {
    const std::size_t k = std::min(line_groups - in_line, full_left);
    out = EncodeGroups(in, in_end, k, out);
    in_line += k;
    full_left -= k;
    end_line_if_full();
  }

  // The last group, padded: one byte left gives two letters and "==", two
  // bytes give three letters and "=". It counts as four letters on its line.
  const std::size_t rest = static_cast<std::size_t>(in_end - in);
  if (rest > 0) {
    const std::uint32_t b0 = in[0];
    const std::uint32_t b1 = rest > 1 ? in[1] : 0;
    out = PutPair(out, (b0 << 4) | (b1 >> 4));
    out[0] = rest > 1 ? static_cast<std::uint8_t>(kBase64Alphabet[(b1 & 15) << 2]) : '=';
    out[1] = '=';
    out += 2;
    ++in_line;
    end_line_if_full();
  }
  return static_cast<std::size_t>(out - out_bytes.data());
}

}  // namespace codec

namespace codec {
namespace {

// The table is the alphabet read backwards, and "=" is no letter.
constexpr bool DecodeTableInvertsAlphabet() {
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t v = Base64DecodeTable[b];
    if (v == 0xFF) continue;
    if (v >= 64 || kBase64Alphabet[v] != b) return false;
    ++letters;
  }
  return letters == 64 && Base64DecodeTable['='] == 0xFF;
}
static_assert(DecodeTableInvertsAlphabet());

// Four letters in a row make one lookup each in kQuad, one table per place:
// OR-ing the four entries gives their 24 bits, or has kNoLetter set if any of
// the four bytes is no letter.
constexpr std::uint32_t kNoLetter = 0x80000000u;
constexpr auto kQuad = [] {
  std::array<std::array<std::uint32_t, 256>, 4> quad{};
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t v = Base64DecodeTable[b];
      quad[place][b] = v == 0xFF ? kNoLetter : v << (18 - 6 * place);
    }
  }
  return quad;
}();

// The size pass counts the letters.
class LetterCounter {
 public:
  void Group(std::uint32_t) { count_ += 4; }
  void Tail(std::uint32_t, int letters) { count_ += letters; }
  std::int64_t count() const { return count_; }

 private:
  std::int64_t count_ = 0;
};

// The fill pass writes the bytes of each group (24 bits, the first byte
// highest), never past the end of the output: with one four-byte store where
// there is room (its fourth byte is overwritten by what comes next), byte by
// byte near the end.
class DecodeWriter {
 public:
  explicit DecodeWriter(std::span<std::uint8_t> out)
      : begin_(out.data()), out_(out.data()), end_(out.data() + out.size()) {}
  void Group(std::uint32_t v24) {
    if (end_ - out_ >= 4) {
      word::Store32(out_, InStoreOrder(v24));
      out_ += 3;
    } else {
      Bytes(v24, 3);
    }
  }
  // A short last group: three letters give two bytes, two give one, one
  // gives none; the low bits of its last letter only pad.
  void Tail(std::uint32_t v24, int letters) { Bytes(v24, letters - 1); }
  std::size_t written() const { return static_cast<std::size_t>(out_ - begin_); }

 private:
  // The word that word::Store32 stores as the group's three bytes in order.
  static std::uint32_t InStoreOrder(std::uint32_t v24) { return __builtin_bswap32(v24 << 8); }
  void Bytes(std::uint32_t v24, int n) {
    for (int i = 0; i < n && out_ != end_; ++i) {
      *out_++ = static_cast<std::uint8_t>(v24 >> (16 - 8 * i));
    }
  }
  std::uint8_t* begin_;
  std::uint8_t* out_;
  std::uint8_t* end_;
};

// The decoder's one rule, for both passes: the letters before the first "="
// in order, every other byte passed over, four letters to a group and a short
// group at the end. `pending` holds the values of letters that come before
// `in` (a fast path hands them over).
//
// The letters not yet in a group (three at most) wait in the low bits of
// `bits`. Four letters in a row are looked up at once, and complete a group
// wherever they stand; a window of four bytes with a non-letter in it is
// taken byte by byte.
//
// The sink is taken and given back by value, so that its state stays in
// registers: the writer's stores could otherwise alias it.
template <class Sink>
Sink DecodeInto(std::span<const std::uint8_t> pending, std::span<const std::uint8_t> in,
                Sink sink) {
  std::uint64_t bits = 0;
  int waiting = 0;  // letters in `bits`
  // Takes one byte; false at "=", where the data ends. Any other byte that
  // is no letter is passed over (without a branch: in a window they come at
  // random).
  auto take = [&](std::uint8_t b) {
    if (b == '=') return false;
    const std::uint8_t v = Base64DecodeTable[b];
    const bool letter = v != 0xFF;
    bits = letter ? bits << 6 | v : bits;
    waiting += letter ? 1 : 0;
    return true;
  };
  auto group_if_full = [&] {
    if (waiting >= 4) {
      waiting -= 4;
      sink.Group(static_cast<std::uint32_t>(bits >> (6 * waiting)) & 0xFFFFFF);
    }
  };
  for (const std::uint8_t v : pending) {
    take(kBase64Alphabet[v & 63]);
    group_if_full();
  }

  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  bool ended = false;
  while (!ended && p != end) {
    const int shift = 6 * waiting;  // the same for every quad of a run
    while (end - p >= 4) {
      const std::uint32_t w = word::Load32(p);
      const std::uint32_t quad = kQuad[0][w & 0xFF] | kQuad[1][(w >> 8) & 0xFF] |
                                 kQuad[2][(w >> 16) & 0xFF] | kQuad[3][w >> 24];
      if ((quad & kNoLetter) != 0) break;
      bits = bits << 24 | quad;
      sink.Group(static_cast<std::uint32_t>(bits >> shift) & 0xFFFFFF);
      p += 4;
    }
    if (end - p >= 4) {
      for (const std::uint8_t* const window_end = p + 4; !ended && p != window_end;) {
        ended = !take(*p++);
      }
    } else if (p != end) {
      ended = !take(*p++);
    }
    group_if_full();  // a window holds three letters at most
  }
  sink.Tail(static_cast<std::uint32_t>(bits << (24 - 6 * waiting)) & 0xFFFFFF, waiting);
  return sink;
}

}  // namespace

std::int64_t Base64LetterCount(std::span<const std::uint8_t> in) {
  return DecodeInto({}, in, LetterCounter()).count();
}

std::int64_t Base64DecodedSize(std::span<const std::uint8_t> in) {
  return 3 * Base64LetterCount(in) / 4;
}

std::size_t Base64DecodeFrom(std::span<const std::uint8_t> pending,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return DecodeInto(pending, in, DecodeWriter(out)).written();
}

std::size_t Base64Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return Base64DecodeFrom({}, in, out);
}

}  // namespace codec

// Quoted-printable on 16-byte SSSE3 blocks, for CPUs with SSSE3 and popcnt.
//
// Encoder: compares mark the bytes of a block that stand for themselves
// (with the byte after each, for TAB and SPACE before a line break) and the
// CR LF pairs; every other byte is escaped. A prefix sum of the characters
// each byte becomes gives every byte's place on its line, so the first byte
// where a line decision falls (a CR LF, an escape at 68 or more, the
// character that reaches 75) is found without a branch per byte. The bytes
// before it are written at once: each group of 4 is spread over its lanes,
// its escape byte, high digit and low digit, and one pshufb from a table
// indexed by the group's escape mask puts them in output order. The decision
// itself is one scalar step, and the block after it starts there. The last
// bytes of the data go to the rule, with the line position reached.
#include <immintrin.h>

#include <array>
#include <cstring>

#include "codecs/quoted_printable.h"
#include "codecs/x86/quoted_printable_encode_steps.h"

namespace codec {
namespace {

constexpr std::ptrdiff_t kBlock = 16;
// The most a block writes: 16 escapes and a decision (a soft line break and
// an escape), with the stores of whole vectors past it.
constexpr std::ptrdiff_t kBlockRoom = 64;

using qp_encode::Decide;
using qp_encode::EncodeAt;
using qp_encode::kEscapeNewLineAt;
using qp_encode::kLastBeforeBreak;
using qp_encode::kNoCutUpTo;
using qp_encode::StoreBlock;

template <bool kFill>
__attribute__((target("ssse3,popcnt"))) EncodeAt EncodeBlocks(const std::uint8_t* p,
                                                              const std::uint8_t* end,
                                                              std::uint8_t* out,
                                                              const std::uint8_t* out_end) {
  EncodeAt at{p, out, 0, 0};
  // A block reads the byte after it, and its last decision may need more data.
  while (end - at.in > kBlock && (!kFill || out_end - at.out >= kBlockRoom)) {
    const std::uint8_t* const q = at.in;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i is_cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
    const __m128i next_breaks = _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\r')),
                                             _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    // 0x21 to 0x7E but "." and "=" (signed compare: 0x80 and up are below).
    const __m128i literal =
        _mm_andnot_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('='))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                         _mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)));
    // RFC 2045 6.7 rule 3: TAB and SPACE stand for themselves only before text.
    const __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    const __m128i itself = _mm_or_si128(literal, _mm_andnot_si128(next_breaks, blank));
    // RFC 2045 6.7 rule 4: CR LF is a line break of the text.
    const __m128i line_break = _mm_and_si128(is_cr, _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    // Every other byte is escaped; the CR and LF of a CR LF stand as they are.
    const __m128i is_escape = _mm_andnot_si128(
        _mm_or_si128(_mm_or_si128(itself, line_break), _mm_slli_si128(line_break, 1)),
        _mm_set1_epi8(-1));
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(is_escape));
    const auto breaks = static_cast<unsigned>(_mm_movemask_epi8(line_break));
    const auto width =
        static_cast<std::int32_t>(kBlock + 2 * std::ptrdiff_t{__builtin_popcount(escapes)});
    // The block is written whole when no cut point falls in it: when the line
    // stays within kNoCutUpTo characters up to the block's end, or up to its
    // one CR LF (the LF within the block), the rest starting a new line.
    const unsigned first_break = static_cast<unsigned>(__builtin_ctz(breaks | 0x10000u));
    const auto to_break = static_cast<std::int32_t>(
        first_break + 2 * __builtin_popcount(escapes & ((1u << first_break) - 1)));
    const bool one_break = (breaks & (breaks - 1)) == 0 && first_break < kBlock - 1;
    if ((breaks == 0 || one_break) && at.line + to_break <= kNoCutUpTo) {
      if constexpr (kFill) {
        StoreBlock(v, is_escape, escapes, at.out);
        at.out += width;
      } else {
        at.count += width;
      }
      at.line = breaks == 0 ? at.line + width : width - to_break - 2;
      at.in = q + kBlock;
      continue;
    }
    // The characters of each byte (1, or 3 for an escape), summed over the
    // bytes before it: each byte's place on the line.
    const __m128i widths = _mm_sub_epi8(_mm_set1_epi8(1), _mm_add_epi8(is_escape, is_escape));
    __m128i sum = _mm_add_epi8(widths, _mm_slli_si128(widths, 1));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
    sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
    const __m128i place =
        _mm_add_epi8(_mm_sub_epi8(sum, widths), _mm_set1_epi8(static_cast<char>(at.line)));
    // RFC 2045 6.7 rule 5, with this codec's cut points.
    const __m128i decides = _mm_or_si128(
        line_break,
        _mm_or_si128(
            _mm_and_si128(is_escape, _mm_cmpgt_epi8(place, _mm_set1_epi8(kEscapeNewLineAt - 1))),
            _mm_and_si128(itself, _mm_cmpeq_epi8(place, _mm_set1_epi8(kLastBeforeBreak)))));
    const unsigned first = static_cast<unsigned>(
        __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(decides)) | 0x10000u));
    const unsigned before = escapes & ((1u << first) - 1);
    const auto written = static_cast<std::int32_t>(first + 2 * __builtin_popcount(before));
    if constexpr (kFill) {
      StoreBlock(v, is_escape, escapes, at.out);
      at.out += written;
    } else {
      at.count += written;
    }
    at.line += written;
    at.in = q + first;
    if (first == kBlock) continue;

    Decide<kFill>(at, (escapes >> first & 1) != 0);
  }
  return at;
}

}  // namespace

// The bulk of QuotedPrintableEncodedSizeSsse3, out of line so that short data reaches the rule at
// once.
__attribute__((noinline)) static std::int64_t QuotedPrintableEncodedSizeSsse3Blocks(
    std::span<const std::uint8_t> in) {
  const std::uint8_t* const end = in.data() + in.size();
  const EncodeAt at = EncodeBlocks<false>(in.data(), end, nullptr, nullptr);
  return at.count + QuotedPrintableEncodedSizeFrom({at.in, end}, at.line);
}

std::int64_t QuotedPrintableEncodedSizeSsse3(std::span<const std::uint8_t> in) {
  if (in.size() <= kBlock) return QuotedPrintableEncodedSize(in);
  return QuotedPrintableEncodedSizeSsse3Blocks(in);
}

// The bulk of QuotedPrintableEncodeSsse3, out of line so that short data reaches the rule at once.
__attribute__((noinline)) static std::size_t QuotedPrintableEncodeSsse3Blocks(
    std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::uint8_t* const end = in.data() + in.size();
  std::uint8_t* const out_end = out.data() + out.size();
  const EncodeAt at = EncodeBlocks<true>(in.data(), end, out.data(), out_end);
  const auto done = static_cast<std::size_t>(at.out - out.data());
  return done + QuotedPrintableEncodeFrom({at.in, end}, {at.out, out_end}, at.line);
}

std::size_t QuotedPrintableEncodeSsse3(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) {
  if (in.size() <= kBlock) return QuotedPrintableEncode(in, out);
  return QuotedPrintableEncodeSsse3Blocks(in, out);
}

}  // namespace codec

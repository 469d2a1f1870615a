// Base64 with SSSE3: sixteen bytes a step. The encoder writes whole lines in
// steps of sixteen letters; the decoder takes lines of one length and one
// kind of line break a line at a time while they last, then compacts the
// values of the letters of each sixteen bytes into a stage, packs the stage
// sixteen values at a time, and hands the rest (the tail, the first "=") to
// the rule.
#include <algorithm>
#include <cstring>

#include "codecs/base64.h"
#include "codecs/x86/base64_x86.h"

namespace codec {

using x86::Classified16;

namespace {

// Lines of w letters, each in steps of sixteen letters, 16 bytes more
// readable and writable after them. The last step ends with the line's last
// letter, overlapping the one before it; lines shorter than 16 letters run
// past their end, into what the line break and the next line overwrite.
// Inlined with w known where it is 76.
struct Encoded {
  const std::uint8_t* p;
  std::uint8_t* q;
};
TC_SSSE3 __attribute__((always_inline)) inline Encoded EncodeLines(
    const std::uint8_t* p, std::uint8_t* q, std::size_t lines, std::size_t w,
    const x86::EncodeConstants16& k) {
  const std::size_t last = w > 16 ? w - 16 : 0;
  for (; lines != 0; --lines) {
    for (std::size_t j = 0; j < last; j += 16) x86::Encode12(p + j / 4 * 3, q + j, k);
    x86::Encode12(p + last / 4 * 3, q + last, k);
    x86::PutLineBreak(q + w);
    p += w / 4 * 3;
    q += w + 2;
  }
  return {p, q};
}

}  // namespace

TC_SSSE3 std::size_t Base64EncodeSsse3(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, std::int32_t line_wrap) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* q = out.data();
  std::uint8_t* const out_end = q + out.size();
  // Short data is the rule's: no vector set-up for a few letters.
  if (in.size() < 32) return Base64Encode(in, out, line_wrap);
  const x86::EncodeConstants16 k = x86::MakeEncodeConstants16();
  // (In size_t: 64-bit counts would take two registers each in the 32-bit
  // build.)
  const auto w = static_cast<std::size_t>(Base64LineLetters(line_wrap));
  if (w > 0) {
    // Whole lines, with 16 bytes of room beyond them.
    const std::size_t line_in = w / 4 * 3;
    const std::size_t line_out = w + 2;
    const auto in_left = static_cast<std::size_t>(end - p);
    const auto out_left = static_cast<std::size_t>(out_end - q);
    const std::size_t lines = std::min(in_left < 16 ? 0 : (in_left - 16) / line_in,
                                       out_left < 16 ? 0 : (out_left - 16) / line_out);
    const Encoded done = w == 76 ? EncodeLines(p, q, lines, 76, k) : EncodeLines(p, q, lines, w, k);
    p = done.p;
    q = done.q;
    // A line break still to come: the rule writes the rest.
    if (static_cast<std::size_t>(4 * ((end - p + 2) / 3)) >= w) {
      return static_cast<std::size_t>(q - out.data()) +
             Base64Encode({p, end}, {q, out_end}, line_wrap);
    }
  }
  // No line break ahead: blocks of four steps, then single steps.
  {
    // (The last step reads 4 bytes past the block.)
    const auto in_left = static_cast<std::size_t>(end - p);
    const std::size_t in_blocks = in_left >= 4 ? (in_left - 4) / 48 : 0;
    const std::size_t out_blocks = static_cast<std::size_t>(out_end - q) / 64;
    for (std::size_t b = std::min(in_blocks, out_blocks); b != 0; --b, p += 48, q += 64) {
      x86::Encode12(p, q, k);
      x86::Encode12(p + 12, q + 16, k);
      x86::Encode12(p + 24, q + 32, k);
      x86::Encode12(p + 36, q + 48, k);
    }
  }
  while (end - p >= 16 && out_end - q >= 16) {
    x86::Encode12(p, q, k);
    p += 12;
    q += 16;
  }
  return static_cast<std::size_t>(q - out.data()) + Base64Encode({p, end}, {q, out_end}, line_wrap);
}

TC_SSSE3 std::int64_t Base64DecodedSizeSsse3(std::span<const std::uint8_t> in) {
  if (in.size() < 32) return Base64DecodedSize(in);
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  const __m128i low_rows = x86::Table16(x86::kLowNibbleRows);
  const __m128i high_rows = x86::Table16(x86::kHighNibbleRowsAndPad);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // The bytes that are no letter are counted, four steps at a time, and "="
  // looked for once in the four: where it is, single steps go on from the
  // first of them, and the rule from the step that holds it. Up to 63 rounds
  // of four into one count, so no byte of it overflows.
  const std::uint8_t* const start = p;
  std::size_t non_letters = 0;
  __m128i counts = _mm_setzero_si128();
  while (end - p >= 64) {
    const std::size_t rounds = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 64, 63);
    const std::uint8_t* const stop = p + 64 * rounds;
    for (; p != stop; p += 64) {
      const __m128i r0 = x86::Rows16(x86::Load16(p), low_rows, high_rows, nibble);
      const __m128i r1 = x86::Rows16(x86::Load16(p + 16), low_rows, high_rows, nibble);
      const __m128i r2 = x86::Rows16(x86::Load16(p + 32), low_rows, high_rows, nibble);
      const __m128i r3 = x86::Rows16(x86::Load16(p + 48), low_rows, high_rows, nibble);
      // (kPadRow is the top bit.)
      const __m128i seen = _mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3));
      if (_mm_movemask_epi8(seen) != 0) break;
      counts = _mm_sub_epi8(counts, _mm_add_epi8(_mm_add_epi8(x86::NoRow16(r0), x86::NoRow16(r1)),
                                                 _mm_add_epi8(x86::NoRow16(r2), x86::NoRow16(r3))));
    }
    non_letters += static_cast<std::size_t>(x86::SumBytes16(counts));
    counts = _mm_setzero_si128();
    if (p != stop) break;
  }
  for (; end - p >= 16; p += 16) {  // at most seven steps
    const __m128i r = x86::Rows16(x86::Load16(p), low_rows, high_rows, nibble);
    if (_mm_movemask_epi8(r) != 0) break;
    counts = _mm_sub_epi8(counts, x86::NoRow16(r));
  }
  non_letters += static_cast<std::size_t>(x86::SumBytes16(counts));
  const auto letters = static_cast<std::int64_t>(static_cast<std::size_t>(p - start) - non_letters);
  return 3 * (letters + Base64LetterCount({p, end})) / 4;
}

namespace {

// Sixteen bytes at p that should all be letters as twelve bytes at q
// (sixteen writable). Where their rows meet goes into `rows`, the least of
// each byte's so far (0 once any was no letter), there and then: left to
// itself, the 32-bit build keeps each step's lookups for later, in memory.
TC_SSSE3 inline void DecodeLetters16(const std::uint8_t* p, std::uint8_t* q, __m128i& rows) {
  const __m128i v = x86::Load16(p);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  const __m128i meet = _mm_and_si128(_mm_shuffle_epi8(x86::Table16(x86::kLowNibbleRows), v),
                                     _mm_shuffle_epi8(x86::Table16(x86::kHighNibbleRows), hi));
  rows = _mm_min_epu8(rows, meet);
  x86::Opaque(rows);
  x86::Pack16(
      _mm_add_epi8(v, _mm_shuffle_epi8(x86::Table16(x86::kRowOffsets), _mm_xor_si128(hi, meet))),
      q);
}

// Lines of `letters` letters each followed by the line break (as FirstLine
// gives them), a line at a time in steps of sixteen letters, the last step
// ending with the line's last letter; stops before the first line that is
// not all letters followed by the break, or that has too little room.
// Inlined with the line known where it is 76 letters and CR LF.
TC_SSSE3 __attribute__((always_inline)) inline x86::Lines DecodeLines(const std::uint8_t* p,
                                                                      const std::uint8_t* end,
                                                                      std::uint8_t* q,
                                                                      std::uint8_t* out_end,
                                                                      const x86::FirstLine line) {
  const std::size_t letters = line.letters;
  const std::size_t line_in = letters + line.brk_len;
  const std::size_t line_out = letters / 4 * 3;
  const std::size_t full = letters / 16 * 16;
  // (The line break is read as two bytes: one more readable after it; the
  // last step writes 4 bytes past the line's.)
  const auto in_left = static_cast<std::size_t>(end - p);
  const std::size_t in_lines = in_left < 1 ? 0 : (in_left - 1) / line_in;
  const auto out_left = static_cast<std::size_t>(out_end - q);
  const std::size_t out_lines = out_left < 4 ? 0 : (out_left - 4) / line_out;
  for (std::size_t n = std::min(in_lines, out_lines); n != 0; --n) {
    __m128i rows = _mm_set1_epi8(-1);
    for (std::size_t j = 0; j < full; j += 16) {
      DecodeLetters16(p + j, q + j / 4 * 3, rows);
    }
    if (full != letters) {
      DecodeLetters16(p + letters - 16, q + (letters - 16) / 4 * 3, rows);
    }
    const bool clean = _mm_movemask_epi8(x86::NoRow16(rows)) == 0;
    if (!clean || x86::BreakAt(p + letters, line.brk_len) != line.brk) break;
    p += line_in;
    q += line_out;
  }
  return {p, q};
}

}  // namespace

TC_SSSE3 std::size_t Base64DecodeSsse3(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) {
  if (in.size() < 32) return Base64Decode(in, out);
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* q = out.data();
  std::uint8_t* const out_end = q + out.size();
  // Lines all of letters, each with its line break, as long as they last.
  if (const x86::FirstLine line = x86::FindFirstLine(p, end); line.letters != 0) {
    const x86::Lines lines = line.letters == 76 && line.brk_len == 2
                                 ? DecodeLines(p, end, q, out_end, {76, 0x0A0D, 2})
                                 : DecodeLines(p, end, q, out_end, line);
    p = lines.p;
    q = lines.q;
  }
  // The values of letters read and not yet decoded. A stage's worth of input
  // is compacted before it is packed: the packing loads then find the
  // compacting stores done.
  constexpr std::size_t kStage = 512;
  alignas(16) std::uint8_t stage[kStage + 16];
  std::size_t n = 0;
  // Where bytes that are no letter come at random, about every other vector
  // holds one: then every vector is compacted, without a branch to guess.
  // (As a mask tested with the vector's own, so that the branch on the
  // vector, which cannot be guessed, is not taken first.)
  unsigned always_compact = 0;
  bool more = true;
  while (more) {
    // As many steps as the input holds and the stage has room for, each
    // adding at most 16 values. (One bound to test: the 32-bit build has
    // few registers to spare.)
    const std::size_t room_steps = (kStage - n) / 16;
    const auto input_steps = static_cast<std::size_t>(end - p) / 16;
    const std::uint8_t* const start = p;
    const std::uint8_t* const stop = p + 16 * std::min(room_steps, input_steps);
    std::size_t with_strays = 0;
    bool pad = false;
    for (; p != stop; p += 16) {
      const Classified16 c = x86::Classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (c.pads != 0) {
        pad = true;  // the rule decodes from this step's first byte
        break;
      }
      if ((c.non_letters | always_compact) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stage + n), c.values);
        n += 16;
      } else {
        n = x86::Compact16(c.values, c.non_letters, stage, n);
      }
      with_strays += c.non_letters != 0 ? 1 : 0;
    }
    always_compact = 2 * with_strays > static_cast<std::size_t>(p - start) / 16 ? 1 : 0;
    more = !pad && input_steps > room_steps;  // stopped only because the stage is full
    std::size_t r = 0;
    for (; n - r >= 16 && out_end - q >= 16; r += 16, q += 12) {
      x86::Pack16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stage + r)), q);
    }
    more = more && n - r < 16;  // else the output is nearly full
    n -= r;
    std::memmove(stage, stage + r, n);
  }
  return static_cast<std::size_t>(q - out.data()) +
         Base64DecodeFrom({stage, n}, {p, end}, {q, out_end});
}

}  // namespace codec

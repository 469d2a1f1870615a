// Base64 with AVX2: thirty-two bytes a step, each half in its own lane. The
// encoder writes whole lines in steps of 32 letters and ends each line in
// steps of 16; the decoder takes lines of one length and one kind of line
// break a line at a time, straight from letters to bytes, as long as they
// last, then compacts the values of the letters of each 32 bytes into a
// stage, packs the stage 32 values at a time, and hands the rest (the tail,
// the first "=") to the rule.
#include <algorithm>
#include <cstring>

#include "codecs/base64.h"
#include "codecs/x86/base64_x86.h"

namespace codec {
namespace {

using x86::Opaque;
using x86::Table16;

TC_AVX2 inline __m256i Table32(const std::array<std::int8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(Table16(t));
}

TC_AVX2 inline __m256i Load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Where the rows of each byte's nibbles meet (x86::kLowNibbleRows): nowhere
// for a byte that is no letter, in kPadRow for "=" with
// x86::kHighNibbleRowsAndPad.
TC_AVX2 inline __m256i Rows32(__m256i v, __m256i low_rows, __m256i high_rows, __m256i nibble) {
  return _mm256_and_si256(
      _mm256_shuffle_epi8(low_rows, v),
      _mm256_shuffle_epi8(high_rows, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

TC_AVX2 inline __m256i NoRow32(__m256i rows) {
  return _mm256_cmpeq_epi8(rows, _mm256_setzero_si256());
}

// Sums the bytes of a vector of counts.
TC_AVX2 inline std::size_t SumBytes32(__m256i counts) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  const __m128i lanes =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si32(lanes)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(lanes, lanes)));
}

// Thirty-two values as 24 bytes at q (32 writable).
TC_AVX2 inline void Pack32(__m256i values, std::uint8_t* q) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i lanes = _mm256_shuffle_epi8(groups, Table32(x86::kPackShuffle));
  const __m256i bytes =
      _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), bytes);
}

// The encoder's constants, made once per call and kept opaque to the
// compiler, which would otherwise build some of them again inside the loops.
struct EncodeConstants {
  __m256i shuffle;          // twelve bytes at the start of each lane
  __m256i shuffle_shifted;  // the low lane's twelve at offset 4
  __m256i pick_bd;          // the bytes that take their field from the multiply-low
  __m256i mul_ac;
  __m256i low6;
  __m256i mul_bd;
  __m256i k51;
  __m256i k25;
  __m256i offsets;
};

TC_AVX2 inline EncodeConstants MakeEncodeConstants() {
  EncodeConstants k{
      Table32(x86::kEncodeShuffle),
      _mm256_add_epi8(Table32(x86::kEncodeShuffle),
                      _mm256_setr_epi64x(0x0404040404040404, 0x0404040404040404, 0, 0)),
      _mm256_set1_epi32(static_cast<int>(0xFF00FF00)),
      _mm256_set1_epi32(0x04000040),
      _mm256_set1_epi8(0x3F),
      _mm256_set1_epi32(0x01000010),
      _mm256_set1_epi8(51),
      _mm256_set1_epi8(25),
      Table32(x86::kEncodeRangeOffsets)};
  Opaque(k.shuffle);
  Opaque(k.shuffle_shifted);
  Opaque(k.pick_bd);
  Opaque(k.mul_ac);
  Opaque(k.low6);
  Opaque(k.mul_bd);
  Opaque(k.k51);
  Opaque(k.k25);
  Opaque(k.offsets);
  return k;
}

// Bytes shuffled to b1 b0 b2 b1 per group as the group's four letters.
// Both products are taken of the whole words: the multiply-high leaves the
// first and third fields in the low six bits of bytes 0 and 2, the
// multiply-low the second and fourth in those of bytes 1 and 3, each with
// other bits above them. One blend takes each byte from its product, one mask
// keeps its six bits (one operation fewer than masking each product's input).
TC_AVX2 inline __m256i Letters(__m256i shuffled, const EncodeConstants& k) {
  const __m256i a_c = _mm256_mulhi_epu16(shuffled, k.mul_ac);
  const __m256i b_d = _mm256_mullo_epi16(shuffled, k.mul_bd);
  const __m256i values = _mm256_and_si256(_mm256_blendv_epi8(a_c, b_d, k.pick_bd), k.low6);
  const __m256i range =
      _mm256_sub_epi8(_mm256_subs_epu8(values, k.k51), _mm256_cmpgt_epi8(values, k.k25));
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(k.offsets, range));
}

TC_AVX2 inline __m256i LoadLanes(const std::uint8_t* lo, const std::uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

TC_AVX2 inline void Store32(std::uint8_t* q, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
}

// Twenty-four bytes at p (28 readable) as 32 letters at q.
TC_AVX2 inline void Encode24(const std::uint8_t* p, std::uint8_t* q, const EncodeConstants& k) {
  Store32(q, Letters(_mm256_shuffle_epi8(LoadLanes(p, p + 12), k.shuffle), k));
}

// The same with p at least 4 bytes into the input: one load, from p - 4.
TC_AVX2 inline void Encode24Shifted(const std::uint8_t* p, std::uint8_t* q,
                                    const EncodeConstants& k) {
  Store32(q, Letters(_mm256_shuffle_epi8(Load32(p - 4), k.shuffle_shifted), k));
}

// Twelve bytes at a and twelve at b (sixteen readable at each) as sixteen
// letters at qa and sixteen at qb.
TC_AVX2 inline void EncodeTwo12(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* qa,
                                std::uint8_t* qb, const EncodeConstants& k) {
  const __m256i letters = Letters(_mm256_shuffle_epi8(LoadLanes(a, b), k.shuffle), k);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(qa), _mm256_castsi256_si128(letters));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(qb), _mm256_extracti128_si256(letters, 1));
}

// The last twelve bytes of a line at a and of another at b (sixteen
// readable at each) as the last fourteen letters of each line and its line
// break, at qa and qb.
TC_AVX2 inline void EncodeTwoLineEnds(const std::uint8_t* a, const std::uint8_t* b,
                                      std::uint8_t* qa, std::uint8_t* qb,
                                      const EncodeConstants& k) {
  const __m256i letters = Letters(_mm256_shuffle_epi8(LoadLanes(a, b), k.shuffle), k);
  const __m256i ends = _mm256_alignr_epi8(_mm256_set1_epi16(0x0A0D), letters, 2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(qa), _mm256_castsi256_si128(ends));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(qb), _mm256_extracti128_si256(ends, 1));
}

// Pairs of lines of w letters (w >= 32, w % 32 <= 16), p at least 4 bytes
// into the input: each line in steps of 32 letters, and the letters left at
// the ends of the two lines (r <= 16 of each) by one step of 16 per line that
// ends with the line's last letter; when r < 16, shifted by two to end with
// the line break instead. Inlined with w known where it is 76.
struct LinePairs {
  const std::uint8_t* p;
  std::uint8_t* q;
};
TC_AVX2 __attribute__((always_inline)) inline LinePairs EncodeLinePairs(const std::uint8_t* p,
                                                                        std::uint8_t* q,
                                                                        std::size_t pairs,
                                                                        std::size_t w,
                                                                        const EncodeConstants& k) {
  const auto line_in = static_cast<std::size_t>(w / 4 * 3);
  const auto line_out = static_cast<std::size_t>(w) + 2;
  const std::size_t full = w / 32 * 32;
  const std::size_t r = w - full;
  for (; pairs != 0; --pairs) {
    const std::uint8_t* const p2 = p + line_in;
    std::uint8_t* const q2 = q + line_out;
    for (std::size_t j = 0; j < full; j += 32) {
      Encode24Shifted(p + j / 4 * 3, q + j, k);
      Encode24Shifted(p2 + j / 4 * 3, q2 + j, k);
    }
    if (r > 0 && r < 16) {  // the step before wrote the two letters the shift drops
      EncodeTwoLineEnds(p + (w - 16) / 4 * 3, p2 + (w - 16) / 4 * 3, q + w - 14, q2 + w - 14, k);
    } else {
      if (r > 0)
        EncodeTwo12(p + (w - 16) / 4 * 3, p2 + (w - 16) / 4 * 3, q + w - 16, q2 + w - 16, k);
      x86::PutLineBreak(q + w);
      x86::PutLineBreak(q2 + w);
    }
    p += 2 * line_in;
    q += 2 * line_out;
  }
  return {p, q};
}

// The decoder's constants for whole lines, made once per call and kept
// opaque to the compiler.
struct DecodeConstants {
  __m256i nibble;
  __m256i low_rows;
  __m256i high_rows;
  __m256i offsets;
  __m256i pairs;
  __m256i groups;
  __m256i pack;
  __m256i lanes;
};

TC_AVX2 inline DecodeConstants MakeDecodeConstants() {
  DecodeConstants k{_mm256_set1_epi8(0x0F),        Table32(x86::kLowNibbleRows),
                    Table32(x86::kHighNibbleRows), Table32(x86::kRowOffsets),
                    _mm256_set1_epi32(0x01400140), _mm256_set1_epi32(0x00011000),
                    Table32(x86::kPackShuffle),    _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)};
  Opaque(k.nibble);
  Opaque(k.low_rows);
  Opaque(k.high_rows);
  Opaque(k.offsets);
  Opaque(k.pairs);
  Opaque(k.groups);
  Opaque(k.pack);
  Opaque(k.lanes);
  return k;
}

// The values of thirty-two bytes that should all be letters. Where their
// rows meet goes into `rows`, the least of each byte's so far (0 once any
// was no letter), there and then: left to itself, the 32-bit build keeps
// each step's two lookups for later, in memory.
TC_AVX2 inline __m256i LetterValues32(__m256i v, __m256i& rows, const DecodeConstants& k) {
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), k.nibble);
  const __m256i meet =
      _mm256_and_si256(_mm256_shuffle_epi8(k.low_rows, v), _mm256_shuffle_epi8(k.high_rows, hi));
  rows = _mm256_min_epu8(rows, meet);
  Opaque(rows);
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(k.offsets, _mm256_xor_si256(hi, meet)));
}

// Whether every byte that `rows` took in was a letter.
TC_AVX2 inline bool AllLetters(__m256i rows) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(rows, _mm256_setzero_si256())) == 0;
}

// Thirty-two bytes at p that should all be letters as 24 bytes at q (32
// writable); `rows` takes in theirs.
TC_AVX2 inline void DecodeLetters32(const std::uint8_t* p, std::uint8_t* q, __m256i& rows,
                                    const DecodeConstants& k) {
  const __m256i values = LetterValues32(Load32(p), rows, k);
  const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(values, k.pairs), k.groups);
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, k.pack), k.lanes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), bytes);
}

// Lines of `letters` letters each followed by the line break (as FirstLine
// gives them), decoded a line at a time in steps of 32 letters, the last step
// ending with the line's last letter. Stops before the first line that is not
// all letters followed by the break, or that has too little room around it.
// Inlined with the line known where it is 76 letters and CR LF.
TC_AVX2 __attribute__((always_inline)) inline x86::Lines DecodeLines(
    const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* q, std::uint8_t* out_end,
    std::size_t letters, std::uint16_t brk, std::size_t brk_len, const DecodeConstants& k) {
  const std::size_t line_in = letters + brk_len;
  const std::size_t line_out = letters / 4 * 3;
  const std::size_t full = letters / 32 * 32;
  // (The line break is read as two bytes: one more readable after it; the
  // last step writes 8 bytes past the line's.)
  const auto in_left = static_cast<std::size_t>(end - p);
  const std::size_t in_lines = in_left < 1 ? 0 : (in_left - 1) / line_in;
  const auto out_left = static_cast<std::size_t>(out_end - q);
  const std::size_t out_lines = out_left < 8 ? 0 : (out_left - 8) / line_out;
  for (std::size_t n = std::min(in_lines, out_lines); n != 0; --n) {
    __m256i rows = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < full; j += 32) {
      DecodeLetters32(p + j, q + j / 4 * 3, rows, k);
    }
    if (full != letters) {
      DecodeLetters32(p + letters - 32, q + (letters - 32) / 4 * 3, rows, k);
    }
    if (!AllLetters(rows) || x86::BreakAt(p + letters, brk_len) != brk) break;
    p += line_in;
    q += line_out;
  }
  return {p, q};
}

// Sixteen letters at a and sixteen at b (letters all, it should be) as
// twelve bytes in each lane; `rows` takes in theirs.
TC_AVX2 inline __m256i DecodeTwo16(const std::uint8_t* a, const std::uint8_t* b, __m256i& rows,
                                   const DecodeConstants& k) {
  const __m256i values = LetterValues32(LoadLanes(a, b), rows, k);
  const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(values, k.pairs), k.groups);
  return _mm256_shuffle_epi8(groups, k.pack);
}

// DecodeLines for lines whose last 16 letters or fewer (r of them, 0 < r
// <= 16) are left by the steps of 32: two lines at a time, the ends of both
// in one step of sixteen letters each. Stops before a pair it cannot take
// whole; DecodeLines goes on from there.
TC_AVX2 __attribute__((always_inline)) inline x86::Lines DecodeLinePairs(
    const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* q, std::uint8_t* out_end,
    std::size_t letters, std::uint16_t brk, std::size_t brk_len, const DecodeConstants& k) {
  const std::size_t line_in = letters + brk_len;
  const std::size_t line_out = letters / 4 * 3;
  const std::size_t full = letters / 32 * 32;
  const auto in_left = static_cast<std::size_t>(end - p);
  const std::size_t in_pairs = in_left < 1 ? 0 : (in_left - 1) / (2 * line_in);
  const auto out_left = static_cast<std::size_t>(out_end - q);
  const std::size_t out_pairs = out_left < 8 ? 0 : (out_left - 8) / (2 * line_out);
  for (std::size_t n = std::min(in_pairs, out_pairs); n != 0; --n) {
    const std::uint8_t* const p2 = p + line_in;
    std::uint8_t* const q2 = q + line_out;
    // Each line's stores in order: its steps of 32 write 8 bytes past
    // their own, its end 4, into what the next store writes.
    __m256i rows = _mm256_set1_epi8(-1);
    const std::size_t tail = letters - 16;
    const __m256i ends = DecodeTwo16(p + tail, p2 + tail, rows, k);
    for (std::size_t j = 0; j < full; j += 32) {
      DecodeLetters32(p + j, q + j / 4 * 3, rows, k);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + tail / 4 * 3), _mm256_castsi256_si128(ends));
    for (std::size_t j = 0; j < full; j += 32) {
      DecodeLetters32(p2 + j, q2 + j / 4 * 3, rows, k);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q2 + tail / 4 * 3),
                     _mm256_extracti128_si256(ends, 1));
    if (!AllLetters(rows) || x86::BreakAt(p + letters, brk_len) != brk ||
        x86::BreakAt(p2 + letters, brk_len) != brk) {
      break;
    }
    p += 2 * line_in;
    q += 2 * line_out;
  }
  return {p, q};
}

// Decodes from the start of the data as many lines as DecodeLines takes.
TC_AVX2 inline x86::Lines DecodeLeadingLines(const std::uint8_t* p, const std::uint8_t* end,
                                             std::uint8_t* q, std::uint8_t* out_end) {
  const x86::FirstLine line = x86::FindFirstLine(p, end);
  if (line.letters == 0) return {p, q};
  const DecodeConstants k = MakeDecodeConstants();
  if (line.letters == 76 && line.brk_len == 2) {
    const x86::Lines pairs = DecodeLinePairs(p, end, q, out_end, 76, 0x0A0D, 2, k);
    return DecodeLines(pairs.p, end, pairs.q, out_end, 76, 0x0A0D, 2, k);
  }
  if (const std::size_t r = line.letters % 32; r != 0 && r <= 16) {
    const x86::Lines pairs =
        DecodeLinePairs(p, end, q, out_end, line.letters, line.brk, line.brk_len, k);
    p = pairs.p;
    q = pairs.q;
  }
  return DecodeLines(p, end, q, out_end, line.letters, line.brk, line.brk_len, k);
}

}  // namespace

TC_AVX2 std::size_t Base64EncodeAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::int32_t line_wrap) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* q = out.data();
  std::uint8_t* const out_end = q + out.size();
  // Short data is the rule's: no vector set-up for a few letters.
  if (in.size() < 64) return Base64Encode(in, out, line_wrap);
  const EncodeConstants k = MakeEncodeConstants();
  // The first step reads from the input's start; every later one from 4
  // bytes before its own bytes.
  Encode24(p, q, k);
  // (In size_t: 64-bit counts would take two registers each in the 32-bit
  // build.)
  const auto w = static_cast<std::size_t>(Base64LineLetters(line_wrap));
  if (w > 0 && w < 32) {
    // The first step wrote past a short line: the rule starts again.
    return Base64Encode(in, out, line_wrap);
  }
  if (w > 0) {
    const auto line_in = static_cast<std::size_t>(w / 4 * 3);
    const auto line_out = static_cast<std::size_t>(w) + 2;
    // Whole lines with 16 bytes more to read and to write; the first 24
    // bytes are done already.
    auto lines_with_room = [&] {
      const auto in_left = static_cast<std::size_t>(end - p);
      const auto out_left = static_cast<std::size_t>(out_end - q);
      return std::min(in_left < 16 ? 0 : (in_left - 16) / line_in,
                      out_left < 16 ? 0 : (out_left - 16) / line_out);
    };
    const std::size_t full = w / 32 * 32;
    const std::size_t r = w - full;
    std::size_t lines = lines_with_room();
    if (lines > 0) {
      // The rest of the first line.
      for (std::size_t j = 32; j < full; j += 32) Encode24Shifted(p + j / 4 * 3, q + j, k);
      if (r > 0) Encode24(p + (w - 32) / 4 * 3, q + w - 32, k);  // may start before p + 4
      x86::PutLineBreak(q + w);
      p += line_in;
      q += line_out;
      --lines;
      if (r <= 16) {
        const LinePairs done = w == 76 ? EncodeLinePairs(p, q, lines / 2, 76, k)
                                       : EncodeLinePairs(p, q, lines / 2, w, k);
        p = done.p;
        q = done.q;
        lines %= 2;
      }
      for (; lines != 0; --lines) {
        for (std::size_t j = 0; j < full; j += 32) Encode24Shifted(p + j / 4 * 3, q + j, k);
        if (r > 0) Encode24Shifted(p + (w - 32) / 4 * 3, q + w - 32, k);
        x86::PutLineBreak(q + w);
        p += line_in;
        q += line_out;
      }
    }
    // A line break still to come: the rule writes the rest.
    if (static_cast<std::size_t>(4 * ((end - p + 2) / 3)) >= w) {
      return static_cast<std::size_t>(q - out.data()) +
             Base64Encode({p, end}, {q, out_end}, line_wrap);
    }
  }
  if (p == in.data()) {
    p += 24;
    q += 32;
  }
  // No line break ahead. Blocks of four steps, then single steps.
  {
    const auto in_left = static_cast<std::size_t>(end - p);
    const std::size_t in_blocks = in_left >= 4 ? (in_left - 4) / 96 : 0;
    const auto out_blocks = static_cast<std::size_t>(out_end - q) / 128;
    for (std::size_t b = std::min(in_blocks, out_blocks); b != 0; --b, p += 96, q += 128) {
      Encode24Shifted(p, q, k);
      Encode24Shifted(p + 24, q + 32, k);
      Encode24Shifted(p + 48, q + 64, k);
      Encode24Shifted(p + 72, q + 96, k);
    }
  }
  for (; end - p >= 28 && out_end - q >= 32; p += 24, q += 32) Encode24Shifted(p, q, k);
  while (end - p >= 16 && out_end - q >= 16) {
    x86::Encode12(p, q);
    p += 12;
    q += 16;
  }
  return static_cast<std::size_t>(q - out.data()) + Base64Encode({p, end}, {q, out_end}, line_wrap);
}

TC_AVX2 std::int64_t Base64DecodedSizeAvx2(std::span<const std::uint8_t> in) {
  if (in.size() < 64) return Base64DecodedSize(in);
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  const __m256i low_rows = Table32(x86::kLowNibbleRows);
  const __m256i high_rows = Table32(x86::kHighNibbleRowsAndPad);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i pad = _mm256_set1_epi8(static_cast<char>(x86::kPadRow));
  // The bytes that are no letter are counted, four steps at a time, and "="
  // looked for once in the four: where it is, single steps go on from the
  // first of them, and the rule from the step that holds it. Up to 63 rounds
  // of four into one count, so no byte of it overflows.
  const std::uint8_t* const start = p;
  std::size_t non_letters = 0;
  __m256i counts = _mm256_setzero_si256();
  while (end - p >= 128) {
    const std::size_t rounds = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 128, 63);
    const std::uint8_t* const stop = p + 128 * rounds;
    for (; p != stop; p += 128) {
      const __m256i r0 = Rows32(Load32(p), low_rows, high_rows, nibble);
      const __m256i r1 = Rows32(Load32(p + 32), low_rows, high_rows, nibble);
      const __m256i r2 = Rows32(Load32(p + 64), low_rows, high_rows, nibble);
      const __m256i r3 = Rows32(Load32(p + 96), low_rows, high_rows, nibble);
      if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r2, r3)),
                              pad)) {
        break;
      }
      counts = _mm256_sub_epi8(counts, _mm256_add_epi8(_mm256_add_epi8(NoRow32(r0), NoRow32(r1)),
                                                       _mm256_add_epi8(NoRow32(r2), NoRow32(r3))));
    }
    non_letters += SumBytes32(counts);
    counts = _mm256_setzero_si256();
    if (p != stop) break;
  }
  for (; end - p >= 32; p += 32) {  // at most seven steps
    const __m256i r = Rows32(Load32(p), low_rows, high_rows, nibble);
    if (!_mm256_testz_si256(r, pad)) break;
    counts = _mm256_sub_epi8(counts, NoRow32(r));
  }
  non_letters += SumBytes32(counts);
  const auto letters = static_cast<std::int64_t>(static_cast<std::size_t>(p - start) - non_letters);
  return 3 * (letters + Base64LetterCount({p, end})) / 4;
}

namespace {

// Base64DecodeAvx2 for 64 bytes or more, out of line: the short calls then
// set up no frame for the stage and the spills.
TC_AVX2 __attribute__((noinline)) std::size_t DecodeLong(std::span<const std::uint8_t> in,
                                                         std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* q = out.data();
  std::uint8_t* const out_end = q + out.size();
  // Lines all of letters, each with its line break, as long as they last.
  const x86::Lines lines = DecodeLeadingLines(p, end, q, out_end);
  p = lines.p;
  q = lines.q;
  // The values of letters read and not yet decoded. A stage's worth of input
  // is compacted before it is packed: the packing loads then find the
  // compacting stores done.
  constexpr std::size_t kStage = 512;
  alignas(32) std::uint8_t stage[kStage + 32];
  std::size_t n = 0;
  const __m256i low_rows = Table32(x86::kLowNibbleRows);
  const __m256i high_rows = Table32(x86::kHighNibbleRowsAndPad);
  const __m256i offsets = Table32(x86::kRowOffsets);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // Where bytes that are no letter come at random, about every other vector
  // holds one: then every vector is compacted, without a branch to guess.
  // (As a mask tested with the vector's own, so that the branch on the
  // vector, which cannot be guessed, is not taken first.)
  unsigned always_compact = 0;
  bool more = true;
  while (more) {
    // As many steps as the input holds and the stage has room for, each
    // adding at most 32 values. (One bound to test: the 32-bit build has
    // few registers to spare.)
    const std::size_t room_steps = (kStage - n) / 32;
    const auto input_steps = static_cast<std::size_t>(end - p) / 32;
    const std::uint8_t* const start = p;
    const std::uint8_t* const stop = p + 32 * std::min(room_steps, input_steps);
    std::size_t with_strays = 0;
    bool pad = false;
    for (; p != stop; p += 32) {
      const __m256i v = Load32(p);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
      const __m256i meet =
          _mm256_and_si256(_mm256_shuffle_epi8(low_rows, v), _mm256_shuffle_epi8(high_rows, hi));
      if (_mm256_movemask_epi8(meet) != 0) {  // kPadRow, the top bit: "="
        pad = true;                           // the rule decodes from this step's first byte
        break;
      }
      const __m256i no_letters = _mm256_cmpeq_epi8(meet, _mm256_setzero_si256());
      const auto non_letters = static_cast<unsigned>(_mm256_movemask_epi8(no_letters));
      const __m256i values =
          _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, _mm256_xor_si256(hi, meet)));
      if ((non_letters | always_compact) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(stage + n), values);
        n += 32;
      } else {
        n = x86::Compact16(_mm256_castsi256_si128(values), non_letters & 0xFFFF, stage, n);
        n = x86::Compact16(_mm256_extracti128_si256(values, 1), non_letters >> 16, stage, n);
      }
      with_strays += non_letters != 0 ? 1 : 0;
    }
    always_compact = 2 * with_strays > static_cast<std::size_t>(p - start) / 32 ? 1 : 0;
    more = !pad && input_steps > room_steps;  // stopped only because the stage is full
    std::size_t r = 0;
    for (; n - r >= 32 && out_end - q >= 32; r += 32, q += 24) Pack32(Load32(stage + r), q);
    more = more && n - r < 32;  // else the output is nearly full
    n -= r;
    std::memmove(stage, stage + r, n);
  }
  return static_cast<std::size_t>(q - out.data()) +
         Base64DecodeFrom({stage, n}, {p, end}, {q, out_end});
}

}  // namespace

TC_AVX2 std::size_t Base64DecodeAvx2(std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out) {
  if (in.size() < 64) return Base64Decode(in, out);
  return DecodeLong(in, out);
}

}  // namespace codec

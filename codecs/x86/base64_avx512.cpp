// Base64 with AVX-512 (F, BW, VBMI and VBMI2), 64 bytes a step; the encoder
// is further down.
//
// Decoder: the size pass looks up a count for each byte (1 for a letter, more for
// "="), adds four steps' counts bytewise and looks for "=" once in the sum.
// In the fill pass one two-table byte lookup gives the value of each letter,
// and has the top bit set for every other byte below 0x80; the byte's own
// top bit marks the rest. The steps look for "=" once a stage, not once a
// step. The values of the letters of each step are compressed into a stage,
// which is packed 64 values to 48 bytes at a time; the last bytes of the
// data and of the output are read and written with masks, so no byte is
// touched past either end.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/base64.h"
#include "codecs/x86/avx512_masks.h"

#define TC_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

namespace codec {
namespace {

// The lookup: the value of each letter below 0x80 (below 0x40), kPadValue
// for "=" and 0x80 for every other byte.
constexpr std::uint8_t kPadValue = 0xC0;
constexpr auto kValues = [] {
  std::array<std::uint8_t, 128> values{};
  for (std::size_t b = 0; b < 128; ++b) {
    const std::uint8_t v = Base64DecodeTable[b];
    values[b] = b == '=' ? kPadValue : v == 0xFF ? 0x80 : v;
  }
  return values;
}();

// Output byte j comes from byte 2 - j % 3 of the packed group j / 3.
constexpr auto kPackIndex = [] {
  std::array<std::uint8_t, 64> index{};
  for (std::size_t j = 0; j < 48; ++j)
    index[j] = static_cast<std::uint8_t>(4 * (j / 3) + 2 - j % 3);
  return index;
}();

TC_AVX512 inline __m512i Load64(const void* p) { return _mm512_loadu_si512(p); }

// The bytes of `v` picked by `mask`, in order, then zeros. (The compress
// that zeros the rest still waits for the old value of its destination
// register, which chains one step's compress to the last; clearing the
// register first ends the wait.)
TC_AVX512 inline __m512i Compress(__mmask64 mask, __m512i v) {
  __m512i kept;
  __asm__("vpxord %[kept], %[kept], %[kept]\n\tvpcompressb %[v], %[kept]%{%[mask]%}%{z%}"
          : [kept] "=&v"(kept)
          : [v] "v"(v), [mask] "Yk"(mask));
  return kept;
}

// A mask from a 64-bit integer. (The 32-bit build would store the
// integer's halves and load them as one, which waits until the stores are
// done; kmovd moves each half straight to a mask register.)
TC_AVX512 inline __mmask64 ToMask(std::uint64_t m) {
#if defined(__i386__)
  __mmask64 mask;
  __mmask64 upper;
  __asm__(
      "kmovd %[low], %[mask]\n\tkmovd %[high], %[upper]\n\tkunpckdq %[mask], %[upper], %[mask]"
      : [mask] "=&k"(mask), [upper] "=&k"(upper)
      : [low] "r"(static_cast<std::uint32_t>(m)), [high] "r"(static_cast<std::uint32_t>(m >> 32)));
  return mask;
#else
  return m;
#endif
}

// The first n bytes of 64 (all of them for n >= 64).
TC_AVX512 inline __mmask64 FirstBytes(std::size_t n) {
  return x86::FirstLanes(static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 64)));
}

// Whether a mask has any byte set, tested in the mask register.
TC_AVX512 inline bool Any(__mmask64 a, __mmask64 b = 0) { return _kortestz_mask64_u8(a, b) == 0; }

struct Tables {
  __m512i low;   // bytes 0x00..0x3F
  __m512i high;  // bytes 0x40..0x7F
  __m512i pad;
  __m512i top;  // 0x80
};

TC_AVX512 inline Tables MakeTables() {
  return {Load64(kValues.data()), Load64(kValues.data() + 64), _mm512_set1_epi8('='),
          _mm512_set1_epi8(-0x80)};
}

// One step of 64 bytes: their values, which are letters and which "=".
struct Step {
  __m512i values;
  __mmask64 letters;
  __mmask64 pads;
};

TC_AVX512 inline Step Classify(__m512i v, const Tables& k) {
  const __m512i values = _mm512_permutex2var_epi8(k.low, v, k.high);
  const __mmask64 non_letters = _mm512_movepi8_mask(_mm512_or_si512(values, v));
  return {values, _knot_mask64(non_letters), _mm512_cmpeq_epi8_mask(v, k.pad)};
}

// The letters before the first of `pads` (not 0).
TC_AVX512 inline __mmask64 BeforeFirstPad(__mmask64 letters, std::uint64_t pads) {
  return _kand_mask64(letters, ToMask((pads & (0 - pads)) - 1));
}

// The letters of a step that count, among the bytes `here`: those before the
// first "=", if there is one (`ended`).
struct Taken {
  __mmask64 letters;
  bool ended;
};

TC_AVX512 inline Taken Take(const Step& s, __mmask64 here) {
  const __mmask64 pads = _kand_mask64(s.pads, here);
  if (!Any(pads)) return {_kand_mask64(s.letters, here), false};
  return {BeforeFirstPad(s.letters, pads), true};
}

// Appends the values of the letters of a step among the bytes `here` to
// `stage` at n (64 writable there); true at the first "=", where the data
// ends.
TC_AVX512 inline bool TakeInto(std::uint8_t* stage, std::size_t& n, const Step& s, __mmask64 here) {
  const Taken t = Take(s, here);
  _mm512_storeu_si512(stage + n, Compress(t.letters, s.values));
  n += x86::MaskCount(t.letters);
  return t.ended;
}

// Bytes up to the next multiple of 64 in memory (0 to 63): the steps after
// them load whole cache lines.
inline std::size_t ToLine(const std::uint8_t* p) {
  return static_cast<std::size_t>(0 - reinterpret_cast<std::uintptr_t>(p)) % 64;
}

// Sixty-four values as 48 bytes, then 16 that mean nothing.
TC_AVX512 inline __m512i Pack64(__m512i values) {
  const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
  const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  return _mm512_permutex2var_epi8(groups, Load64(kPackIndex.data()), groups);
}

// Writes the first n bytes of `bytes` at q (n <= 48): a whole pack with one
// store of 64 where that many are writable, anything else with a mask.
TC_AVX512 inline void Put(std::uint8_t* q, __m512i bytes, std::size_t n, std::size_t room) {
  if (n == 48 && room >= 64) {
    _mm512_storeu_si512(q, bytes);
  } else {
    _mm512_mask_storeu_epi8(q, FirstBytes(n), bytes);
  }
}

// The size pass's count of each byte below 0x80: 1 for a letter, kPadCount
// for "=", 0 for the rest. Four steps' counts added up stay below 0x100, and
// their letters below kPadCount.
constexpr std::uint8_t kPadCount = 0x20;
// The bits (0xE0) that an "=" sets in a sum of four.
constexpr char kPadSeen = -0x20;
constexpr auto kCounts = [] {
  std::array<std::uint8_t, 128> counts{};
  for (std::size_t b = 0; b < 128; ++b) {
    counts[b] = b == '=' ? kPadCount : Base64DecodeTable[b] != 0xFF ? 1 : 0;
  }
  return counts;
}();

struct CountTables {
  __m512i low;   // bytes 0x00..0x3F
  __m512i high;  // bytes 0x40..0x7F
  __m512i top;   // 0x80, to which every byte from 0x80 up is lowered
};

TC_AVX512 inline CountTables MakeCountTables() {
  return {Load64(kCounts.data()), Load64(kCounts.data() + 64), _mm512_set1_epi8(-0x80)};
}

// The sum of eight 64-bit lanes.
TC_AVX512 inline std::size_t SumLanes(__m512i sums) {
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  std::uint64_t sum = 0;
  for (const std::uint64_t lane : lanes) sum += lane;
  return static_cast<std::size_t>(sum);
}

// The counts of 64 bytes at p. A byte from 0x80 up is lowered to 0x80,
// whose lookup (by its low seven bits) is that of 0x00, no letter.
TC_AVX512 inline __m512i Counts(const std::uint8_t* p, const CountTables& c) {
  return _mm512_permutex2var_epi8(c.low, _mm512_min_epu8(Load64(p), c.top), c.high);
}

}  // namespace

TC_AVX512 std::int64_t Base64DecodedSizeAvx512(std::span<const std::uint8_t> in) {
  if (in.size() < 64) return Base64DecodedSize(in);
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::size_t letters = 0;
  // The bytes before the first cache line, with a mask.
  if (const std::size_t head = ToLine(p); head != 0) {
    const __mmask64 here = FirstBytes(head);
    const Taken t = Take(Classify(_mm512_maskz_loadu_epi8(here, p), MakeTables()), here);
    letters += x86::MaskCount(t.letters);
    if (t.ended) return 3 * static_cast<std::int64_t>(letters) / 4;
    p += head;
  }
  // Rounds of four steps: each byte's count from the lookup, the four
  // steps' counts added bytewise (a letter adds 1, so its sum stays below
  // kPadCount, which an "=" adds), and "=" looked for once in the sum. The
  // round that holds one is left to the single steps below.
  {
    const CountTables c = MakeCountTables();
    __m512i sums = _mm512_setzero_si512();
    for (; end - p >= 256; p += 256) {
      const __m512i round =
          _mm512_add_epi8(_mm512_add_epi8(Counts(p, c), Counts(p + 64, c)),
                          _mm512_add_epi8(Counts(p + 128, c), Counts(p + 192, c)));
      if (Any(_mm512_test_epi8_mask(round, _mm512_set1_epi8(kPadSeen)))) break;
      sums = _mm512_add_epi64(sums, _mm512_sad_epu8(round, _mm512_setzero_si512()));
    }
    letters += SumLanes(sums);
  }
  // Single steps from there, the last one with a mask.
  const Tables k = MakeTables();
  for (; p != end; p += std::min<std::size_t>(64, static_cast<std::size_t>(end - p))) {
    const __mmask64 here = FirstBytes(static_cast<std::size_t>(end - p));
    const Taken t = Take(Classify(_mm512_maskz_loadu_epi8(here, p), k), here);
    letters += x86::MaskCount(t.letters);
    if (t.ended) break;
  }
  return 3 * static_cast<std::int64_t>(letters) / 4;
}

namespace {

TC_AVX512 __attribute__((noinline)) std::size_t DecodeLong(std::span<const std::uint8_t> in,
                                                           std::span<std::uint8_t> out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* q = out.data();
  std::uint8_t* const out_end = q + out.size();
  const Tables k = MakeTables();
  // The values of letters read and not yet packed. A stage's worth of input
  // is compressed before it is packed: the packing loads then find the
  // compressing stores done.
  constexpr std::size_t kStage = 4096;
  alignas(64) std::uint8_t stage[kStage + 64];
  std::size_t n = 0;
  // The bytes before the first cache line, with a mask.
  bool ended = false;  // at the first "=" or the end of the data
  if (const std::size_t head = ToLine(p); head != 0) {
    const __mmask64 here = FirstBytes(head);
    ended = TakeInto(stage, n, Classify(_mm512_maskz_loadu_epi8(here, p), k), here);
    p += head;
  }
  while (true) {
    // Steps of 64 while the stage has room for them, with no test for "="
    // on the way: each step's values are ORed together, and where "=" is
    // among them (kPadValue), the steps below take the same bytes again and
    // stop at it. A byte from 0x80 up is lowered to 0x80, which looks up as
    // 0x00 does: no letter.
    if (!ended) {
      const std::uint8_t* const from = p;
      const std::size_t n_from = n;
      __m512i seen = _mm512_setzero_si512();
      for (; n <= kStage - 64 && end - p >= 64; p += 64) {
        const __m512i values =
            _mm512_permutex2var_epi8(k.low, _mm512_min_epu8(Load64(p), k.top), k.high);
        const __mmask64 letters = _mm512_testn_epi8_mask(values, k.top);
        seen = _mm512_or_si512(seen, values);
        _mm512_storeu_si512(stage + n, Compress(letters, values));
        n += x86::MaskCount(letters);
      }
      if (Any(_mm512_test_epi8_mask(seen, _mm512_set1_epi8(kPadValue & 0x7F)))) {
        p = from;
        n = n_from;
      }
    }
    // Steps of 64 up to the first "=", while the stage has room for them,
    // then the last one with a mask.
    if (!ended) {
      for (; n <= kStage - 64 && end - p >= 64; p += 64) {
        const Step s = Classify(Load64(p), k);
        if (Any(s.pads)) {
          ended = TakeInto(stage, n, s, ~std::uint64_t{0});
          break;
        }
        _mm512_storeu_si512(stage + n, Compress(s.letters, s.values));
        n += x86::MaskCount(s.letters);
      }
    }
    if (!ended && n <= kStage - 64) {
      const __mmask64 here = FirstBytes(static_cast<std::size_t>(end - p));
      TakeInto(stage, n, Classify(_mm512_maskz_loadu_epi8(here, p), k), here);
      p = end;
      ended = true;
    }
    // Whole packs of 64 values, as long as the output has room for them.
    std::size_t r = 0;
    {
      // (With 16 more writable than each writes: one store of 64 a pack.)
      const auto room = static_cast<std::size_t>(out_end - q);
      const std::size_t fit = room < 16 ? 0 : (room - 16) / 48;
      const std::size_t packs = std::min(n / 64, fit);
      for (std::size_t i = 0; i < packs; ++i, r += 64, q += 48) {
        _mm512_storeu_si512(q, Pack64(Load64(stage + r)));
      }
    }
    for (; n - r >= 64; r += 64) {
      const auto room = static_cast<std::size_t>(out_end - q);
      const std::size_t bytes = std::min<std::size_t>(48, room);
      Put(q, Pack64(Load64(stage + r)), bytes, room);
      q += bytes;
      if (bytes < 48) return static_cast<std::size_t>(q - out.data());
    }
    if (ended) {
      // The last values: 3 bytes for each 4, and 0, 1 or 2 for the rest.
      const std::size_t left = n - r;
      const __m512i values = _mm512_maskz_loadu_epi8(FirstBytes(left), stage + r);
      const auto room = static_cast<std::size_t>(out_end - q);
      const std::size_t bytes = std::min(3 * left / 4, room);
      Put(q, Pack64(values), bytes, room);
      return static_cast<std::size_t>(q + bytes - out.data());
    }
    n -= r;
    std::memmove(stage, stage + r, n);
  }
}

}  // namespace

TC_AVX512 std::size_t Base64DecodeAvx512(std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out) {
  if (in.size() < 64) return Base64Decode(in, out);
  return DecodeLong(in, out);
}

}  // namespace codec

// ---------------------------------------------------------------------------
// The encoder: 48 bytes to 64 letters a step. One byte permute puts the bytes
// of each group of three, b0 b1 b2, in a 32-bit word as b1 b0 b2 b1; one
// multishift takes each of the four 6-bit fields to a byte of its own (the
// two bits above each are left over), and one permute over the 64 letters
// turns each into its letter. A line of letters and its CR LF are written in
// steps of 64 letters and one last step for the rest of the line, CR LF
// included; the input is read and the output written with masks where a step
// takes less than a whole vector, so no byte past either end is touched.

namespace codec {
namespace {

#define TC_AVX512_ENCODE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Output byte 4g + i comes from input byte 3g + 1, 3g, 3g + 2, 3g + 1 for i
// = 0, 1, 2, 3.
constexpr auto kSpreadIndex = [] {
  std::array<std::uint8_t, 64> index{};
  constexpr std::array<std::uint8_t, 4> kFrom = {1, 0, 2, 1};
  for (std::size_t j = 0; j < 64; ++j) {
    index[j] = static_cast<std::uint8_t>(3 * (j / 4) + kFrom[j % 4]);
  }
  return index;
}();

// Where each field starts in its 64-bit word of two words b1 b0 b2 b1 (from
// the low byte up): the first field is bits 10 to 15 of its word, the second
// 4 to 9, the third 22 to 27 and the fourth 16 to 21.
constexpr std::uint64_t kFieldShifts = [] {
  constexpr std::array<std::uint64_t, 4> kStart = {10, 4, 22, 16};
  std::uint64_t shifts = 0;
  for (std::size_t i = 0; i < 8; ++i) shifts |= (kStart[i % 4] + 32 * (i / 4)) << (8 * i);
  return shifts;
}();

// The first n bytes of 64 (n <= 64), found by a compare: the 32-bit build
// would build a 64-bit mask in two registers and move it to a mask register
// through memory, where the load waits for both stores.
TC_AVX512_ENCODE inline __mmask64 Leading(std::size_t n) {
  return _mm512_cmplt_epu8_mask(_mm512_loadu_si512(x86::kLaneNumbers.data()),
                                _mm512_set1_epi8(static_cast<char>(n)));
}

// A mask kept in a mask register from where it is made: the compiler would
// otherwise build a constant one again inside the loops.
TC_AVX512_ENCODE inline void Opaque(__mmask64& m) { __asm__("" : "+k"(m)); }

struct EncodeTables {
  __m512i spread;
  __m512i shifts;
  __m512i alphabet;
  __mmask64 step;  // the 48 bytes of a whole step
};

TC_AVX512_ENCODE inline EncodeTables MakeEncodeTables() {
  EncodeTables k{_mm512_loadu_si512(kSpreadIndex.data()),
                 _mm512_set1_epi64(static_cast<long long>(kFieldShifts)),
                 _mm512_loadu_si512(kBase64Alphabet), Leading(48)};
  Opaque(k.step);
  return k;
}

// The letters of the groups among the first 48 bytes of `bytes`. (The forms
// with a mask of every byte: GCC takes the unmasked ones' undefined first
// operand for a value used uninitialised.)
TC_AVX512_ENCODE inline __m512i Letters64(__m512i bytes, const EncodeTables& k) {
  constexpr __mmask64 kAll = ~__mmask64{0};
  const __m512i words = _mm512_maskz_permutexvar_epi8(kAll, k.spread, bytes);
  const __m512i fields = _mm512_maskz_multishift_epi64_epi8(kAll, k.shifts, words);
  return _mm512_maskz_permutexvar_epi8(kAll, fields, k.alphabet);
}

// A whole step: 48 bytes at p as 64 letters at q.
TC_AVX512_ENCODE inline void EncodeStep(const std::uint8_t* p, std::uint8_t* q,
                                        const EncodeTables& k) {
  _mm512_storeu_si512(q, Letters64(_mm512_maskz_loadu_epi8(k.step, p), k));
}

// CR LF in every pair of bytes.
TC_AVX512_ENCODE inline __m512i LineBreaks() { return _mm512_set1_epi16(0x0A0D); }

// The bytes of a run that the whole steps leave, m of them (1 to 48, the
// last group maybe short), as their letters with "=" for what the last group
// lacks, then CR LF if `line_ends`. Returns the end of what it wrote.
TC_AVX512_ENCODE inline std::uint8_t* EncodeLast(const std::uint8_t* p, std::size_t m,
                                                 std::uint8_t* q, bool line_ends,
                                                 const EncodeTables& k) {
  const std::size_t letters = 4 * ((m + 2) / 3);
  const std::size_t pads = (3 - m % 3) % 3;
  __m512i v = Letters64(_mm512_maskz_loadu_epi8(Leading(m), p), k);
  const __mmask64 written = Leading(letters);
  v = _mm512_mask_mov_epi8(v, _kandn_mask64(Leading(letters - pads), written),
                           _mm512_set1_epi8('='));
  if (!line_ends) {
    _mm512_mask_storeu_epi8(q, written, v);
    return q + letters;
  }
  if (letters < 64) {
    // (letters is a multiple of 4: CR falls on an even byte.)
    const __mmask64 line = Leading(letters + 2);
    v = _mm512_mask_mov_epi8(v, _kandn_mask64(written, line), LineBreaks());
    _mm512_mask_storeu_epi8(q, line, v);
  } else {
    _mm512_storeu_si512(q, v);
    q[64] = '\r';
    q[65] = '\n';
  }
  return q + letters + 2;
}

// The m bytes at p (at least 1) as their letters, then CR LF if
// `line_ends`: whole steps of 48 bytes, then the last step. Returns the end
// of what it wrote.
TC_AVX512_ENCODE inline std::uint8_t* EncodeRun(const std::uint8_t* p, std::size_t m,
                                                std::uint8_t* q, bool line_ends,
                                                const EncodeTables& k) {
  for (; m > 48; m -= 48, p += 48, q += 64) EncodeStep(p, q, k);
  return EncodeLast(p, m, q, line_ends, k);
}

// How a whole line of w letters (w > 0) is written: its whole steps, then a
// last step of 4 to 64 letters, with its CR LF where it has room for them.
struct LineSteps {
  std::size_t in;     // 3w / 4 bytes
  std::size_t out;    // w + 2
  std::size_t steps;  // whole steps before the last
  __mmask64 load;     // the last step's bytes
  __mmask64 store;    // its letters, and CR LF when `apart` is false
  __mmask64 breaks;   // where CR LF go among them
  bool apart;         // the last step has 64 letters: CR LF after it
};

TC_AVX512_ENCODE inline LineSteps MakeLineSteps(std::size_t w) {
  const std::size_t in = w / 4 * 3;
  const std::size_t steps = (in - 1) / 48;
  const std::size_t last = w - 64 * steps;
  const bool apart = last == 64;
  LineSteps line{in,
                 w + 2,
                 steps,
                 Leading(in - 48 * steps),
                 apart ? Leading(64) : Leading(last + 2),
                 apart ? __mmask64{0} : _kandn_mask64(Leading(last), Leading(last + 2)),
                 apart};
  Opaque(line.load);
  Opaque(line.store);
  Opaque(line.breaks);
  return line;
}

// Whole lines, their CR LF included. Inlined where the line is known.
struct EncodedLines {
  const std::uint8_t* p;
  std::uint8_t* q;
};
TC_AVX512_ENCODE __attribute__((always_inline)) inline EncodedLines EncodeLines(
    const std::uint8_t* p, std::uint8_t* q, std::size_t lines, const LineSteps& line,
    const EncodeTables& k) {
  for (; lines != 0; --lines, p += line.in, q += line.out) {
    for (std::size_t s = 0; s < line.steps; ++s) EncodeStep(p + 48 * s, q + 64 * s, k);
    const std::uint8_t* const last_p = p + 48 * line.steps;
    std::uint8_t* const last_q = q + 64 * line.steps;
    const __m512i v = _mm512_mask_mov_epi8(Letters64(_mm512_maskz_loadu_epi8(line.load, last_p), k),
                                           line.breaks, LineBreaks());
    _mm512_mask_storeu_epi8(last_q, line.store, v);
    if (line.apart) {
      last_q[64] = '\r';
      last_q[65] = '\n';
    }
  }
  return {p, q};
}

}  // namespace

TC_AVX512_ENCODE std::size_t Base64EncodeAvx512(std::span<const std::uint8_t> in,
                                                std::span<std::uint8_t> out,
                                                std::int32_t line_wrap) {
  if (in.empty()) return 0;
  const std::uint8_t* p = in.data();
  std::uint8_t* q = out.data();
  const EncodeTables k = MakeEncodeTables();
  // (In size_t: 64-bit counts would take two registers each in the 32-bit
  // build.)
  const auto w = static_cast<std::size_t>(Base64LineLetters(line_wrap));
  if (w == 0) return static_cast<std::size_t>(EncodeRun(p, in.size(), q, false, k) - out.data());
  const LineSteps line = MakeLineSteps(w);
  const std::size_t lines = in.size() / line.in;
  // Lines of fewer than 64 letters, and of 68 to 124 (76 among them), with
  // their steps known to the compiler.
  auto with_steps = [&](std::size_t steps) {
    return LineSteps{line.in, line.out, steps, line.load, line.store, line.breaks, false};
  };
  const EncodedLines done = line.apart        ? EncodeLines(p, q, lines, line, k)
                            : line.steps == 0 ? EncodeLines(p, q, lines, with_steps(0), k)
                            : line.steps == 1 ? EncodeLines(p, q, lines, with_steps(1), k)
                                              : EncodeLines(p, q, lines, line, k);
  p = done.p;
  q = done.q;
  // The last line, shorter than the others, or full only with its last group
  // padded.
  if (const auto m = static_cast<std::size_t>(in.data() + in.size() - p); m != 0) {
    q = EncodeRun(p, m, q, 4 * ((m + 2) / 3) == w, k);
  }
  return static_cast<std::size_t>(q - out.data());
}

}  // namespace codec

// The one place where a path is chosen for each direction: the fast paths
// compiled into this binary, and the best of them that this CPU runs.
//
// The choice is made at the first call of a direction and kept in a relaxed
// atomic pointer. Two threads that make it at once store the same value. No
// setting, file or environment variable has a say.
#include <atomic>

#include "codecs/base64.h"
#include "codecs/paths.h"
#include "codecs/quoted_printable.h"
#include "codecs/url_component.h"

namespace codec {
namespace {

// Order matters in these tables: Best returns the last entry whose needs the CPU meets and falls
// back on the first without testing it, so the scalar rule must stay at index 0 and a more
// demanding path must follow a less demanding one. All bits of a mask must hold: a CPU with the
// AVX-512 features but no popcnt fails the avx512 entry here and is then tried against avx2.
constexpr CodecPath kBase64DecodePaths[] = {
    {"scalar", kCpuBaseline, Base64DecodedSize, Base64Decode},
    {"ssse3", kCpuSsse3, Base64DecodedSizeSsse3, Base64DecodeSsse3},
    {"avx2", kCpuAvx2, Base64DecodedSizeAvx2, Base64DecodeAvx2},
    {"avx512", kCpuAvx512Vbmi2 | kCpuPopcnt, Base64DecodedSizeAvx512, Base64DecodeAvx512},
};
constexpr CodecPath kQuotedPrintableEncodePaths[] = {
    {"scalar", kCpuBaseline, QuotedPrintableEncodedSize, QuotedPrintableEncode},
#if defined(__i386__) || defined(__x86_64__)
    {"ssse3", kCpuSsse3 | kCpuPopcnt, QuotedPrintableEncodedSizeSsse3, QuotedPrintableEncodeSsse3},
    {"avx2", kCpuAvx2 | kCpuPopcnt | kCpuBmi1, QuotedPrintableEncodedSizeAvx2,
     QuotedPrintableEncodeAvx2},
    // (The 32-bit build runs the AVX2 path in its place.)
    {"avx512", kCpuAvx512Vbmi2 | kCpuPopcnt | kCpuBmi1, QuotedPrintableEncodedSizeAvx512,
     QuotedPrintableEncodeAvx512},
#endif
};
// With no ssse3 entry here, a CPU that has AVX2 and popcnt but lacks BMI2 drops straight to the
// scalar rule, unless the avx512 entry fits it.
constexpr CodecPath kQuotedPrintableDecodePaths[] = {
    {"scalar", kCpuBaseline, QuotedPrintableDecodedSize, QuotedPrintableDecode},
#if defined(__i386__) || defined(__x86_64__)
    // The 64-bit size pass multiplies with mulx (BMI2).
    {"avx2", kCpuAvx2 | kCpuPopcnt | kCpuBmi2, QuotedPrintableDecodedSizeAvx2,
     QuotedPrintableDecodeAvx2},
    {"avx512", kCpuAvx512Vbmi2 | kCpuPopcnt, QuotedPrintableDecodedSizeAvx512,
     QuotedPrintableDecodeAvx512},
#endif
};
// The avx2 entry names SSSE3 as well because CpuHas tests each bit by itself and infers no feature
// from another.
constexpr CodecPath kURLComponentEncodePaths[] = {
    {"scalar", kCpuBaseline, URLComponentEncodedSize, URLComponentEncode},
#if defined(__i386__) || defined(__x86_64__)
    {"ssse3", kCpuSsse3 | kCpuPopcnt, URLComponentEncodedSizeSsse3, URLComponentEncodeSsse3},
    {"avx2", kCpuSsse3 | kCpuAvx2 | kCpuPopcnt, URLComponentEncodedSizeAvx2,
     URLComponentEncodeAvx2},
#endif
};
constexpr CodecPath kURLComponentDecodePaths[] = {
    {"scalar", kCpuBaseline, URLComponentDecodedSize, URLComponentDecode},
#if defined(__i386__) || defined(__x86_64__)
    {"ssse3", kCpuSsse3 | kCpuPopcnt, URLComponentDecodedSizeSsse3, URLComponentDecodeSsse3},
    {"avx2", kCpuSsse3 | kCpuAvx2 | kCpuPopcnt, URLComponentDecodedSizeAvx2,
     URLComponentDecodeAvx2},
#endif
};
constexpr Base64EncodePath kBase64EncodePaths[] = {
    {"scalar", kCpuBaseline, Base64Encode},
    {"ssse3", kCpuSsse3, Base64EncodeSsse3},
    {"avx2", kCpuAvx2, Base64EncodeAvx2},
    {"avx512", kCpuAvx512Vbmi2, Base64EncodeAvx512},
};

// The result refers to an element of the table behind the span, not to the span, so its address
// stays valid when the span is gone. The table must hold at least one entry.
template <class Path>
const Path& Best(std::span<const Path> paths) {
  // The comparison sees i before the decrement: with 4 entries the body runs for 3, 2 and 1, and
  // with a single entry it does not run.
  for (std::size_t i = paths.size(); i-- > 1;) {
    if (CpuHas(paths[i].needs)) return paths[i];
  }
  return paths[0];
}

// One slot per direction, nil until its first call.
constinit std::atomic<const CodecPath*> best_paths[std::size(kDirections)] = {};
// Relaxed order is enough for both kinds of slot, since the pointers lead to constant tables and
// publish no other data.
constinit std::atomic<const Base64EncodePath*> best_base64_encode = nullptr;

}  // namespace

// A new CpuFeature bit needs its own clause below; without one, a mask holding it would pass on
// x86 as if the bit were not there.
bool CpuHas(unsigned needs) {
#if defined(__i386__) || defined(__x86_64__)
  if (needs == kCpuBaseline) return true;
  __builtin_cpu_init();
  // A clause holds at once when its bit is not asked for, so kCpuSsse3 | kCpuPopcnt queries just
  // those two features. The AVX-512 bit stands for four features, and lacking one of them fails
  // it.
  const bool has =
      ((needs & kCpuSsse3) == 0 || __builtin_cpu_supports("ssse3") != 0) &&
      ((needs & kCpuSse41) == 0 || __builtin_cpu_supports("sse4.1") != 0) &&
      ((needs & kCpuPopcnt) == 0 || __builtin_cpu_supports("popcnt") != 0) &&
      ((needs & kCpuAvx2) == 0 || __builtin_cpu_supports("avx2") != 0) &&
      ((needs & kCpuBmi1) == 0 || __builtin_cpu_supports("bmi") != 0) &&
      ((needs & kCpuBmi2) == 0 || __builtin_cpu_supports("bmi2") != 0) &&
      ((needs & kCpuAvx512Vbmi2) == 0 ||
       (__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
        __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0));
  return has;
#else
  return needs == kCpuBaseline;
#endif
}

const char* DirectionName(Direction d) {
  switch (d) {
    case Direction::kBase64Decode:
      return "Base64Decode";
    case Direction::kQuotedPrintableEncode:
      return "QuotedPrintableEncode";
    case Direction::kQuotedPrintableDecode:
      return "QuotedPrintableDecode";
    case Direction::kURLComponentEncode:
      return "URLComponentEncode";
    case Direction::kURLComponentDecode:
      return "URLComponentDecode";
  }
  return "?";
}

// The span views a static table, so callers may keep it; its length depends on the direction and
// the target.
std::span<const CodecPath> Paths(Direction d) {
  switch (d) {
    case Direction::kBase64Decode:
      return kBase64DecodePaths;
    case Direction::kQuotedPrintableEncode:
      return kQuotedPrintableEncodePaths;
    case Direction::kQuotedPrintableDecode:
      return kQuotedPrintableDecodePaths;
    case Direction::kURLComponentEncode:
      return kURLComponentEncodePaths;
    case Direction::kURLComponentDecode:
      return kURLComponentDecodePaths;
  }
  return kBase64DecodePaths;
}

std::span<const Base64EncodePath> Base64EncodePaths() { return kBase64EncodePaths; }

// The enumerator's value is the slot index, and the slot array is sized from kDirections, so a new
// Direction must be added to that list too or its index would fall outside the array.
const CodecPath& BestPath(Direction d) {
  std::atomic<const CodecPath*>& slot = best_paths[static_cast<std::size_t>(d)];
  const CodecPath* best = slot.load(std::memory_order_relaxed);
  if (best == nullptr) {
    best = &Best(Paths(d));
    slot.store(best, std::memory_order_relaxed);
  }
  return *best;
}

const Base64EncodePath& BestBase64EncodePath() {
  const Base64EncodePath* best = best_base64_encode.load(std::memory_order_relaxed);
  if (best == nullptr) {
    best = &Best(Base64EncodePaths());
    best_base64_encode.store(best, std::memory_order_relaxed);
  }
  return *best;
}

}  // namespace codec

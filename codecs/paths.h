// The ways of running each codec direction: its scalar rule, and the fast
// paths beside it, one file per instruction set. Every path of a direction
// gives the same bytes as the rule for every input; the rule is the
// reference and the fallback for any CPU.
//
// The module only ever runs the best path the CPU has (chosen once, in
// cpu.cpp). Tests and fuzzers walk every path compiled in, compare each with
// the rule, and skip the ones this CPU cannot run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codec {

// Instruction-set features a fast path needs, as a mask.
enum CpuFeature : unsigned {
  kCpuBaseline = 0,  // the build's own baseline: SSE2 on x86
  kCpuSsse3 = 1u << 0,
  kCpuSse41 = 1u << 1,
  kCpuPopcnt = 1u << 2,
  kCpuAvx2 = 1u << 3,
  kCpuBmi2 = 1u << 4,
  kCpuAvx512Vbmi2 = 1u << 5,  // AVX-512 F, BW, VBMI and VBMI2
  kCpuBmi1 = 1u << 6,         // tzcnt, blsr
};

// Whether this CPU has every feature in `needs`. Asked once per path.
bool CpuHas(unsigned needs);

using SizePass = std::int64_t(std::span<const std::uint8_t> in);
using FillPass = std::size_t(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
using Base64FillPass = std::size_t(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                   std::int32_t line_wrap);

// One path of a direction whose size pass reads the input.
struct CodecPath {
  const char* name;  // "scalar", "ssse3", "avx2", ...
  unsigned needs;    // CpuFeature mask
  SizePass* size;
  FillPass* fill;
};

// The Base64 encoder's size comes from the length alone (Base64EncodedSize);
// a path is its fill pass.
struct Base64EncodePath {
  const char* name;
  unsigned needs;
  Base64FillPass* fill;
};

enum class Direction : std::uint8_t {
  kBase64Decode,
  kQuotedPrintableEncode,
  kQuotedPrintableDecode,
  kURLComponentEncode,
  kURLComponentDecode,
};
inline constexpr Direction kDirections[] = {
    Direction::kBase64Decode,          Direction::kQuotedPrintableEncode,
    Direction::kQuotedPrintableDecode, Direction::kURLComponentEncode,
    Direction::kURLComponentDecode,
};
const char* DirectionName(Direction d);

// Every path compiled into this binary, the rule first, then from the least
// to the most demanding. Some may need features this CPU lacks.
std::span<const CodecPath> Paths(Direction d);
std::span<const Base64EncodePath> Base64EncodePaths();

// The most demanding path this CPU runs, chosen at the first call and kept.
const CodecPath& BestPath(Direction d);
const Base64EncodePath& BestBase64EncodePath();

}  // namespace codec

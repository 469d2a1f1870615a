/*
 * Runs every codec path the CPU supports on one input and aborts at the first broken promise.
 * RunEveryPath and RunEveryBase64EncodePath give CompareWithRule a list of paths and a lambda; the
 * lambda sends each path through RunFill, which takes the size first and then fills a guarded
 * buffer, and CompareWithRule holds each result against that of the first path. The form checks
 * scan encoded bytes once, front to back, and use the original input just for the report. A failed
 * Check ends in Fail, which does not return, so the code after it may rely on the condition.
 */
#include "fuzz/checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "codecs/base64.h"
#include "codecs/url_component.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TC_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer this way, Clang through __has_feature above. If both tests hold,
// the two definitions are identical, which the preprocessor accepts.
#define TC_FUZZ_ASAN 1
#endif
#if defined(TC_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {
namespace {

constexpr std::size_t kGuardSize = 16;
constexpr std::uint8_t kGuardByte = 0xA5;
// No output of these inputs comes near this; a size pass that says more
// counted wrong.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 30;

// Under AddressSanitizer the guard zone is poisoned, so a write into it stops
// at the faulty instruction; elsewhere it is checked after the fill.
void Poison(std::uint8_t* p, std::size_t n) {
#if defined(TC_FUZZ_ASAN)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
void Unpoison(std::uint8_t* p, std::size_t n) {
#if defined(TC_FUZZ_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

// Runs `fill` over a buffer of exactly `size` bytes twice, first holding 0x00
// and then 0xFF, and checks that it writes exactly `size` bytes, leaves the
// guard zone after them alone and gives the same bytes both times.
template <class Fill>
Bytes RunFill(std::int64_t size, const Fill& fill, const std::string& what, ByteSpan input) {
  // Has to come before the cast: a size of -1 would become a huge std::size_t and a huge
  // allocation.
  Check(size >= 0 && size <= kMaxSize, what, "the size pass gives " + std::to_string(size), input);
  const auto n = static_cast<std::size_t>(size);
  Bytes first;
  // A byte the fill never writes keeps its prior value, so it differs between the two rounds. One
  // round alone would miss it where the right byte happens to be 0x00.
  for (const std::uint8_t prior : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[n + kGuardSize]);
    std::memset(buffer.get(), prior, n);
    std::memset(buffer.get() + n, kGuardByte, kGuardSize);
    // Follows the memsets, because the second one writes the very bytes that are poisoned here.
    Poison(buffer.get() + n, kGuardSize);
    const std::size_t written = fill(std::span<std::uint8_t>(buffer.get(), n));
    // Lifted before all_of reads the guard and before the buffer goes back to the allocator at the
    // end of the round.
    Unpoison(buffer.get() + n, kGuardSize);
    Check(written == n, what,
          "the fill pass wrote " + std::to_string(written) + " bytes, the size pass said " +
              std::to_string(n),
          input);
    Check(std::all_of(buffer.get() + n, buffer.get() + n + kGuardSize,
                      [](std::uint8_t b) { return b == kGuardByte; }),
          what, "written past the end of the result", input);
    Bytes out(buffer.get(), buffer.get() + n);
    if (prior == 0x00) {
      first = std::move(out);
    } else {
      Check(out == first, what, "the result depends on what the buffer held before", input);
    }
  }
  return first;
}

template <class Path, class RunOne>
Bytes CompareWithRule(std::span<const Path> paths, const std::string& direction, ByteSpan in,
                      const RunOne& run_one) {
  Bytes rule;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!codec::CpuHas(paths[i].needs)) continue;
    const std::string what = direction + "/" + paths[i].name;
    Bytes out = run_one(paths[i], what);
    // Index 0 is the reference, so the list has to begin with the scalar path and the CPU has to
    // run it; otherwise `rule` stays empty and the other paths are compared with nothing.
    if (i == 0) {
      rule = std::move(out);
      continue;
    }
    // Given both ends, mismatch copes with unequal lengths: 5 bytes that match the start of an
    // 8-byte rule report a first difference at 5.
    const auto at = std::mismatch(out.begin(), out.end(), rule.begin(), rule.end());
    Check(out == rule, what,
          "differs from the scalar rule: " + std::to_string(out.size()) + " bytes against " +
              std::to_string(rule.size()) + ", first difference at " +
              std::to_string(at.first - out.begin()),
          in);
  }
  return rule;
}

bool IsUpperHex(std::uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F'); }

}  // namespace

// The views need not end in NUL, hence the explicit lengths. At most 512 input bytes are printed,
// 32 to a row, but the count in the heading is the full one.
void Fail(std::string_view what, std::string_view detail, ByteSpan input) {
  std::fprintf(stderr,
               "fuzz check failed: %.*s: %.*s\ninput (%zu bytes):", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data(), input.size());
  for (std::size_t i = 0; i < input.size() && i < 512; ++i) {
    std::fprintf(stderr, "%s%02X", i % 32 == 0 ? "\n  " : " ", input[i]);
  }
  std::fprintf(stderr, "%s\n", input.size() > 512 ? " ..." : "");
  std::abort();
}

Bytes RunEveryPath(codec::Direction d, ByteSpan in) {
  return CompareWithRule(codec::Paths(d), codec::DirectionName(d), in,
                         [&](const codec::CodecPath& path, const std::string& what) {
                           return RunFill(
                               path.size(in),
                               [&](std::span<std::uint8_t> out) { return path.fill(in, out); },
                               what, in);
                         });
}

// RunEveryPath asks each path for its own size; here one size formula serves all paths, and
// RunFill holds each fill to it.
Bytes RunEveryBase64EncodePath(ByteSpan in, std::int32_t line_wrap) {
  return CompareWithRule(
      codec::Base64EncodePaths(), "Base64Encode(lineWrap " + std::to_string(line_wrap) + ")", in,
      [&](const codec::Base64EncodePath& path, const std::string& what) {
        return RunFill(
            codec::Base64EncodedSize(in.size(), line_wrap),
            [&](std::span<std::uint8_t> out) { return path.fill(in, out, line_wrap); }, what, in);
      });
}

// Bytes 0 to 15 index the special values; the rest give b - 32, so 16 gives -16 and 108 gives 76.
std::int32_t LineWrapFrom(std::uint8_t b) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kSpecial[] = {0, -1, -4, -5,   1,        2,        3,    4,
                                       5, 76, 77, kMin, kMin + 1, kMin + 3, kMax, kMax - 3};
  if (b < std::size(kSpecial)) return kSpecial[b];
  return static_cast<std::int32_t>(b) - 32;  // -16 to 223
}

void CheckBase64Form(ByteSpan out, std::int32_t line_wrap, ByteSpan input) {
  constexpr std::string_view kWhat = "Base64Encode form";
  // Rounds down to a multiple of 4, negatives too: 77 gives 76, 3 gives 0, -5 gives -8. Zero or
  // less means no wrapping, and then a CR LF is refused wherever it stands.
  const std::int64_t w = std::int64_t{line_wrap} - (line_wrap & 3);
  std::int64_t line = 0;
  std::string letters;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t b = out[i];
    if (b == '\r') {
      Check(i + 1 < out.size() && out[i + 1] == '\n', kWhat, "CR without LF", input);
      Check(w > 0 && line == w, kWhat, "CR LF after a line that is not W letters long", input);
      line = 0;
      ++i;
      continue;
    }
    Check(b == '=' || std::string_view(codec::kBase64Alphabet).find(static_cast<char>(b)) !=
                          std::string_view::npos,
          kWhat, "a byte that is neither a letter, \"=\" nor CR LF", input);
    letters += static_cast<char>(b);
    ++line;
    Check(w <= 0 || line <= w, kWhat, "a line longer than W letters", input);
  }
  // A full line must have been closed: with W = 76, 57 input bytes give 76 letters and a CR LF,
  // which puts `line` back to 0.
  Check(w <= 0 || line < w, kWhat, "a full last line without CR LF", input);
  Check(letters.size() % 4 == 0, kWhat, "letters not in groups of four", input);
  // Padding may fill the last two places at most: "QQ==" has pad 2 and 2 + 2 >= 4, while "Q==="
  // has pad 1 and fails.
  const std::size_t pad = letters.find('=');
  Check(pad == std::string::npos ||
            (pad + 2 >= letters.size() && letters.find_first_not_of('=', pad) == std::string::npos),
        kWhat, "\"=\" other than at the end of the last group", input);
}

void CheckQuotedPrintableForm(ByteSpan out, ByteSpan input) {
  constexpr std::string_view kWhat = "QuotedPrintableEncode form";
  const auto blank = [](std::uint8_t b) { return b == ' ' || b == '\t'; };
  // Characters since the last CR LF, which is not counted itself. An escape counts as three, since
  // its digits are not skipped but come round as ordinary bytes.
  int line = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t b = out[i];
    if (b == '\r') {
      Check(i + 1 < out.size() && out[i + 1] == '\n', kWhat, "CR without LF", input);
      // RFC 2045 6.7 rule 3: no white space at the end of a line.
      Check(i == 0 || !blank(out[i - 1]), kWhat, "TAB or SPACE before a line break", input);
      line = 0;
      ++i;
      continue;
    }
    Check(b != '\n', kWhat, "LF without CR", input);
    Check(blank(b) || (b >= 0x21 && b <= 0x7E), kWhat, "a byte outside TAB, SPACE and 0x21-0x7E",
          input);
    Check(b != '.', kWhat, "an unescaped \".\"", input);
    if (b == '=') {
      // Looks for the CR alone; the next round checks its LF.
      const bool soft = i + 1 < out.size() && out[i + 1] == '\r';
      const bool escape = i + 2 < out.size() && IsUpperHex(out[i + 1]) && IsUpperHex(out[i + 2]);
      Check(soft || escape, kWhat, "\"=\" neither an escape nor a soft line break", input);
      // A soft break fills i to i + 2, so a byte at i + 3 must exist to continue the line.
      Check(!soft || i + 3 < out.size(), kWhat, "ends in a soft line break", input);
    }
    // RFC 2045 6.7 rule 5: no line longer than 76 characters.
    Check(++line <= 76, kWhat, "a line longer than 76 characters", input);
  }
  Check(out.empty() || !blank(out.back()), kWhat, "TAB or SPACE at the end", input);
}

void CheckURLComponentForm(ByteSpan out, ByteSpan input) {
  constexpr std::string_view kWhat = "URLComponentEncode form";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (codec::IsUrlSafe(out[i])) continue;
    Check(out[i] == '%', kWhat, "a byte outside the safe set that is no escape", input);
    Check(i + 2 < out.size() && IsUpperHex(out[i + 1]) && IsUpperHex(out[i + 2]), kWhat,
          "\"%\" without two upper-case hexadecimal digits", input);
    i += 2;
  }
}

}  // namespace fuzz

// The encoder frame and the decoder frame: the fixed sequence of host calls
// that every method runs around its codec's size pass and fill pass.
//
//   hold the input; fetch its bytes and length; size pass; build the result of
//   exactly that size; fetch the addresses; fill pass; give back the hold;
//   then tag the result as ASCII (encoders) or hand it to FinishWithEncoding
//   (decoders).
//
// The methods differ only in when they fetch the input's bytes and whether
// they write the result's terminator byte; a FramePolicy says which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "frame/boundary.h"
#include "frame/host.h"

namespace frame {

enum class Terminator {
  kNone,              // nothing is written after the result's bytes
  kAfterFill,         // a NUL at index size, right after the fill pass
  kFromResultLength,  // refetch the result and its LenB; NUL there unless 0
};

struct FramePolicy {
  // The size pass reads the input: its bytes are fetched before LenB. When
  // false the size comes from the length alone and the input's bytes are
  // fetched once, after the result's.
  bool size_reads_input;
  // After the result is built, the input's bytes are fetched again before the
  // result's (otherwise the result's come first).
  bool input_before_result;
  Terminator terminator;
};

// Base64 encoder: size from the length; the input's only fetch follows the
// result's; NUL after the fill.
inline constexpr FramePolicy kLengthSizedFrame{false, false, Terminator::kAfterFill};
// Base64 decoder: input, LenB; input again, result; then the terminator byte
// at the result's own length.
inline constexpr FramePolicy kRefetchFirstFrame{true, true, Terminator::kFromResultLength};
// Quoted-printable and URL codecs: input, LenB; result, input again.
inline constexpr FramePolicy kPlainFrame{true, false, Terminator::kNone};

using InputBytes = std::span<const std::uint8_t>;
using OutputBytes = std::span<std::uint8_t>;

namespace detail {

// Holds the input for the duration of a call; gives back only a hold it took.
class InputHold {
 public:
  explicit InputHold(HostString s) : s_(s), held_(host::LockString(s)) {}
  ~InputHold() { Release(); }
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;
  void Release() {
    if (held_) host::UnlockString(s_);
    held_ = false;
  }

 private:
  HostString s_;
  bool held_;
};

inline InputBytes View(const std::uint8_t* p, std::int32_t n) {
  return p ? InputBytes(p, static_cast<std::size_t>(n)) : InputBytes();
}

// Steps 2 to 7 of both frames. Returns the filled result with our hold on it,
// or nil (every hold taken given back).
//   size: (InputBytes) -> int64, or (size_t length) -> int64 for a
//         length-sized frame; the exact output length.
//   fill: (InputBytes, OutputBytes) -> size_t written.
template <FramePolicy P, class SizeFn, class FillFn>
HostString RunPasses(HostString data, SizeFn&& size, FillFn&& fill) {
  InputHold hold(data);

  const std::uint8_t* in = nullptr;
  if constexpr (P.size_reads_input) {
    in = host::GetCString(data);
    if (!in) return nullptr;
  }
  const std::int32_t n = host::StringByteLength(data);

  std::int64_t m;
  if constexpr (P.size_reads_input) {
    m = size(View(in, n));
  } else {
    m = size(static_cast<std::size_t>(n));
  }
  // Host strings hold at most INT32_MAX bytes: such an input is refused
  // before anything is made.
  if (m < 0 || m > std::numeric_limits<std::int32_t>::max()) return nullptr;

  HostString result = host::BuildString(static_cast<std::int32_t>(m));
  if (!result) return nullptr;

  std::uint8_t* out = nullptr;
  if constexpr (P.input_before_result) {
    in = host::GetCString(data);
    if (in) out = host::GetCString(result);
  } else {
    out = host::GetCString(result);
    if (out) in = host::GetCString(data);
  }
  if (!in || !out) {
    host::UnlockString(result);
    return nullptr;
  }

  const OutputBytes out_bytes(out, static_cast<std::size_t>(m));
  fill(View(in, n), out_bytes);

  if constexpr (P.terminator == Terminator::kAfterFill) {
    out[m] = 0;
  } else if constexpr (P.terminator == Terminator::kFromResultLength) {
    std::uint8_t* bytes = host::GetCString(result);
    const std::int32_t length = host::StringByteLength(result);
    if (!bytes) {
      host::UnlockString(result);
      return nullptr;
    }
    if (length != 0) bytes[length] = 0;
  }
  return result;
}

}  // namespace detail

// Runs an encoder: the result is tagged with the ASCII encoding code.
template <FramePolicy P, class SizeFn, class FillFn>
HostString EncoderFrame(HostString data, SizeFn&& size, FillFn&& fill) {
  if (!data) return nullptr;
  HostString result = detail::RunPasses<P>(data, size, fill);
  if (result) host::SetStringEncoding(result, kAsciiEncodingCode);
  return result;
}

// Runs a decoder: the result is handed on to FinishWithEncoding with the
// caller's encoding, nil included.
template <FramePolicy P, class SizeFn, class FillFn>
HostString DecoderFrame(HostString data, HostEncoding encoding, SizeFn&& size, FillFn&& fill) {
  if (!data) return nullptr;
  HostString result = detail::RunPasses<P>(data, size, fill);
  return host::FinishWithEncoding(result, encoding);
}

}  // namespace frame

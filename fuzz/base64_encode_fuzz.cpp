// EncodeBase64's passes, at a lineWrap taken from the first input byte: every
// path against the scalar rule and the rule as it reads, the line form, and
// decoding back to the input.
#include <algorithm>

#include "fuzz/checks.h"
#include "fuzz/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int32_t line_wrap = fuzz::LineWrapFrom(data[0]);
  const fuzz::ByteSpan in(data + 1, size - 1);
  const fuzz::ByteSpan whole(data, size);  // what a report shows
  const fuzz::Bytes out = fuzz::RunEveryBase64EncodePath(in, line_wrap);
  fuzz::Check(out == fuzz::rules::Base64Encode(in, line_wrap), "Base64Encode",
              "differs from the rule as it reads", whole);
  fuzz::CheckBase64Form(out, line_wrap, whole);
  const fuzz::Bytes back = fuzz::RunEveryPath(codec::Direction::kBase64Decode, out);
  fuzz::Check(std::ranges::equal(back, in), "Base64Encode",
              "its output does not decode back to the input", whole);
  return 0;
}

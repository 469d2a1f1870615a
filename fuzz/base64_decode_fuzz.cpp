// DecodeBase64's passes: every path against the scalar rule and the rule as
// it reads; its output, encoded, decodes back to itself.
#include "fuzz/checks.h"
#include "fuzz/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ByteSpan in(data, size);
  const fuzz::Bytes out = fuzz::RunEveryPath(codec::Direction::kBase64Decode, in);
  fuzz::Check(out == fuzz::rules::Base64Decode(in), "Base64Decode",
              "differs from the rule as it reads", in);
  const fuzz::Bytes again =
      fuzz::RunEveryPath(codec::Direction::kBase64Decode, fuzz::RunEveryBase64EncodePath(out, 76));
  fuzz::Check(again == out, "Base64Decode", "its output, encoded, does not decode back to itself",
              in);
  return 0;
}

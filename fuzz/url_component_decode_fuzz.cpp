// DecodeURLComponent's passes: every path against the scalar rule and the rule as it reads; its
// output encodes and decodes back to itself.
#include <algorithm>

#include "fuzz/checks.h"
#include "fuzz/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ByteSpan in(data, size);
  const fuzz::Bytes out = fuzz::RunEveryPath(codec::Direction::kURLComponentDecode, in);
  fuzz::Check(out == fuzz::rules::URLComponentDecode(in), "URLComponentDecode",
              "differs from the rule as it reads", in);
  const fuzz::Bytes again =
      fuzz::RunEveryPath(codec::Direction::kURLComponentDecode,
                         fuzz::RunEveryPath(codec::Direction::kURLComponentEncode, out));
  fuzz::Check(again == out, "URLComponentDecode",
              "its output, encoded, does not decode back to itself", in);
  return 0;
}

// EncodeQuotedPrintable's passes: every path against the scalar rule and the rule as it reads, the
// encoded form, and decoding back to the input.
#include <algorithm>

#include "fuzz/checks.h"
#include "fuzz/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ByteSpan in(data, size);
  const fuzz::Bytes out = fuzz::RunEveryPath(codec::Direction::kQuotedPrintableEncode, in);
  fuzz::Check(out == fuzz::rules::QuotedPrintableEncode(in), "QuotedPrintableEncode",
              "differs from the rule as it reads", in);
  fuzz::CheckQuotedPrintableForm(out, in);
  const fuzz::Bytes back = fuzz::RunEveryPath(codec::Direction::kQuotedPrintableDecode, out);
  fuzz::Check(std::ranges::equal(back, in), "QuotedPrintableEncode",
              "its output does not decode back to the input", in);
  return 0;
}

// Each method is its codec's two passes plugged into a frame: the passes of
// the best path this CPU runs, or, for data too short for any fast path to
// take, the rule's own, called directly.
#include "frame/methods.h"

#include "codecs/base64.h"
#include "codecs/paths.h"
#include "codecs/quoted_printable.h"
#include "codecs/url_component.h"
#include "frame/codec_frame.h"

using codec::Direction;
using frame::InputBytes;
using frame::OutputBytes;

namespace {

// No fast path takes data shorter than two of its vectors (32 bytes for
// SSSE3): below this a short call reaches the rule with no call in between.
constexpr std::size_t kShortData = 32;

template <codec::SizePass* RuleSize, codec::FillPass* RuleFill>
struct Passes {
  const codec::CodecPath& best;
  std::int64_t Size(InputBytes in) const {
    return in.size() < kShortData ? RuleSize(in) : best.size(in);
  }
  std::size_t Fill(InputBytes in, OutputBytes out) const {
    return in.size() < kShortData ? RuleFill(in, out) : best.fill(in, out);
  }
};

template <frame::FramePolicy P, codec::SizePass* RuleSize, codec::FillPass* RuleFill>
HostString Encode(HostString data, Direction d) {
  const Passes<RuleSize, RuleFill> passes{codec::BestPath(d)};
  return frame::EncoderFrame<P>(
      data, [&](InputBytes in) { return passes.Size(in); },
      [&](InputBytes in, OutputBytes out) { return passes.Fill(in, out); });
}

template <frame::FramePolicy P, codec::SizePass* RuleSize, codec::FillPass* RuleFill>
HostString Decode(HostString data, HostEncoding encoding, Direction d) {
  const Passes<RuleSize, RuleFill> passes{codec::BestPath(d)};
  return frame::DecoderFrame<P>(
      data, encoding, [&](InputBytes in) { return passes.Size(in); },
      [&](InputBytes in, OutputBytes out) { return passes.Fill(in, out); });
}

}  // namespace

TC_BOUNDARY(HostString) EncodeBase64(HostString data, std::int32_t lineWrap) {
  codec::Base64FillPass* const best = codec::BestBase64EncodePath().fill;
  return frame::EncoderFrame<frame::kLengthSizedFrame>(
      data, [=](std::size_t n) { return codec::Base64EncodedSize(n, lineWrap); },
      [=](InputBytes in, OutputBytes out) {
        return in.size() < kShortData ? codec::Base64Encode(in, out, lineWrap)
                                      : best(in, out, lineWrap);
      });
}

TC_BOUNDARY(HostString) DecodeBase64(HostString data, HostEncoding encoding) {
  return Decode<frame::kRefetchFirstFrame, codec::Base64DecodedSize, codec::Base64Decode>(
      data, encoding, Direction::kBase64Decode);
}

TC_BOUNDARY(HostString) EncodeQuotedPrintable(HostString data) {
  return Encode<frame::kPlainFrame, codec::QuotedPrintableEncodedSize,
                codec::QuotedPrintableEncode>(data, Direction::kQuotedPrintableEncode);
}

TC_BOUNDARY(HostString) DecodeQuotedPrintable(HostString data, HostEncoding encoding) {
  return Decode<frame::kPlainFrame, codec::QuotedPrintableDecodedSize,
                codec::QuotedPrintableDecode>(data, encoding, Direction::kQuotedPrintableDecode);
}

TC_BOUNDARY(HostString) EncodeURLComponent(HostString data) {
  return Encode<frame::kPlainFrame, codec::URLComponentEncodedSize, codec::URLComponentEncode>(
      data, Direction::kURLComponentEncode);
}

TC_BOUNDARY(HostString) DecodeURLComponent(HostString data, HostEncoding encoding) {
  return Decode<frame::kPlainFrame, codec::URLComponentDecodedSize, codec::URLComponentDecode>(
      data, encoding, Direction::kURLComponentDecode);
}

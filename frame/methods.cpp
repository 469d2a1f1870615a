// Each method is its codec's two passes plugged into a frame: the passes of
// the best path this CPU runs.
#include "frame/methods.h"

#include "codecs/base64.h"
#include "codecs/paths.h"
#include "frame/codec_frame.h"

using codec::Direction;
using frame::InputBytes;
using frame::OutputBytes;

namespace {

template <frame::FramePolicy P>
HostString Encode(HostString data, Direction d) {
  const codec::CodecPath& path = codec::BestPath(d);
  return frame::EncoderFrame<P>(data, path.size, path.fill);
}

template <frame::FramePolicy P>
HostString Decode(HostString data, HostEncoding encoding, Direction d) {
  const codec::CodecPath& path = codec::BestPath(d);
  return frame::DecoderFrame<P>(data, encoding, path.size, path.fill);
}

}  // namespace

TC_BOUNDARY(HostString) EncodeBase64(HostString data, std::int32_t lineWrap) {
  codec::Base64FillPass* const fill = codec::BestBase64EncodePath().fill;
  return frame::EncoderFrame<frame::kLengthSizedFrame>(
      data, [=](std::size_t n) { return codec::Base64EncodedSize(n, lineWrap); },
      [=](InputBytes in, OutputBytes out) { return fill(in, out, lineWrap); });
}

TC_BOUNDARY(HostString) DecodeBase64(HostString data, HostEncoding encoding) {
  return Decode<frame::kRefetchFirstFrame>(data, encoding, Direction::kBase64Decode);
}

TC_BOUNDARY(HostString) EncodeQuotedPrintable(HostString data) {
  return Encode<frame::kPlainFrame>(data, Direction::kQuotedPrintableEncode);
}

TC_BOUNDARY(HostString) DecodeQuotedPrintable(HostString data, HostEncoding encoding) {
  return Decode<frame::kPlainFrame>(data, encoding, Direction::kQuotedPrintableDecode);
}

TC_BOUNDARY(HostString) EncodeURLComponent(HostString data) {
  return Encode<frame::kPlainFrame>(data, Direction::kURLComponentEncode);
}

TC_BOUNDARY(HostString) DecodeURLComponent(HostString data, HostEncoding encoding) {
  return Decode<frame::kPlainFrame>(data, encoding, Direction::kURLComponentDecode);
}

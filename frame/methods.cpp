// Each method is its codec's two passes plugged into a frame.
#include "frame/methods.h"

#include "codecs/base64.h"
#include "codecs/quoted_printable.h"
#include "codecs/url_component.h"
#include "frame/codec_frame.h"

using frame::InputBytes;
using frame::OutputBytes;

TC_BOUNDARY(HostString) EncodeBase64(HostString data, std::int32_t lineWrap) {
  return frame::EncoderFrame<frame::kLengthSizedFrame>(
      data, [=](std::size_t n) { return codec::Base64EncodedSize(n, lineWrap); },
      [=](InputBytes in, OutputBytes out) { return codec::Base64Encode(in, out, lineWrap); });
}

TC_BOUNDARY(HostString) DecodeBase64(HostString data, HostEncoding encoding) {
  return frame::DecoderFrame<frame::kRefetchFirstFrame>(data, encoding, codec::Base64DecodedSize,
                                                        codec::Base64Decode);
}

TC_BOUNDARY(HostString) EncodeQuotedPrintable(HostString data) {
  return frame::EncoderFrame<frame::kPlainFrame>(data, codec::QuotedPrintableEncodedSize,
                                                 codec::QuotedPrintableEncode);
}

TC_BOUNDARY(HostString) DecodeQuotedPrintable(HostString data, HostEncoding encoding) {
  return frame::DecoderFrame<frame::kPlainFrame>(data, encoding, codec::QuotedPrintableDecodedSize,
                                                 codec::QuotedPrintableDecode);
}

TC_BOUNDARY(HostString) EncodeURLComponent(HostString data) {
  return frame::EncoderFrame<frame::kPlainFrame>(data, codec::URLComponentEncodedSize,
                                                 codec::URLComponentEncode);
}

TC_BOUNDARY(HostString) DecodeURLComponent(HostString data, HostEncoding encoding) {
  return frame::DecoderFrame<frame::kPlainFrame>(data, encoding, codec::URLComponentDecodedSize,
                                                 codec::URLComponentDecode);
}

// The six host methods' implementations, as the host calls them.
#pragma once

#include "frame/boundary.h"

TC_BOUNDARY(HostString) EncodeBase64(HostString data, std::int32_t lineWrap);
TC_BOUNDARY(HostString) DecodeBase64(HostString data, HostEncoding encoding);
TC_BOUNDARY(HostString) EncodeQuotedPrintable(HostString data);
TC_BOUNDARY(HostString) DecodeQuotedPrintable(HostString data, HostEncoding encoding);
TC_BOUNDARY(HostString) EncodeURLComponent(HostString data);
TC_BOUNDARY(HostString) DecodeURLComponent(HostString data, HostEncoding encoding);

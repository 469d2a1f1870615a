// The module's one export and the registration table it walks.
#include "frame/host.h"
#include "frame/methods.h"
#include "frame/service_cache.h"

namespace {

// One row: the implementation, the declaration text, the host's fixed words.
// A macro rather than a function keeps the table static data, with no code
// run when the module is loaded.
#define TC_METHOD(fn, declaration) \
  { reinterpret_cast<HostEntry>(&(fn)), 0, (declaration), kMethodRecordFlags, 0, 0 }

// Registered in this order. The declaration texts are the host language's and
// are passed exactly as written ("As" and "as" both occur).
const HostMethodRecord kMethods[] = {
    TC_METHOD(EncodeBase64, "EncodeBase64(data As String, lineWrap As Integer = 76) As String"),
    TC_METHOD(DecodeBase64,
              "DecodeBase64(data As String, encoding as TextEncoding = nil) As String"),
    TC_METHOD(EncodeQuotedPrintable, "EncodeQuotedPrintable(data As String) As String"),
    TC_METHOD(DecodeQuotedPrintable,
              "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String"),
    TC_METHOD(EncodeURLComponent, "EncodeURLComponent(data As String) As String"),
    TC_METHOD(DecodeURLComponent,
              "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String"),
};

}  // namespace

TC_EXPORTED(void) ORBAPluginMain(HostResolver resolver) {
  frame::SetResolver(resolver);
  host::DeclarePluginVersion(kPluginInterfaceVersion);
  for (const HostMethodRecord& record : kMethods) host::RegisterMethod(record);
}

// A plug-in with one faulty method, for plugin-host's host-error path:
// Overrun(data As String) As String makes a one-byte result and writes into
// its terminator byte too, which may only ever hold NUL.
#include "frame/boundary.h"

namespace {

HostResolver g_resolver = nullptr;

template <class Fn>
Fn Entry(const char* name) {
  return reinterpret_cast<Fn>(g_resolver(name));
}

HostString TC_CDECL Overrun(HostString) {
  auto build = Entry<host_fn::ORBABuildString>("ORBABuildString");
  auto get = Entry<host_fn::StringGetCString>("StringGetCString");
  HostString result = build(nullptr, 1);
  char* bytes = get(result);
  bytes[0] = 'x';
  bytes[1] = 'x';  // one past the result's last byte
  return result;
}

const HostMethodRecord kOverrun = {reinterpret_cast<HostEntry>(&Overrun),
                                   0,
                                   "Overrun(data As String) As String",
                                   kMethodRecordFlags,
                                   0,
                                   0};

}  // namespace

TC_EXPORTED(void) ORBAPluginMain(HostResolver resolver) {
  g_resolver = resolver;
  Entry<host_fn::PluginRegisterMethod>("PluginRegisterMethod")(&kOverrun);
}

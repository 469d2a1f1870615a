// A module that runs code of its own when it is loaded: a static constructor
// and a TLS callback. The DLL file check must reject it.
#include <windows.h>

#include "frame/boundary.h"

namespace {

volatile DWORD loaded_by = 0;

struct AtLoad {
  AtLoad() { loaded_by = GetCurrentProcessId(); }
} at_load;

void NTAPI OnThreadEvent(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) { loaded_by = reason; }

}  // namespace

// The runtime's TLS directory lists every pointer placed between .CRT$XLA and
// .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tc_tls_callback =
    OnThreadEvent;

TC_EXPORTED(void) ORBAPluginMain(HostResolver /*resolver*/) {}

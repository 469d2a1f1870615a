// A loadable module without ORBAPluginMain, for plugin-host's error path.
#include "frame/boundary.h"

TC_EXPORTED(int) NotThePluginEntry() { return 0; }

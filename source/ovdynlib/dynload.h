// Loading plug-in libraries, resolving their entry point and releasing them.
#pragma once

#include "ovhosk/platform/platform.h"

// Releases the library when handle is not null, and sets handle to null.
// Nothing is reported.
void ovdynlib_unload(platform::ModuleHandle& handle);

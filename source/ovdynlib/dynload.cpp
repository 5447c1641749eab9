#include "ovdynlib/dynload.h"

void ovdynlib_unload(platform::ModuleHandle& handle) {
    if (handle == nullptr) return;
    platform::freeLibrary(handle);
    handle = nullptr;
}

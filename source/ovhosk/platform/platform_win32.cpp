#include "ovhosk/platform/platform.h"

#include <windows.h>

namespace platform {

namespace {
testing::LoaderCounts counts{};
}  // namespace

void freeLibrary(ModuleHandle module) {
    ++counts.unloads;
    FreeLibrary(static_cast<HMODULE>(module));
}

testing::LoaderCounts testing::loaderCounts() { return counts; }

}  // namespace platform

#include "ovhosk/platform/platform.h"

#include <dlfcn.h>

namespace platform {

namespace {
testing::LoaderCounts counts{};
}  // namespace

void freeLibrary(ModuleHandle module) {
    ++counts.unloads;
    dlclose(module);
}

testing::LoaderCounts testing::loaderCounts() { return counts; }

}  // namespace platform

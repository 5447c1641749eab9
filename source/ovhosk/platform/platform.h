// The seam between the library and the operating system. Each function keeps
// the contract of the Windows call it is named after; platform_win32.cpp is
// that call and nothing else, platform_posix.cpp stands in for it on POSIX
// systems. The build compiles exactly one of the two.
#pragma once

namespace platform {

// A loaded library (HMODULE on Windows, a dlopen handle elsewhere).
using ModuleHandle = void*;

// FreeLibrary: releases one load of the library.
void freeLibrary(ModuleHandle module);

namespace testing {

// How often the seam has loaded and unloaded libraries in this process, so
// that tests can see that nothing stays loaded. Never exported.
struct LoaderCounts {
    unsigned loads;
    unsigned unloads;
};
LoaderCounts loaderCounts();

}  // namespace testing

}  // namespace platform

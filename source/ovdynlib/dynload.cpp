#include "ovdynlib/dynload.h"

#include "err/ErrorDescription.h"
#include "err/Status.h"
#include "ovctk/WideString.h"
#include "ovhosk/systemError.h"
#include "ovhosk/textConversion.h"

#include <cstring>

namespace {

constexpr char kFile[] = "ovdynlib\\dynload";

// Records a loader failure unless status already holds one: the site's
// debug object with debug and key: value, then the system's code and text
// for failure; facts, when not null, receive what the description holds of
// them.
void reportLoaderFailure(Status* status, const SourceLocation& location,
                         const ovhosk::platform::SystemFailure& failure, const char* key,
                         const char* debug, const char* value, ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    DescriptionWriter writer = err::beginFailure(status, overr::kInvalidParameter, location);
    SystemMessage message(failure);
    writer = openObject(writer, "ovdynlib_debug");
    writer = addString(writer, "debug", debug);
    writer = addString(writer, key, value);
    describeWin32Error(closeObject(writer), message, facts);
}

}  // namespace

ovhosk::platform::ModuleHandle ovdynlib_load(const char* path, Status* status,
                                             ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return nullptr;
    WideString widePath;
    utf8ToUtf16(path, path + std::strlen(path), widePath, status);
    // A path cut short by memoryFull could name another library.
    if (err::holdsFailure(status)) return nullptr;
    ovhosk::platform::SystemFailure failure;
    ovhosk::platform::ModuleHandle handle =
        ovhosk::platform::loadLibraryEx(widePath.c_str(), &failure);
    if (handle != nullptr) return handle;
    reportLoaderFailure(status, OVERR_HERE(kFile), failure, "path",
                        "failed to ovdynlib_load library", path, facts);
    return nullptr;
}

ovhosk::platform::ProcAddress ovdynlib_getSymbol(ovhosk::platform::ModuleHandle handle,
                                                 Status* status, ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return nullptr;
    ovhosk::platform::SystemFailure failure;
    ovhosk::platform::ProcAddress symbol =
        ovhosk::platform::getProcAddress(handle, OVTRELON_ENTRY_POINT_NAME, &failure);
    if (symbol != nullptr) return symbol;
    reportLoaderFailure(status, OVERR_HERE(kFile), failure, "ovdynlib_symbol",
                        "failed to get symbol", OVTRELON_ENTRY_POINT_NAME, facts);
    return nullptr;
}

void ovdynlib_unload(ovhosk::platform::ModuleHandle& handle) {
    if (handle == nullptr) return;
    ovhosk::platform::freeLibrary(handle);
    handle = nullptr;
}

// The test switches that only the POSIX stand-ins of the seam have: the
// registry tree and the machine-wide application data folder they answer.
// For tests and tools that run the stand-ins on folders of their own.
#pragma once

namespace ovhosk::platform::testing {

// Makes the registry stand-in read the tree under directory instead of the
// build's OVTRELON_REGISTRY_DIR; null restores the build setting.
void setRegistryRoot(const char* directory);

// Makes shGetFolderPath answer directory instead of the build's
// OVTRELON_COMMON_APPDATA_DIR; null restores the build setting.
void setCommonAppDataDir(const char* directory);

}  // namespace ovhosk::platform::testing

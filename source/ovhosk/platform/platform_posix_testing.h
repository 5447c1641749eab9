// The test switches that only the POSIX stand-ins of the seam have: the
// registry tree and the machine-wide application data folder they answer,
// a call between the loader's look at a library file and its load, the way
// the file that a load mapped is found, and the trace's write to a pipe as
// systems without RWF_NOWAIT for pipes make it.
// For tests and tools that run the stand-ins on folders of their own.
#pragma once

namespace ovhosk::platform::testing {

// Makes the registry stand-in read the tree under directory instead of the
// build's OVTRELON_REGISTRY_DIR; null restores the build setting.
void setRegistryRoot(const char* directory);

// Makes shGetFolderPath answer directory instead of the build's
// OVTRELON_COMMON_APPDATA_DIR; null restores the build setting.
void setCommonAppDataDir(const char* directory);

// Makes every load of a library file by its path call hook with that path
// (in the system's form) after the file has been looked at and before it is
// loaded, so that a test can put another file in its place; null ends it.
void setBeforeLibraryLoad(void (*hook)(const char* file));

// Makes the check of the file that a load mapped read the whole text of the
// process's mappings, as on systems (Linux before 6.11) that answer no
// question for one address; false restores the question.
void setMappingsAsText(bool asText);

// Makes the trace write to a pipe as on a system that takes no RWF_NOWAIT
// for pipes: after poll has found room (true), or as the system allows
// (false).
void writePipesAfterPoll(bool afterPoll);

}  // namespace ovhosk::platform::testing

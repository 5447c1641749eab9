// Loading plug-in libraries, resolving their entry point and releasing them.
// The operations never throw; failures are recorded in the caller's status
// with code -52005 (ovplexerr_invalidParameter) and a description that
// names the step, the path or symbol, and the system's error code and text.
// A status that already holds a failure is never changed. The operations
// that can fail take an optional ovhosk::SystemFacts*, which receives the
// facts of a failure that they report (ovhosk/systemError.h).
#pragma once

#include "ovhosk/platform/platform.h"
#include "ovhosk/systemError.h"
#include <ovtrelonmgr.h>

// Loads the library at path (NUL-terminated UTF-8, converted to UTF-16 for
// the system, which searches its default places for a path that is not
// absolute). Returns the handle, owned by the caller until ovdynlib_unload,
// or null. Returns null at once when status holds a failure, and without
// loading anything when converting the path ran out of memory (memoryFull
// stays in status). A failed load replaces a warning in status by its
// failure; its description holds "ovdynlib_debug" with "debug" and the
// caller's "path", then "internal_error".
ovhosk::platform::ModuleHandle ovdynlib_load(const char* path, Status* status,
                                             ovhosk::SystemFacts* facts = nullptr);

// Returns the address of "ovtrelon_exported_create" in the loaded library,
// or null: at once when status holds a failure, or with the failure recorded
// when the library does not export it ("ovdynlib_debug" with "debug" and
// "ovdynlib_symbol", then "internal_error").
ovhosk::platform::ProcAddress ovdynlib_getSymbol(ovhosk::platform::ModuleHandle handle,
                                                 Status* status,
                                                 ovhosk::SystemFacts* facts = nullptr);

// Releases the library when handle is not null, and sets handle to null.
// Nothing is reported.
void ovdynlib_unload(ovhosk::platform::ModuleHandle& handle);

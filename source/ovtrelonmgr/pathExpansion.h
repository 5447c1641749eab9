// Expanding the path variables of a plug-in library's path.
#pragma once

#include "ovctk/StatusString.h"
#include "ovhosk/systemError.h"
#include <ovtrelonmgr.h>

// The most variable replacements in one path, and the most bytes that the
// replacements may add to it. No real path comes near either; a path that
// reaches one has variables that refer to themselves, directly or through
// others. A long path as written is not bounded here: the loader refuses it.
namespace ovtrelonmgr {
inline constexpr unsigned kMaxPathReplacements = 256;
inline constexpr uint32_t kMaxPathGrowth = 32767;
}  // namespace ovtrelonmgr

// Turns every "/" of path into "\" and then replaces every variable
// reference ("$", a name without "\", then "\") by the variable's value,
// searching again from the start after each replacement, so that values may
// hold references in their turn. A "$" without a "\" behind it, or more
// replacements or more growth than the bounds above, records -52005
// "plugin dll path invalid"; a variable that cannot be looked up records the
// lookup's failure. After the first failure the remaining references are
// removed without being looked up. Does nothing when status holds a failure.
// facts, when not null, receive the facts of a lookup's system failure.
void expandLibraryPath(const char* translatorName, StatusString& path, Status* status,
                       ovhosk::SystemFacts* facts = nullptr);

// Puts the value of the variable into value (emptied first): one of the
// built-in directories, or the registry value of that name under
// "SOFTWARE\Orvane\OV-Trelon\plugins\<translatorName>" (32-bit view) with
// its trailing zero bytes dropped; the empty name reads the key's default
// value. On failure value stays empty and status holds the failure, and
// facts, when not null, receive the facts of a system failure.
void lookupPathVariable(const char* translatorName, const char* variableName, StatusString& value,
                        Status* status, ovhosk::SystemFacts* facts = nullptr);

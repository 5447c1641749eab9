// The registration path: directories that a user names in the environment
// variable OVTRELON_REGISTRATION_PATH, searched for a registration before the
// default registration directory, so that a translator can be tried in a
// real host without writing to the machine's shared folders.
//
//  1. The variable holds directories separated by ';' under Windows and ':'
//     elsewhere, read afresh by every search. An empty element (two
//     separators in a row, or one at either end) is skipped; it does not
//     stand for the current directory. Every other element is a directory
//     as a host would give it, unchanged: no separator is added or removed
//     and a relative one is relative to the host's current directory.
//  2. A directory holds the registration of name when the directory, "\",
//     the name and ".json" (the path that reading the registration opens)
//     names an existing file that is not a directory; whether that file can
//     be read is not asked. The name is not looked at, as for a directory
//     that the host gives.
//  3. In a privileged process (ovhosk::platform::processIsPrivileged) the
//     variable is ignored: its user must not choose the library that such a
//     process loads.
//  4. A value that the system holds as bytes that are not UTF-8 (POSIX) is ignored too, whatever
//  the process: its directories would
//     come back from UTF-16 as other bytes, naming other folders.
#pragma once

#include <string>

namespace ovtrelonmgr {

// Stores in directory the first directory of the registration path that
// holds the registration of name, and returns true; returns false, with
// directory untouched, when the variable is unset, empty or ignored, or when
// no directory of it holds the registration. Every directory tried, and an
// ignored variable, is a "registration_search" step of the trace. Touches
// neither the registry nor a library, and takes nothing from the heap while
// the variable is unset or empty. May throw std::bad_alloc.
bool findInRegistrationPath(const char* name, std::string& directory);

}  // namespace ovtrelonmgr

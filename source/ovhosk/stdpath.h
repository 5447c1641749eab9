// The well-known directories that built-in path variables name, as UTF-8
// text without a trailing separator. Callers pass an empty output. On
// success the output holds the directory; after a failure it holds no
// directory text and the status holds the failure. Every operation does
// nothing when the status already holds a failure. Each takes an optional
// ovhosk::SystemFacts*, which receives the facts of a system failure that it
// reports (systemError.h).
#pragma once

#include "ovctk/StatusString.h"
#include "ovhosk/systemError.h"
#include <ovtrelonmgr.h>

#include <string>

// The maker's shared directory: the value "OVSHAREDDIR" of
// "SOFTWARE\Orvane\Common\Installer", read with KEY_READ in the process's
// default registry view, converted and trimmed. Failures are the registry
// read's (-52006, "RegOpenKeyEx failed" or "RegQueryValue failed"); the
// output is then untouched.
void getSharedDir(StatusString& output, Status* status, ovhosk::SystemFacts* facts = nullptr);
// The same in a standard string, which grows as the standard library does
// (it may throw std::bad_alloc).
void getSharedDir(std::string& output, Status* status, ovhosk::SystemFacts* facts = nullptr);

// A system folder (ovhosk::platform::kCsidl..., such as the machine-wide
// application data folder), trimmed, followed by subfolder ("\Orvane", or
// ""). A failed folder query records -52006 with "internal_error" in the
// HRESULT form and "ovhosk_debug" "SHGetFolderPathW failed"; the output is
// then empty.
void getKnownFolder(int32_t folder, const char* subfolder, StatusString& output, Status* status,
                    ovhosk::SystemFacts* facts = nullptr);

// The user's temporary directory, trimmed. A failed query (the system
// answers 0) records -52006 with "internal_error" in the Win32 form of the
// system's code and "ovhosk_debug" "GetTempPathW failed"; the output is then
// empty.
void getTempDir(StatusString& output, Status* status, ovhosk::SystemFacts* facts = nullptr);

// Removes from the end every whitespace character (space, \t, \n, \v, \f,
// \r), zero byte and backslash, then from the start every whitespace
// character. Bytes 0x80 to 0xFF are never removed.
void trimPath(StatusString& text);
void trimPath(std::string& text);

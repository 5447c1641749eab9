// Reading values of the local-machine registry. Reads only; every read opens
// its key afresh and closes it on every path out. Failures are recorded in
// the caller's status with code -52006 (ovplexerr_resourceNotFound) and the
// registry call's own code and text; neither the key path nor the value name
// is reported. A status that already holds a failure is never changed. Every
// operation that can report a registry failure takes an optional
// ovhosk::SystemFacts*, which receives the failure's facts
// (systemError.h).
#pragma once

#include "ovctk/Vector.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/systemError.h"
#include <ovtrelonmgr.h>

#include <cstdint>

// One open key below HKEY_LOCAL_MACHINE, closed when the holder ends.
class RegistryKey {
public:
    // Opens subKey (UTF-16) with KEY_READ and extraAccess (0, or
    // KEY_WOW64_32KEY for the 32-bit view). On failure the holder is not
    // open and, unless status already holds a failure, -52006 is recorded
    // with "internal_error" and "ovhosk_debug" "RegOpenKeyEx failed".
    RegistryKey(const char16_t* subKey, uint32_t extraAccess, Status* status,
                ovhosk::SystemFacts* facts = nullptr);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool isOpen() const { return open_; }
    ovhosk::platform::RegistryKeyHandle handle() const { return handle_; }

private:
    ovhosk::platform::RegistryKeyHandle handle_ = nullptr;
    bool open_ = false;
};

// Reads the value valueName (UTF-16; empty for the unnamed value) of subKey
// with KEY_READ and extraAccess into target: the value's bytes as 16-bit
// units, whatever its type, a trailing odd byte dropped. Values up to 512
// bytes take one query, longer ones a second one sized from the first
// answer. A failed open is reported as by RegistryKey; a failed query as
// -52006 with "internal_error" and "ovhosk_debug" "RegQueryValue failed",
// after which target's content is not to be used. Does nothing when status
// holds a failure. When type is not null, *type receives the value's
// registry type as the query reports it (ovhosk::platform::regQueryValueEx).
void readRegistryValue(const char16_t* subKey, const char16_t* valueName, uint32_t extraAccess,
                       WideVector& target, Status* status, uint32_t* type = nullptr,
                       ovhosk::SystemFacts* facts = nullptr);

// Reads the value valueName (UTF-8) of subKey (UTF-8) in the 32-bit view
// (KEY_READ | KEY_WOW64_32KEY) and appends its UTF-8 form to target. A
// terminating zero stored with the value becomes a zero byte at the end;
// nothing is trimmed. Failures and type as readRegistryValue.
void readRegistryText(const char* subKey, const char* valueName, ByteVector& target, Status* status,
                      uint32_t* type = nullptr, ovhosk::SystemFacts* facts = nullptr);

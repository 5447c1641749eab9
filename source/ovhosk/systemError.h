// The "internal_error" member that failures of operating-system calls add
// to their descriptions, and the system's message text it carries.
#pragma once

#include "err/ErrorDescription.h"
#include "ovhosk/platform/platform.h"

#include <cstdint>

// The Win32 error code of a failed call and the system's message text for
// it, in UTF-8 and the user's default language, unchanged (its closing line
// break stays). Owns the text and releases it when it ends.
struct SystemMessage {
    // Takes the code of the failure that a call of the seam handed back and
    // asks the seam for its text; text stays null when the system has none.
    explicit SystemMessage(const ovhosk::platform::SystemFailure& failure);
    ~SystemMessage();
    SystemMessage(const SystemMessage&) = delete;
    SystemMessage& operator=(const SystemMessage&) = delete;

    uint32_t code;
    char* text;
};

// Appends "internal_error":{"api":"win32","code":<code>,"string":<text>} at
// the writer's position (the top level); "string" only when there is a
// text. Returns the writer positioned after the member, at the top level.
DescriptionWriter describeWin32Error(DescriptionWriter writer, const SystemMessage& message);

// Appends "internal_error":{"api":"hresult","code":<result>}, the result
// signed. Returns the writer after the member, at the top level.
DescriptionWriter describeHresult(DescriptionWriter writer, int32_t result);

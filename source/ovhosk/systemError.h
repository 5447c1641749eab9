// The "internal_error" member that failures of operating-system calls add
// to their descriptions, and the system's message text it carries.
#pragma once

#include "err/ErrorDescription.h"

#include <cstdint>

// A Win32 error code and the system's message text for it, in the system's
// narrow code page and the user's default language, unchanged (its closing
// line break stays). Owns the text and releases it when it ends.
struct SystemMessage {
    // Asks the system for the text of code; text stays null when the system
    // has none.
    explicit SystemMessage(uint32_t code);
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

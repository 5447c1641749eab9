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

namespace ovhosk {

// The system's facts of a failure as its description states them, for
// readers that want them as values rather than as text: the code and the
// text of "internal_error", and "desc" of "ovhosk_debug", the failed call's
// own words. Each is set once it stands in the description, so that the
// facts never say more than the description, also when it was cut short.
// Filled by the functions that report a system failure and take a
// SystemFacts*; a status that already held a failure leaves them empty.
struct SystemFacts {
    SystemFacts() = default;
    ~SystemFacts();
    SystemFacts(const SystemFacts&) = delete;
    SystemFacts& operator=(const SystemFacts&) = delete;

    bool hasCode = false;
    int64_t code = 0;
    // The system's message text, never empty, released when the facts end;
    // or null.
    char* text = nullptr;
    // A text of static storage, or null.
    const char* call = nullptr;
};

}  // namespace ovhosk

// Appends "internal_error":{"api":"win32","code":<code>,"string":<text>} at
// the writer's position (the top level); "string" only when there is a
// text. Returns the writer positioned after the member, at the top level.
// facts, when not null, receive the code and the text that were written;
// the text then passes from message to facts.
DescriptionWriter describeWin32Error(DescriptionWriter writer, SystemMessage& message,
                                     ovhosk::SystemFacts* facts = nullptr);

// Appends "internal_error":{"api":"hresult","code":<result>}, the result
// signed. Returns the writer after the member, at the top level. facts, when
// not null, receive the code once it is written.
DescriptionWriter describeHresult(DescriptionWriter writer, int32_t result,
                                  ovhosk::SystemFacts* facts = nullptr);

namespace ovhosk {

// Appends "ovhosk_debug":{"desc":<desc>}, desc a text of static storage.
// Returns the writer inside "ovhosk_debug". facts, when not null, receive
// desc as the failed call once it is written.
DescriptionWriter describeFailedCall(DescriptionWriter writer, const char* desc,
                                     SystemFacts* facts = nullptr);

}  // namespace ovhosk

/*
 * Puts the system's code and message text for a failed call into an error description and, on
 * request, hands the same values to a SystemFacts. A SystemMessage fetches the text first;
 * describeWin32Error writes it and may then pass it on, so exactly one of the two objects frees
 * it. The writer returned by one function is where the next goes on.
 */
#include "ovhosk/systemError.h"

#include "ovhosk/platform/platform.h"

SystemMessage::SystemMessage(const ovhosk::platform::SystemFailure& failure)
    : code(failure.code), text(nullptr) {
    ovhosk::platform::formatMessage(failure, &text);
}

SystemMessage::~SystemMessage() { ovhosk::platform::localFree(text); }

ovhosk::SystemFacts::~SystemFacts() { ovhosk::platform::localFree(text); }

DescriptionWriter describeWin32Error(DescriptionWriter writer, SystemMessage& message,
                                     ovhosk::SystemFacts* facts) {
    writer = openObject(writer, "internal_error");
    writer = addString(writer, "api", "win32");
    writer = addUnsigned(writer, "code", message.code);
    // A null position means the description was cut short, so the code is not claimed as written.
    if (facts != nullptr && writer.position != nullptr) {
        facts->hasCode = true;
        facts->code = message.code;
    }
    if (message.text != nullptr) {
        writer = addString(writer, "string", message.text);
        // An empty text stays with message, which keeps facts->text either null or non-empty.
        if (facts != nullptr && writer.position != nullptr && *message.text != 0) {
            // Facts used before may still own a text. Clearing message.text afterwards keeps both
            // destructors from freeing the same block.
            ovhosk::platform::localFree(facts->text);
            facts->text = message.text;
            message.text = nullptr;
        }
    }
    return closeObject(writer);
}

DescriptionWriter describeHresult(DescriptionWriter writer, int32_t result,
                                  ovhosk::SystemFacts* facts) {
    writer = openObject(writer, "internal_error");
    writer = addString(writer, "api", "hresult");
    writer = addInt(writer, "code", result);
    if (facts != nullptr && writer.position != nullptr) {
        facts->hasCode = true;
        facts->code = result;
    }
    return closeObject(writer);
}

DescriptionWriter ovhosk::describeFailedCall(DescriptionWriter writer, const char* desc,
                                             SystemFacts* facts) {
    writer = openObject(writer, "ovhosk_debug");
    writer = addString(writer, "desc", desc);
    if (facts != nullptr && writer.position != nullptr) facts->call = desc;
    return writer;
}

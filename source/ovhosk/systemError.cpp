#include "ovhosk/systemError.h"

#include "ovhosk/platform/platform.h"

SystemMessage::SystemMessage(const ovhosk::platform::SystemFailure& failure)
    : code(failure.code), text(nullptr) {
    ovhosk::platform::formatMessage(failure, &text);
}

SystemMessage::~SystemMessage() { ovhosk::platform::localFree(text); }

DescriptionWriter describeWin32Error(DescriptionWriter writer, const SystemMessage& message) {
    writer = openObject(writer, "internal_error");
    writer = addString(writer, "api", "win32");
    writer = addUnsigned(writer, "code", message.code);
    if (message.text != nullptr) writer = addString(writer, "string", message.text);
    return closeObject(writer);
}

DescriptionWriter describeHresult(DescriptionWriter writer, int32_t result) {
    writer = openObject(writer, "internal_error");
    writer = addString(writer, "api", "hresult");
    writer = addInt(writer, "code", result);
    return closeObject(writer);
}

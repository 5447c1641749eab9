/*
 * Turns a failure's JSON text into an ordered object and checks it with non-fatal gtest failures,
 * so a test goes on after a mismatch. The status form unwraps the text for the text form, and the
 * two expecting functions build on the status form.
 */
#include "descriptionCheck.h"

#include <gtest/gtest.h>
#include <string>

namespace testsupport {

OrderedJson parseFailureDescription(const Status& status) {
    if (status.json == nullptr) {
        ADD_FAILURE() << "the status has no description";
        return nullptr;
    }
    return parseFailureText(status.json);
}

OrderedJson parseFailureText(const std::string& text) {
    // With exceptions off, malformed text yields a discarded value, which is no object and so
    // takes the failure path below.
    OrderedJson description = OrderedJson::parse(text, nullptr, false);
    if (!description.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return nullptr;
    }
    static const char* const kLeadingMembers[] = {"error_constant", "file", "line", "component"};
    auto member = description.begin();
    for (const char* key : kLeadingMembers) {
        // The end test comes first because key() needs a real member; an object without "file"
        // after "error_constant" stops in the second round.
        if (member == description.end() || member.key() != key) {
            ADD_FAILURE() << "\"" << key << "\" is not where it belongs in " << text;
            return nullptr;
        }
        ++member;
    }
    EXPECT_EQ(description["component"], "ovtrelon") << text;
    EXPECT_TRUE(description["line"].is_number_integer()) << text;
    return description;
}

OrderedJson expectFailure(const Status& status, const char* errorConstant) {
    OrderedJson description = parseFailureDescription(status);
    // value() throws on anything but an object, so a null from a failed parse must not reach it.
    if (description.is_object()) {
        EXPECT_EQ(description.value("error_constant", ""), errorConstant) << description;
    }
    return description;
}

void expectMemoryFull(const Status& status) {
    EXPECT_EQ(status.code, ovplexerr_memoryFull);
    const OrderedJson description = parseFailureDescription(status);
    EXPECT_EQ(description.size(), 4u) << status.json;
    EXPECT_EQ(description.value("error_constant", ""), "ovplexerr_memoryFull");
    EXPECT_EQ(description.value("file", ""), "ovctk/err/Allocator");
}

}  // namespace testsupport

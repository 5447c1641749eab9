#include "descriptionCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

OrderedJson parseFailureDescription(const Status& status) {
    if (status.json == nullptr) {
        ADD_FAILURE() << "the status has no description";
        return nullptr;
    }
    OrderedJson description = OrderedJson::parse(status.json, nullptr, false);
    if (!description.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << status.json;
        return nullptr;
    }
    static const char* const leading[] = {"error_constant", "file", "line", "component"};
    auto member = description.begin();
    for (const char* key : leading) {
        if (member == description.end() || member.key() != key) {
            ADD_FAILURE() << "\"" << key << "\" is not where it belongs in " << status.json;
            return nullptr;
        }
        ++member;
    }
    EXPECT_EQ(description["component"], "ovtrelon") << status.json;
    EXPECT_TRUE(description["line"].is_number_integer()) << status.json;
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

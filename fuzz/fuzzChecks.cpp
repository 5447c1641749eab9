#include "fuzzChecks.h"

#include <nlohmann/json.hpp>

#include "errorConstants.h"
#include "hostStatus.h"

namespace fuzzchecks {

std::string withHighBytesReplaced(const std::string& text) {
    std::string replaced = text;
    for (char& c : replaced) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '~';
    }
    return replaced;
}

bool isLibraryCode(int32_t code) { return testsupport::errorConstantOf(code) != nullptr; }

void checkLayout(const Status& status) { FUZZ_CHECK(testsupport::layoutIsIntact(status)); }

void checkLibraryFailure(const Status& status) {
    FUZZ_CHECK(isLibraryCode(status.code));
    checkLayout(status);
    if (status.json == nullptr) return;
    const auto description = nlohmann::ordered_json::parse(withHighBytesReplaced(status.json),
                                                           nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(description.is_object() && description.size() >= 4);
    const char* leading[] = {"error_constant", "file", "line", "component"};
    auto member = description.items().begin();
    for (const char* key : leading) {
        FUZZ_CHECK(member.key() == key);
        ++member;
    }
    FUZZ_CHECK(description["error_constant"] == testsupport::errorConstantOf(status.code));
    FUZZ_CHECK(description["file"].is_string());
    FUZZ_CHECK(description["line"].is_number_integer());
    FUZZ_CHECK(description["component"] == "ovtrelon");
}

}  // namespace fuzzchecks

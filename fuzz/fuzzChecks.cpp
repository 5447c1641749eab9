/*
 * Repairs ill-formed UTF-8 independently as a reference and aborts when a Status breaks its rules.
 * The repair walks the text once, extending each multi-byte sequence while its bytes can still
 * lead to a legal code point. checkLibraryFailure tests the code, then the buffer layout, and only
 * then parses the description as text.
 */
#include "fuzzChecks.h"

#include "errorConstants.h"
#include "hostStatus.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace fuzz {

namespace {

// The length of the sequence that lead begins, 0 when it begins none.
int formLength(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 0;
}

// Whether the first count bytes at p, the start of a length-byte form, can
// still be completed to a Unicode scalar value in its shortest form.
bool completable(const unsigned char* p, int count, int length) {
    // The shift leaves the lead's payload bits: mask 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    uint32_t value = p[0] & (0x7Fu >> length);
    for (int i = 1; i < count; ++i) value = value << 6 | (p[i] & 0x3Fu);
    // low and high bound what the missing bytes can still reach. After ED A0, value is 0x360 and
    // rest is 6, giving 0xD800 to 0xD83F, all surrogates, so it is refused; ED alone spans 0xD000
    // to 0xDFFF and may continue.
    const int rest = 6 * (length - count);
    const uint32_t low = value << rest;
    const uint32_t high = low | ((uint32_t{1} << rest) - 1);
    const uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    const uint32_t from = std::max(low, shortest);
    const uint32_t to = std::min(high, uint32_t{0x10FFFF});
    return from <= to && !(from >= 0xD800 && to <= 0xDFFF);
}

}  // namespace

std::string withIllFormedUtf8Replaced(const std::string& text) {
    std::string replaced;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            replaced += static_cast<char>(*p++);
            continue;
        }
        const int length = formLength(*p);
        int count = 1;
        if (length != 0 && completable(p, 1, length)) {
            while (count < length && p + count < end && (p[count] & 0xC0) == 0x80 &&
                   completable(p, count + 1, length)) {
                ++count;
            }
        }
        if (length != 0 && count == length) {
            replaced.append(reinterpret_cast<const char*>(p), static_cast<size_t>(count));
        } else {
            // One mark replaces all count bytes: E2 82 41 gives a single mark for E2 82, then the
            // letter A.
            replaced += "\xEF\xBF\xBD";
        }
        p += count;
    }
    return replaced;
}

bool isLibraryCode(int32_t code) { return testsupport::errorConstantOf(code) != nullptr; }

void checkLayout(const Status& status) { OVTRELON_FUZZ_CHECK(testsupport::layoutIsIntact(status)); }

void checkLibraryFailure(const Status& status) {
    OVTRELON_FUZZ_CHECK(isLibraryCode(status.code));
    checkLayout(status);
    if (status.json == nullptr) return;
    // A parse error yields a discarded value, which fails the object check below. The ordered type
    // keeps members in text order, so the loop can compare them by position.
    const auto description = nlohmann::ordered_json::parse(std::string(status.json), nullptr,
                                                           /*allow_exceptions=*/false);
    OVTRELON_FUZZ_CHECK(description.is_object() && description.size() >= 4);
    const char* leading[] = {"error_constant", "file", "line", "component"};
    auto member = description.items().begin();
    for (const char* key : leading) {
        OVTRELON_FUZZ_CHECK(member.key() == key);
        ++member;
    }
    OVTRELON_FUZZ_CHECK(description["error_constant"] == testsupport::errorConstantOf(status.code));
    OVTRELON_FUZZ_CHECK(description["file"].is_string());
    OVTRELON_FUZZ_CHECK(description["line"].is_number_integer());
    OVTRELON_FUZZ_CHECK(description["component"] == "ovtrelon");
}

}  // namespace fuzz

// Random sequences of members, nested objects and refusals: the description
// always parses, with an independent JSON parser, to exactly the members
// written before the first refusal.
#include "err/ErrorDescription.h"

#include "err/Status.h"
#include "hostStatus.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

using testsupport::HostStatus;

namespace {

using Json = nlohmann::ordered_json;

unsigned growthsLeft = 0;
unsigned refusals = 0;

// Gives exactly what is asked while growthsLeft lasts, then refuses.
bool OVTRELON_CALL budgetReallocJson(Status* status, uint32_t size) {
    if (size != 0 && size > status->capacity) {
        if (growthsLeft == 0) {
            ++refusals;
            return false;
        }
        --growthsLeft;
    }
    return testsupport::exactReallocJson(status, size);
}

// Random text of ASCII bytes 1 to 0x7F and whole UTF-8 sequences, so that
// the parser, which insists on valid UTF-8, can read it back.
std::string randomText(std::mt19937& random) {
    static const char* const kMultiByte[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < length; ++i) {
        const int pick = std::uniform_int_distribution<int>(0, 9)(random);
        if (pick == 0) {
            text += kMultiByte[std::uniform_int_distribution<int>(0, 2)(random)];
        } else if (pick < 4) {
            text +=
                "\"\\/\b\f\n\r\t\x01\x1F\x7F"[std::uniform_int_distribution<int>(0, 10)(random)];
        } else {
            text += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
        }
    }
    return text;
}

// The member path of the model's innermost open object.
Json& innermost(Json& root, const std::vector<std::string>& path) {
    Json* object = &root;
    for (const std::string& key : path) object = &(*object)[key];
    return *object;
}

TEST(DescriptionWriterProperty, KeepsAValidObjectWithTheMembersWrittenBeforeTheFirstRefusal) {
    const char* const hostTexts[] = {"{}", "{ }", "{\n\t}", R"({"host":1})",
                                     R"({ "host" : "x" , "n" : [1, {}] })"};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const char* hostText = hostTexts[seed % 5];
        HostStatus s(0, hostText, budgetReallocJson);
        growthsLeft = std::uniform_int_distribution<unsigned>(0, 8)(random);
        refusals = 0;

        Json model = Json::parse(hostText);
        std::vector<std::string> path;  // keys of the open nested objects
        bool dropped = false;
        DescriptionWriter w = openWriter(s.get());
        ASSERT_NE(w.position, nullptr);

        const int operations = std::uniform_int_distribution<int>(1, 30)(random);
        for (int i = 0; i < operations; ++i) {
            // Distinct keys, since the writer would repeat a key where the
            // model cannot.
            const std::string key = std::to_string(i) + randomText(random);
            int kind = std::uniform_int_distribution<int>(0, 4)(random);
            if (kind == 4 && path.empty()) kind = 3;
            Json value;
            if (kind == 0) {
                const std::string text = randomText(random);
                w = addString(w, key.c_str(), text.c_str());
                value = text;
            } else if (kind == 1) {
                const auto number = static_cast<int32_t>(random());
                w = addInt(w, key.c_str(), number);
                value = number;
            } else if (kind == 2) {
                const auto number = static_cast<uint32_t>(random());
                w = addUnsigned(w, key.c_str(), number);
                value = number;
            } else if (kind == 3) {
                w = openObject(w, key.c_str());
                value = Json::object();
            } else {
                w = closeObject(w);
                if (!dropped) path.pop_back();
                continue;
            }
            if (dropped) continue;
            if (w.position == nullptr) {
                // Only a refusal of the callback may lose a member.
                EXPECT_GT(refusals, 0u);
                dropped = true;
                continue;
            }
            innermost(model, path)[key] = value;
            if (kind == 3) path.push_back(key);
        }

        EXPECT_EQ(dropped, w.position == nullptr);
        EXPECT_TRUE(testsupport::layoutIsIntact(s.status));
        const Json parsed = Json::parse(s.status.json, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << s.status.json;
        EXPECT_EQ(parsed, model) << s.status.json;
    }
}

}  // namespace

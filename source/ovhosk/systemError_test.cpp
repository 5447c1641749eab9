#include "ovhosk/systemError.h"

#include "hostStatus.h"
#include "platformTesting.h"
#include "testFiles.h"
#include "testRegistry.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using testsupport::HostStatus;
using testsupport::OrderedJson;

namespace {

// A code for which no system has a text.
constexpr uint32_t kCodeWithoutText = 0xDEADBEEFu;

// The member describe writes into an empty description, as text.
template <class Describe>
std::string described(Describe describe) {
    HostStatus status;
    DescriptionWriter writer = describe(openWriter(status.get()));
    addInt(writer, "next", 1);  // lands at the top level again
    return testsupport::descriptionOf(status.status);
}

TEST(DescribeWin32Error, WritesApiCodeAndTheTextUnchanged) {
    SystemMessage none(testsupport::systemFailure(kCodeWithoutText, ""));
    ASSERT_EQ(none.text, nullptr);
    EXPECT_EQ(described([&](DescriptionWriter w) { return describeWin32Error(w, none); }),
              R"({"internal_error":{"api":"win32","code":3735928559},"next":1})");

    char text[] = "a \"quoted\" C:\\path\r\n";
    SystemMessage message(testsupport::systemFailure(2, ""));
    ovhosk::platform::localFree(message.text);
    message.text = text;
    EXPECT_EQ(
        described([&](DescriptionWriter w) { return describeWin32Error(w, message); }),
        R"({"internal_error":{"api":"win32","code":2,"string":"a \"quoted\" C:\\path\r\n"},"next":1})");
    message.text = nullptr;
}

TEST(DescribeHresult, WritesTheResultSigned) {
    const struct {
        int32_t result;
        const char* text;
    } cases[] = {
        {static_cast<int32_t>(0x80070002u),
         R"({"internal_error":{"api":"hresult","code":-2147024894},"next":1})"},
        {1, R"({"internal_error":{"api":"hresult","code":1},"next":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(described([&](DescriptionWriter w) { return describeHresult(w, c.result); }),
                  c.text);
    }
}

// The facts that a report hands back say what its description says, also
// when the host refuses to let the description grow at any one of its
// requests and the description stops short.
TEST(SystemFacts, SayWhatTheDescriptionHolds) {
    bool refusedOne = true;
    for (unsigned call = 1; refusedOne; ++call) {
        SCOPED_TRACE("refused growth request " + std::to_string(call));
        HostStatus status(0, nullptr, testsupport::refusingOnceReallocJson);
        testsupport::refuseReallocCall(call);
        SystemMessage message(
            testsupport::systemFailure(2, "a long enough text of the system for growth"));
        ASSERT_NE(message.text, nullptr);
        const std::string text = message.text;
        ovhosk::SystemFacts facts;
        DescriptionWriter writer = openWriter(status.get());
        writer = describeWin32Error(writer, message, &facts);
        ovhosk::describeFailedCall(writer, "RegOpenKeyEx failed", &facts);
        refusedOne = testsupport::countedReallocCalls() >= call;

        // Without a buffer there is no description at all.
        const OrderedJson description = status.status.json == nullptr
                                            ? OrderedJson::object()
                                            : OrderedJson::parse(status.status.json);
        const OrderedJson none = OrderedJson::object();
        const OrderedJson& error = description.value("internal_error", none);
        const OrderedJson& debug = description.value("ovhosk_debug", none);
        EXPECT_EQ(facts.hasCode, error.contains("code"));
        if (facts.hasCode) {
            EXPECT_EQ(facts.code, 2);
        }
        ASSERT_EQ(facts.text != nullptr, error.contains("string"));
        if (facts.text != nullptr) {
            EXPECT_EQ(facts.text, text);
            EXPECT_EQ(message.text, nullptr);
        }
        ASSERT_EQ(facts.call != nullptr, debug.contains("desc"));
        if (facts.call != nullptr) {
            EXPECT_STREQ(facts.call, "RegOpenKeyEx failed");
        }
        if (!refusedOne) {
            EXPECT_TRUE(facts.hasCode && facts.text != nullptr && facts.call != nullptr);
        }
    }
}

TEST(SystemFacts, TakeTheCodeOfAnHresult) {
    HostStatus status;
    ovhosk::SystemFacts facts;
    describeHresult(openWriter(status.get()), static_cast<int32_t>(0x80070002u), &facts);
    EXPECT_TRUE(facts.hasCode);
    EXPECT_EQ(facts.code, -2147024894);
    EXPECT_EQ(facts.text, nullptr);
}

TEST(SystemMessage, HoldsTheSystemsTextForAFailure) {
    // A failed registry open hands back its code and, under POSIX, the text
    // of the failure.
    testsupport::TestRegistryRoot root;
    ovhosk::platform::RegistryKeyHandle key = nullptr;
    ovhosk::platform::SystemFailure failure;
    const int32_t code = ovhosk::platform::regOpenKeyEx(u"SOFTWARE\\OvtrelonNoSuchKey\\x",
                                                        ovhosk::platform::kKeyRead, &key, &failure);
    ASSERT_EQ(code, 2);
    EXPECT_EQ(failure.code, 2u);
    SystemMessage message(failure);
    EXPECT_EQ(message.code, 2u);
    ASSERT_NE(message.text, nullptr);
#ifdef _WIN32
    const std::string text = message.text;
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
#else
    EXPECT_STREQ(message.text, std::strerror(ENOENT));
#endif
}

// The system's text is UTF-8 in whatever language the system speaks, so it
// reaches the description as it is. OVTRELON_TEST_MESSAGE_2, where the test
// run sets it, is a part of the text that the system's language has for
// code 2, to show which language the run had: the inside of a JSON string,
// so that the environment carries only ASCII ("n\u00e3o").
TEST(SystemMessage, IsUtf8InTheSystemsLanguage) {
    // Under POSIX the seam has a text only for a failure it handed back.
    testsupport::TestRegistryRoot root;
    ovhosk::platform::RegistryKeyHandle key = nullptr;
    ovhosk::platform::SystemFailure failure;
    ASSERT_EQ(ovhosk::platform::regOpenKeyEx(u"SOFTWARE\\OvtrelonNoSuchKey\\x",
                                             ovhosk::platform::kKeyRead, &key, &failure),
              2);
    SystemMessage message(failure);
    ASSERT_NE(message.text, nullptr);
    const std::string text = message.text;
    HostStatus status;
    describeWin32Error(openWriter(status.get()), message);
    // A strict parser; the writer would have replaced bytes that are no UTF-8.
    const OrderedJson description = OrderedJson::parse(status.status.json, nullptr, false);
    ASSERT_TRUE(description.is_object()) << status.status.json;
    EXPECT_EQ(description["internal_error"]["string"], text);
    const std::string variable = testsupport::environmentText("OVTRELON_TEST_MESSAGE_2");
    if (!variable.empty()) {
        const std::string expected = OrderedJson::parse("\"" + variable + "\"").get<std::string>();
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

}  // namespace

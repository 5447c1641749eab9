/*
 * Checks that a registry value can be read as UTF-16 units and as text, with and without failures
 * on the way. The fixture gives each test a key of its own; values are stored through its registry
 * object and read back by readRegistryValue or readRegistryText into a host status. The platform
 * layer's counters of opens, closes and queries are sampled before and after a read, and the tests
 * compare those samples rather than fixed totals. Failures are compared as whole parsed
 * descriptions, built by registryFailure.
 */
#include "ovhosk/windowsRegistry.h"

#include "hostStatus.h"
#include "ovhosk/platform/platform_testing.h"
#include "platformTesting.h"
#include "sourceLines.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

using testsupport::HostStatus;
using testsupport::OrderedJson;
using testsupport::parseFailureDescription;
using testsupport::TestRegistry;

namespace {

// u8path takes the bytes as UTF-8 whatever the system's narrow encoding is. The result is a
// temporary: a c_str() taken from it in a call's argument holds until that call has returned.
std::u16string u16(const std::string& utf8) { return std::filesystem::u8path(utf8).u16string(); }

#ifdef _WIN32
// std::string's own repeating constructor takes a single char, while the expected text here
// repeats a three-byte UTF-8 sequence.
std::string repeat(const std::string& text, int times) {
    std::string result;
    while (times-- > 0) result += text;
    return result;
}
#endif

// The description of a failed registry call, reported as from
// ovhosk\<file> by a statement in windowsRegistry.cpp, for a key or value
// that is not there (under POSIX the text of ENOENT).
OrderedJson registryFailure(const std::string& file, const char* desc, uint32_t code) {
    // The line is looked up in the source, so the expected description follows when statements
    // move. The closing quote in the fragment keeps a longer file name with the same beginning
    // from matching.
    const int line =
        testsupport::lineContaining("ovhosk/windowsRegistry.cpp", "OVERR_HERE(", file + "\"");
    return {{"error_constant", "ovplexerr_resourceNotFound"},
            {"file", "ovhosk\\" + file},
            {"line", line},
            {"component", "ovtrelon"},
            {"internal_error", testsupport::win32InternalError(
                                   testsupport::systemFailure(code, std::strerror(ENOENT)))},
            {"ovhosk_debug", {{"desc", desc}}}};
}

class RegistryTest : public ::testing::Test {
protected:
    // Reads the value of the test's key; answers the units.
    std::u16string readValue(const std::string& name, Status* status, uint32_t extraAccess = 0) {
        // The result is built from the range, not from a terminated pointer, so zero units inside
        // or at the end of the value are kept and can be compared.
        WideVector target;
        readRegistryValue(u16(registry.keyPath()).c_str(), u16(name).c_str(), extraAccess, target,
                          status);
        return std::u16string(target.begin(), target.end());
    }

    // Must stay above registry: members are made in declaration order and registry's initializer
    // calls root.directory(). Destruction runs the other way, so registry goes first.
    testsupport::TestRegistryRoot root;
    TestRegistry registry{TestRegistry::uniqueKeyPath(), root.directory()};
};

// Sizes lie on both sides of 512 bytes: up to and including 512 one query is expected, above it
// (513 and 602 bytes) two.
TEST_F(RegistryTest, ValuesArriveWholeAsUnitsAndAsText) {
    // The explicit length of 10 takes in the zero after the nine letters; without it the
    // constructor would stop before that zero.
    const std::u16string nine(u"ninechars\0", 10);
    const std::u16string longText = std::u16string(300, u'L') + u'\0';  // 602 bytes
    const std::u16string fits(256, u'F');                               // exactly 512 bytes
    registry.setUnits("", "Nine", nine);
    registry.setUnits("", "Long", longText);
    registry.setUnits("", "Fits", fits);
    registry.setUnits("", "Empty", std::u16string(1, u'\0'));
    registry.setUnits("", "Accented", u"D:\\Pr\u00F6gramme\u20AC");
    registry.setUnits("", "", u"unnamed");
#ifdef _WIN32
    // The four bytes, read as little-endian units, are 0x0042 and 0x0041, which is "BA": the
    // value's type does not change how its data is delivered.
    registry.setRaw("", "Number", REG_DWORD, std::string("\x42\x00\x41\x00", 4));
    // Five bytes make two whole units, 'a' and 'b'; the odd fifth byte is expected to be dropped.
    registry.setRaw("", "Binary", REG_BINARY, std::string("a\0b\0c", 5));
    // One byte over 512 forces the second query, yet adds no unit: 512 / 2 = 256 units of 0x6F6F,
    // each E6 BD AF in UTF-8.
    registry.setRaw("", "Odd513", REG_BINARY, std::string(512, 'o') + "x");
#else
    // The stand-in holds text only: the number's two units as their text.
    registry.setRaw("", "Number", 0, "BA");
#endif
    const struct {
        const char* name;
        std::u16string units;
        std::string text;
        // Queries expected for the read as units; those of the text read are not compared.
        unsigned queries;
    } cases[] = {
        {"Nine", nine, std::string("ninechars\0", 10), 1},
        {"Long", longText, std::string(300, 'L') + '\0', 2},
        {"Fits", fits, std::string(256, 'F'), 1},
        {"Empty", std::u16string(1, u'\0'), std::string(1, '\0'), 1},
        {"Accented", u"D:\\Pr\u00F6gramme\u20AC", "D:\\Pr\xC3\xB6gramme\xE2\x82\xAC", 1},
        {"", u"unnamed", "unnamed", 1},
        {"Number", u"BA", "BA", 1},
#ifdef _WIN32
        {"Binary", u"ab", "ab", 1},
        {"Odd513", std::u16string(256, u'\x6F6F'), repeat("\xE6\xBD\xAF", 256), 2},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostStatus status;
        const auto before = ovhosk::platform::testing::registryCounts();
        EXPECT_EQ(readValue(c.name, status.get()), c.units);
        auto after = ovhosk::platform::testing::registryCounts();
        EXPECT_EQ(after.queries - before.queries, c.queries);
        EXPECT_EQ(after.lastAccess, ovhosk::platform::kKeyRead);

        ByteVector text;
        // Text already in the vector must survive: the read appends, so "ninechars" arrives as
        // ">ninechars" with its zero.
        const char marker = '>';
        text.append(&marker, &marker + 1, status.get());
        readRegistryText(registry.keyPath().c_str(), c.name, text, status.get());
        EXPECT_EQ(std::string(text.begin(), text.end()), ">" + c.text);
        after = ovhosk::platform::testing::registryCounts();
        // Unlike the read as units with no extra access, the text read asks for the 32-bit view of
        // the registry.
        EXPECT_EQ(after.lastAccess, ovhosk::platform::kKeyRead | ovhosk::platform::kKeyWow64_32Key);
        // before was taken ahead of both reads, so the difference covers one open and one close
        // for each.
        EXPECT_EQ(after.opens - before.opens, 2u);
        EXPECT_EQ(after.closes - before.closes, 2u);
        EXPECT_EQ(status.status.code, 0) << testsupport::descriptionOf(status.status);
    }
}

// A failed open must end the read at once, so the query counter does not move.
TEST_F(RegistryTest, MissingKeyFailsToOpenAndIsNeverQueried) {
    HostStatus status;
    const auto before = ovhosk::platform::testing::registryCounts();
    WideVector target;
    readRegistryValue(u16(registry.keyPath() + "\\Missing").c_str(), u"x", 0, target, status.get());
    const OrderedJson expected = registryFailure("windowsRegistry", "RegOpenKeyEx failed", 2);
    EXPECT_EQ(ovhosk::platform::testing::registryCounts().queries, before.queries);
    EXPECT_EQ(status.status.code, ovplexerr_resourceNotFound);
    EXPECT_EQ(parseFailureDescription(status.status), expected);

    // A fresh status is needed, since a failure already held would keep the second read from
    // running. Both reads must give the same description, line included.
    HostStatus textStatus;
    ByteVector text;
    readRegistryText((registry.keyPath() + "\\Missing").c_str(), "x", text, textStatus.get());
    EXPECT_EQ(parseFailureDescription(textStatus.status), expected);
    EXPECT_EQ(text.count(), 0u);
}

// The key itself exists, so the open succeeds and has to be matched by a close although the query
// fails.
TEST_F(RegistryTest, MissingValueFailsToQueryAndTheKeyIsClosed) {
    const auto before = ovhosk::platform::testing::registryCounts();
    HostStatus status;
    readValue("Missing", status.get());
    const OrderedJson expected = registryFailure("stdpath", "RegQueryValue failed", 2);
    EXPECT_EQ(status.status.code, ovplexerr_resourceNotFound);
    EXPECT_EQ(parseFailureDescription(status.status), expected);
    const auto after = ovhosk::platform::testing::registryCounts();
    EXPECT_EQ(after.opens - before.opens, 1u);
    EXPECT_EQ(after.closes - before.closes, 1u);
}

TEST_F(RegistryTest, AFailureAlreadyHeldIsKeptAndNothingIsRead) {
    // The value exists, so an empty result can only come from the failure held beforehand, not
    // from a missing value.
    registry.setUnits("", "v", u"value");
    const char* earlier = R"({"error_constant":"earlier"})";
    HostStatus status(-3, earlier);
    const auto before = ovhosk::platform::testing::registryCounts();
    EXPECT_EQ(readValue("v", status.get()), u"");
    ByteVector text;
    readRegistryText(registry.keyPath().c_str(), "v", text, status.get());
    EXPECT_EQ(text.count(), 0u);
    EXPECT_EQ(ovhosk::platform::testing::registryCounts().opens, before.opens);
    EXPECT_EQ(status.status.code, -3);
    EXPECT_EQ(testsupport::descriptionOf(status.status), earlier);
}

TEST_F(RegistryTest, AFailureReplacesAWarning) {
    // A positive code is a warning: it does not stop the read, and neither its code nor its text
    // may remain once the read fails.
    HostStatus status(4, R"({"warning":1})");
    readValue("Missing", status.get());
    const OrderedJson expected = registryFailure("stdpath", "RegQueryValue failed", 2);
    EXPECT_EQ(status.status.code, ovplexerr_resourceNotFound);
    EXPECT_EQ(parseFailureDescription(status.status), expected);
}

// The label names the allocation meant to fail, and allowed how many get through before it: the
// text read passes two and fails at its buffer, or passes three and fails at the text.
TEST_F(RegistryTest, RunningOutOfMemoryStopsTheReadAndClosesTheKey) {
    registry.setUnits("", "v", u"value");
    const struct {
        const char* label;
        unsigned allowed;
        bool asText;
    } cases[] = {
        {"the read's buffer", 0, false},
        {"the text read's key path", 0, true},
        {"the text read's buffer", 2, true},
        {"the text", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = ovhosk::platform::testing::registryCounts();
        HostStatus status;
        {
            // The inner scope ends the failing heap before the checks, which allocate memory
            // themselves.
            testsupport::FailingHeap heap(c.allowed);
            if (c.asText) {
                ByteVector text;
                readRegistryText(registry.keyPath().c_str(), "v", text, status.get());
            } else {
                readValue("v", status.get());
            }
        }
        testsupport::expectMemoryFull(status.status);
        const auto after = ovhosk::platform::testing::registryCounts();
        // Equality covers both outcomes: a read that failed before opening counts 0 and 0, a later
        // failure 1 and 1.
        EXPECT_EQ(after.opens - before.opens, after.closes - before.closes);
    }
}

}  // namespace

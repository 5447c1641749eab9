#include "ovtrelonmgr/trace.h"

#include "err/ErrorCodes.h"
#include "err/ErrorDescription.h"
#include "err/Exception.h"
#include "stderrCapture.h"
#include "testFiles.h"

#include <functional>
#include <gtest/gtest.h>
#include <ovtrelonmgr_trace.h>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using ovtrelonmgr::trace::kLineBound;
using ovtrelonmgr::trace::Line;
using ovtrelonmgr::trace::Step;

// What one Line of the step "expanded_path" writes when its "path" is text,
// in a traced request of its own: the whole line as the seam got it, and
// the member's value as written.
struct Written {
    std::string line;
    std::string value;
};

// The value of "path" in a line that the trace wrote, in either mode: all
// that follows the key up to the line's end.
std::string pathOf(const std::string& line, bool json) {
    const std::string key =
        json ? ",\"" OVTRELON_TRACE_KEY_PATH "\":" : " " OVTRELON_TRACE_KEY_PATH "=";
    const std::string close = json ? "}\n" : "\n";
    const size_t at = line.find(key);
    if (at == std::string::npos || line.size() < at + key.size() + close.size() ||
        line.compare(line.size() - close.size(), close.size(), close) != 0) {
        ADD_FAILURE() << "no " << key << " in " << line;
        return std::string();
    }
    return line.substr(at + key.size(), line.size() - close.size() - at - key.size());
}

// Writes the line of each text within one traced request; room, when not 0,
// is the room that the line's bound leaves the last text, quotes included:
// it is padded at its start with 'x' until the line would be the bound long
// with a text of that size. The padding is taken off the value again.
std::vector<Written> writeLines(const std::vector<std::string>& texts, size_t room = 0,
                                const char* mode = "json") {
    const bool json = std::string(mode) == "json";
    testsupport::ScopedEnvironmentVariable debug("OVTRELON_DEBUG", mode);
    // The lines that write makes in a request of their own, each with its
    // line end; the request's own line is not one of them. Standard error
    // is caught around the whole request, since a request writes to the
    // file that descriptor 2 named when it began.
    const auto linesOf = [](const std::function<void()>& write) {
        testsupport::StderrCapture capture;
        {
            ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::createSession, nullptr);
            write();
        }
        const std::string text = capture.finish();
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            const size_t next = end == std::string::npos ? text.size() : end + 1;
            lines.push_back(text.substr(start, next - start));
            start = next;
        }
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    };
    // The line of an empty text shows what the rest of the line takes.
    size_t padding = 0;
    if (room != 0) {
        const std::vector<std::string> empty =
            linesOf([] { Line(Step::expandedPath).text(OVTRELON_TRACE_KEY_PATH, "", 0); });
        const size_t others = empty.empty() ? 0 : empty.front().size() - 2;
        padding = kLineBound - others - room;
    }
    const std::vector<std::string> lines = linesOf([&] {
        for (const std::string& text : texts) {
            const std::string padded = std::string(padding, 'x') + text;
            Line(Step::expandedPath).text(OVTRELON_TRACE_KEY_PATH, padded.data(), padded.size());
        }
    });
    EXPECT_EQ(lines.size(), texts.size());
    std::vector<Written> written;
    for (const std::string& text : lines) {
        Written line{text, std::string()};
        line.value = pathOf(line.line, json);
        if (line.value.compare(1, padding, std::string(padding, 'x')) != 0) {
            ADD_FAILURE() << "the padding is not whole: " << line.line;
        } else {
            line.value.erase(1, padding);
        }
        written.push_back(std::move(line));
    }
    written.resize(texts.size());
    return written;
}

std::string quoted(const std::string& text, size_t room = 0, const char* mode = "json") {
    return writeLines({text}, room, mode).at(0).value;
}

// Every text member is a JSON string whose bytes are valid UTF-8: escapes
// where JSON wants them, U+FFFD for each maximal ill-formed part; in text
// lines the same.
TEST(TraceText, IsEscapedAndValidUtf8) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* label;
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "C:\\plug-ins\\a.dll", "\"C:\\\\plug-ins\\\\a.dll\""},
        {"quote and controls", "\"\n\r\t\b\f\x01\x1f\x7f",
         "\"\\\"\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\""},
        // C1 controls (U+009B is a terminal's CSI) and the Unicode line and
        // paragraph separators; their neighbours go as they are.
        {"C1 controls", "\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009b\\u009f\xC2\xA0\""},
        {"line and paragraph separators", "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA",
         "\"\xE2\x80\xA7\\u2028\\u2029\xE2\x80\xAA\""},
        {"zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"well-formed sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"stray continuation byte", "a\x80z", "\"a" + kReplacement + "z\""},
        {"lead byte that begins nothing", "\xC0\xAF\xFF",
         "\"" + kReplacement + kReplacement + kReplacement + "\""},
        {"overlong three-byte form", "\xE0\x80\xAF",
         "\"" + kReplacement + kReplacement + kReplacement + "\""},
        {"surrogate", "\xED\xA0\x80", "\"" + kReplacement + kReplacement + kReplacement + "\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         "\"" + kReplacement + kReplacement + kReplacement + kReplacement + "\""},
        {"sequence cut by the end", "ab\xF0\x9F\x98", "\"ab" + kReplacement + "\""},
        {"sequence cut by a quote", "\xE2\x82\"", "\"" + kReplacement + "\\\"\""},
    };
    for (const char* mode : {"json", "text"}) {
        for (const Case& c : cases) {
            EXPECT_EQ(quoted(c.text, 0, mode), c.json) << c.label << " in " << mode;
        }
    }
}

// A text that would make its line longer than the bound is cut by its
// written size: at the start of the character or escape that the bound falls
// into, with the marker behind it, so that the line is the bound at most.
TEST(TraceText, LongTextsAreCutByTheirWrittenSize) {
    struct Case {
        const char* label;
        std::string text;
        std::string json;
    };
    // Room for 16 bytes leaves 6 before the marker.
    const Case cases[] = {
        {"fits exactly", "abcdefghijklmn", "\"abcdefghijklmn\""},
        {"one byte over", "abcdefghijklmno", "\"abcdef...[cut]\""},
        {"escapes go whole", "\x01\x01\x01\x01\x01\x01\x01\x01", "\"\\u0001...[cut]\""},
        {"short escapes go whole", "ab\"\"\"\"\"\"\"\"", "\"ab\\\"\\\"...[cut]\""},
        {"character across the bound", "abcde\xC3\xA9zzzzzzzzz", "\"abcde...[cut]\""},
        {"replacement across the bound", "abcd\xFFzzzzzzzzzzz", "\"abcd...[cut]\""},
        {"replacement that fits", "abc\xFFzzzzzzzzzzzzz", "\"abc\xEF\xBF\xBD...[cut]\""},
    };
    for (const char* mode : {"json", "text"}) {
        for (const Case& c : cases) {
            const Written written = writeLines({c.text}, 16, mode).at(0);
            EXPECT_EQ(written.value, c.json) << c.label << " in " << mode;
            EXPECT_LE(written.line.size(), kLineBound) << c.label << " in " << mode;
        }
        EXPECT_EQ(writeLines({cases[0].text}, 16, mode).at(0).line.size(), kLineBound) << mode;
    }

    // A text far beyond the bound: cut to what the line leaves it.
    const Written huge = writeLines({std::string(50 << 20, 'x')}).at(0);
    EXPECT_EQ(huge.line.size(), kLineBound);
    const std::string kCut = "...[cut]\"";
    ASSERT_GT(huge.value.size(), kCut.size() + 1);
    EXPECT_EQ(huge.value.substr(huge.value.size() - kCut.size()), kCut);
    EXPECT_EQ(huge.value.substr(0, huge.value.size() - kCut.size()),
              "\"" + std::string(huge.value.size() - kCut.size() - 1, 'x'));
}

TEST(TraceText, LineAndColumnCountBytesFromOne) {
    struct Case {
        const char* text;
        size_t offset;
        size_t line;
        size_t column;
    };
    const Case cases[] = {
        {"{]", 1, 1, 2},       {"{\n]", 2, 2, 1},      {"{\r\n  ]", 5, 2, 3},
        {"\n\n\n x", 4, 4, 2}, {"\xC3\xA9x", 2, 1, 3}, {"", 0, 1, 1},
    };
    for (const Case& c : cases) {
        size_t line = 0;
        size_t column = 0;
        ovtrelonmgr::trace::lineAndColumn(c.text, c.offset, &line, &column);
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(column, c.column) << c.text;
    }
}

// The names that readers of the trace give the codes are those that the
// library's descriptions carry, for every code of the list.
TEST(TraceNames, CodeNamesAreTheDescriptionsErrorConstants) {
    for (const overr::ErrorCode& code : overr::kErrorCodes) {
        overr::Exception failure;
        err::beginFailure(&failure.status, code, SourceLocation{"f", 1, err::kOvtrelonComponent});
        ASSERT_NE(ovtrelontrace_codeName(code.code), nullptr) << code.code;
        EXPECT_EQ(failure.what(), std::string(R"({"error_constant":")") +
                                      ovtrelontrace_codeName(code.code) +
                                      R"(","file":"f","line":1,"component":"ovtrelon"})");
    }
    EXPECT_EQ(ovtrelontrace_codeName(0), nullptr);
    EXPECT_EQ(ovtrelontrace_codeName(3), nullptr);
}

}  // namespace

#ifndef _WIN32
// A request writes to the file that standard error named when it began,
// even when descriptor 2 is pointed elsewhere meanwhile (by a plug-in that
// sets up its own logging): the route chosen for that file never meets
// another kind of file, such as a terminal that nobody reads.
TEST(TraceOutput, LinesGoWhereStandardErrorPointedWhenTheRequestBegan) {
    testsupport::ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
    testsupport::StderrCapture capture;
    {
        ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::createSession, nullptr);
        const int saved = dup(2);
        const int elsewhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(saved, 0);
        ASSERT_GE(elsewhere, 0);
        ASSERT_EQ(dup2(elsewhere, 2), 2);
        Line(Step::expandedPath).text(OVTRELON_TRACE_KEY_PATH, "kept", 4);
        ASSERT_EQ(dup2(saved, 2), 2);
        close(saved);
        close(elsewhere);
    }
    const std::string lines = capture.finish();
    EXPECT_NE(lines.find("\"path\":\"kept\""), std::string::npos) << lines;
}
#endif

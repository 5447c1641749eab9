#include "reading/keptOutput.h"

#include "reading/trace.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using probe::KeptOutput;
using probe::KeptTrace;
using probe::kKeptOutputBytes;

const std::string kRequest = "{\"request\":1,\"step\":\"request\",\"call\":\"createTrelon\"}\n";
const std::string kResult =
    "{\"request\":1,\"step\":\"result\",\"call\":\"createTrelon\",\"code\":0}\n";

// A plug-in's text: numbered lines, so that any byte out of place shows.
std::string lines(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + "\n";
    text.resize(bytes);
    return text;
}

template <typename Keeper>
void feed(Keeper& keeper, const std::string& stream, std::size_t chunk) {
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        keeper.add(stream.data() + at, std::min(chunk, stream.size() - at));
}

// However the stream is cut into reads, the manager's lines before and
// after a flood are read, and the flood is kept as its head and its tail.
TEST(KeptTrace, KeepsTheManagersLinesAndTheEndsOfAFlood) {
    const std::string flood = lines(3 * kKeptOutputBytes + 12345);
    // The result follows text without a line end.
    const std::string stream = kRequest + flood + "no line end" + kResult;
    const std::string text = flood + "no line end\n";
    for (const std::size_t chunk :
         {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(65536), stream.size()}) {
        SCOPED_TRACE(chunk);
        KeptTrace kept;
        feed(kept, stream, chunk);
        kept.finish();
        probe::Trace trace;
        trace.appendCall(kept.capture());
        ASSERT_EQ(trace.steps().size(), 2u) << kept.capture().substr(0, 200);
        EXPECT_EQ(probe::textOf(trace.steps()[1], "step"), "result");
        const std::string output = kept.leftOut(trace.otherOutput());
        const std::string leftOut =
            "[" + std::to_string(text.size() - 2 * kKeptOutputBytes) + " bytes left out]\n";
        const std::string expected = text.substr(0, kKeptOutputBytes) +
                                     (text[kKeptOutputBytes - 1] == '\n' ? "" : "\n") + leftOut +
                                     text.substr(text.size() - kKeptOutputBytes);
        // Compared without printing 128 KiB.
        EXPECT_TRUE(output == expected)
            << output.size() << " bytes, expected " << expected.size() << "; first difference at "
            << std::mismatch(output.begin(), output.end(), expected.begin(), expected.end()).first -
                   output.begin();
    }
}

// A plug-in that writes lines shaped like the manager's, without end, gets
// no more of them kept than the bound, beside the head of other text; the
// rest is its text, of which the head and the tail are kept.
TEST(KeptTrace, KeepsNoMoreManagerShapedLinesThanItsBound) {
    const std::size_t forged = 10 * KeptTrace::kKeptTraceLines;
    std::string stream = kRequest;
    for (std::size_t i = 0; i < forged; ++i) stream += kResult;
    KeptTrace kept;
    feed(kept, stream, 4096);
    kept.finish();
    EXPECT_LE(kept.capture().size(),
              (KeptTrace::kKeptTraceLines + 1) * kResult.size() + kKeptOutputBytes);
    const std::string rest = kept.leftOut("");
    EXPECT_LE(rest.size(), 2 * kKeptOutputBytes + 64);
    EXPECT_NE(rest.find(" bytes left out]\n"), std::string::npos);
}

// Output within the head is kept as it came, and so is the capture.
TEST(KeptTrace, KeepsShortOutputAsItCame) {
    const std::string stream = "hello" + kRequest + "text\n" + kResult + "tail";
    KeptTrace kept;
    feed(kept, stream, 3);
    kept.finish();
    EXPECT_EQ(kept.capture(), stream);
    EXPECT_EQ(kept.leftOut("before"), "before");
    KeptOutput out;
    feed(out, stream, 5);
    EXPECT_EQ(out.text(), stream);
}

TEST(KeptOutput, CountsWhatItLeavesOut) {
    const std::string stream = lines(5 * kKeptOutputBytes);
    KeptOutput out;
    feed(out, stream, 1000);
    const std::string text = out.text();
    EXPECT_EQ(text.substr(0, kKeptOutputBytes), stream.substr(0, kKeptOutputBytes));
    EXPECT_EQ(text.substr(text.size() - kKeptOutputBytes),
              stream.substr(stream.size() - kKeptOutputBytes));
    const std::string count = "[" + std::to_string(3 * kKeptOutputBytes) + " bytes left out]\n";
    EXPECT_NE(text.find(count, kKeptOutputBytes), std::string::npos)
        << text.substr(kKeptOutputBytes, 100);
    EXPECT_LE(text.size(), 2 * kKeptOutputBytes + 1 + count.size());
}

}  // namespace

// What a child process writes, kept in bounded memory however much it
// writes: a plug-in's text as its first and last bytes with the count of
// those left out between them, and the manager's own trace lines whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace probe {

// How much of a plug-in's text is kept at each end.
inline constexpr std::size_t kKeptOutputBytes = std::size_t(64) << 10;

// The tail of a stream: its last kKeptOutputBytes bytes and how many came
// before them.
class OutputTail {
public:
    void add(const char* data, std::size_t size);
    // "" when nothing came; otherwise "[N bytes left out]\n" (after a line
    // end when before does not end with one) and the last bytes.
    std::string text(const std::string& before) const;

private:
    std::string ring_;
    std::size_t next_ = 0;  // where the oldest byte of a full ring lies
    std::uint64_t total_ = 0;
};

// A stream of text: its first kKeptOutputBytes bytes, then its tail.
class KeptOutput {
public:
    void add(const char* data, std::size_t size);
    std::string text() const { return tail_.text(head_); }

private:
    std::string head_;
    OutputTail tail_;
};

// A child's standard error as it comes: every line that may be the
// manager's (one that holds the start of a step within
// OVTRELON_TRACE_LINE_BOUND bytes of its end; at most kKeptTraceLines of
// them) in its place, with the other text around it as it came while that
// text fits in kKeptOutputBytes; the rest of the text is kept as a tail.
class KeptTrace {
public:
    static constexpr std::size_t kKeptTraceLines = 2048;

    void add(const char* data, std::size_t size);
    // Ends the last line, which may lack its line end.
    void finish();
    // What Trace::appendCall reads.
    const std::string& capture() const { return capture_; }
    // The plug-in's text that followed the part kept in capture(), as
    // OutputTail::text gives it after before.
    std::string leftOut(const std::string& before) const { return tail_.text(before); }

private:
    void line(const char* data, std::size_t size);
    void text(const char* data, std::size_t size);

    std::string capture_;
    std::string pending_;
    std::size_t headLeft_ = kKeptOutputBytes;
    std::size_t traceLines_ = 0;
    OutputTail tail_;
};

}  // namespace probe

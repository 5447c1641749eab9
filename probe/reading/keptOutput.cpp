#include "reading/keptOutput.h"

#include <algorithm>
#include <cstring>
#include <ovtrelonmgr_trace.h>
#include <string_view>

namespace probe {

namespace {

const char kStepStart[] = "{\"" OVTRELON_TRACE_KEY_REQUEST "\":";
constexpr std::size_t kBound = OVTRELON_TRACE_LINE_BOUND;

}  // namespace

void OutputTail::add(const char* data, std::size_t size) {
    total_ += size;
    if (size >= kKeptOutputBytes) {
        ring_.assign(data + size - kKeptOutputBytes, kKeptOutputBytes);
        next_ = 0;
        return;
    }
    const std::size_t room = kKeptOutputBytes - ring_.size();
    const std::size_t appended = std::min(room, size);
    ring_.append(data, appended);
    data += appended, size -= appended;
    while (size != 0) {
        const std::size_t run = std::min(size, kKeptOutputBytes - next_);
        std::memcpy(&ring_[next_], data, run);
        next_ = (next_ + run) % kKeptOutputBytes;
        data += run, size -= run;
    }
}

std::string OutputTail::text(const std::string& before) const {
    if (total_ == 0) return before;
    std::string result = before;
    const std::uint64_t leftOut = total_ - ring_.size();
    if (leftOut != 0) {
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += "[" + std::to_string(leftOut) + " bytes left out]\n";
    }
    result.append(ring_, next_, std::string::npos);
    result.append(ring_, 0, next_);
    return result;
}

void KeptOutput::add(const char* data, std::size_t size) {
    const std::size_t head = std::min(size, kKeptOutputBytes - head_.size());
    head_.append(data, head);
    if (head != size) tail_.add(data + head, size - head);
}

void KeptTrace::add(const char* data, std::size_t size) {
    // Past the head, text that holds no start of a step up to its last line
    // end goes to the tail at once.
    const std::string_view chunk(data, size);
    const std::size_t lastEnd = chunk.rfind('\n');
    constexpr std::size_t kStartLength = sizeof kStepStart - 1;
    // A start of a step may also span the line held and the chunk.
    const std::string seam =
        pending_.substr(pending_.size() - std::min(pending_.size(), kStartLength - 1)) +
        std::string(chunk.substr(0, kStartLength - 1));
    if (headLeft_ == 0 && lastEnd != std::string_view::npos &&
        chunk.find(kStepStart) == std::string_view::npos &&
        pending_.find(kStepStart) == std::string::npos &&
        seam.find(kStepStart) == std::string::npos) {
        pending_.append(data, lastEnd + 1);
        tail_.add(pending_.data(), pending_.size());
        pending_.assign(data + lastEnd + 1, size - lastEnd - 1);
        return;
    }
    pending_.append(data, size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = pending_.find('\n', start);
        if (end == std::string::npos) break;
        line(pending_.data() + start, end + 1 - start);
        start = end + 1;
    }
    // A line longer than the bound is no line of the manager's, but one may
    // end it (written after text without a line end): only its last bytes
    // are kept waiting for its end.
    if (pending_.size() - start > 2 * kBound) {
        const std::size_t keep = start + (pending_.size() - start) - kBound;
        text(pending_.data() + start, keep - start);
        start = keep;
    }
    pending_.erase(0, start);
}

void KeptTrace::finish() {
    if (!pending_.empty()) line(pending_.data(), pending_.size());
    pending_.clear();
}

void KeptTrace::line(const char* data, std::size_t size) {
    // A step lies at the line's start or, after text, within the bound of
    // its end.
    const std::size_t from = size > kBound ? size - kBound : 0;
    const std::string_view view(data, size);
    const std::size_t at =
        view.compare(0, sizeof kStepStart - 1, kStepStart) == 0 ? 0 : view.find(kStepStart, from);
    if (at == std::string_view::npos || traceLines_ == kKeptTraceLines) {
        text(data, size);
        return;
    }
    ++traceLines_;
    // Past the head, text before the step is the plug-in's and goes to the
    // tail, on a line of its own as the trace reads it.
    if (headLeft_ == 0 && at != 0) {
        text(data, at);
        text("\n", 1);
        data += at, size -= at;
    }
    capture_.append(data, size);
}

void KeptTrace::text(const char* data, std::size_t size) {
    const std::size_t head = std::min(size, headLeft_);
    capture_.append(data, head);
    headLeft_ -= head;
    if (head != size) tail_.add(data + head, size - head);
}

}  // namespace probe

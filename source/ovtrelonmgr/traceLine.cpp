// The lines of the step trace: a Line's members, made valid UTF-8 and
// escaped as they are added, cut to the line's bound and written in the
// request's mode when the line ends.
#include "err/Status.h"
#include "ovtrelonmgr/trace.h"
#include "utf/utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ovtrelonmgr_trace.h>
#include <string>
#include <vector>

namespace ovtrelonmgr::trace {

namespace {

const char* registryTypeName(uint32_t type) {
    static const char* const kNames[] = {"REG_NONE",
                                         "REG_SZ",
                                         "REG_EXPAND_SZ",
                                         "REG_BINARY",
                                         "REG_DWORD",
                                         "REG_DWORD_BIG_ENDIAN",
                                         "REG_LINK",
                                         "REG_MULTI_SZ",
                                         "REG_RESOURCE_LIST",
                                         "REG_FULL_RESOURCE_DESCRIPTOR",
                                         "REG_RESOURCE_REQUIREMENTS_LIST",
                                         "REG_QWORD"};
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}
// The JSON escape of one character, or null when it goes as it is: the
// controls, DEL, the C1 controls, U+2028 and U+2029 are escaped, so that no
// line can drive a terminal or end early in a reader that takes those for
// line ends.
const char* escapeOf(uint32_t c, char (&buffer)[8]) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        default:
            break;
    }
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0x2028 && c != 0x2029) {
        return nullptr;
    }
    // Six bytes and the terminator always fit.
    (void)std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    return buffer;
}

// The code point of the well-formed sequence of length bytes at p.
uint32_t codePointOf(const unsigned char* p, size_t length) {
    if (length == 1) return p[0];
    uint32_t c = p[0] & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3Fu);
    return c;
}

// Appends text as the inside of a JSON string, valid UTF-8 and escaped, as
// long as it adds at most bound bytes. Returns false when it stopped short
// (at the start of the character that did not fit).
bool appendEscaped(std::string& out, const char* text, size_t length, size_t bound) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    const size_t limit = out.size() + bound;
    while (p < end) {
        const utf::Utf8Sequence sequence = utf::measureUtf8(p, end);
        char buffer[8];
        const char* escape =
            sequence.wellFormed ? escapeOf(codePointOf(p, sequence.length), buffer) : nullptr;
        const size_t size = !sequence.wellFormed ? 3
                            : escape != nullptr  ? std::strlen(escape)
                                                 : sequence.length;
        if (out.size() + size > limit) return false;
        if (!sequence.wellFormed) {
            out += "\xEF\xBF\xBD";
        } else if (escape != nullptr) {
            out += escape;
        } else {
            out.append(reinterpret_cast<const char*>(p), sequence.length);
        }
        p += sequence.length;
    }
    return true;
}

// The longest start of escaped (text that appendEscaped wrote) that is at
// most bound bytes and ends between two characters.
size_t escapedPrefix(const std::string& escaped, size_t bound) {
    size_t at = 0;
    while (at < escaped.size()) {
        const auto c = static_cast<unsigned char>(escaped[at]);
        size_t size = 1;
        if (c == '\\') {
            size = at + 1 < escaped.size() && escaped[at + 1] == 'u' ? 6 : 2;
        } else if (c >= 0xF0) {
            size = 4;
        } else if (c >= 0xE0) {
            size = 3;
        } else if (c >= 0xC0) {
            size = 2;
        }
        if (at + size > bound) break;
        at += size;
    }
    return at;
}
// The punctuation of a line in each mode: the start, between the request's
// number and the step, after the step, before each key, between a key and
// its value, and the end.
struct Syntax {
    const char* open;
    const char* toStep;
    const char* afterStep;
    const char* beforeKey;
    const char* afterKey;
    const char* close;
};
constexpr Syntax kJsonSyntax{"{\"" OVTRELON_TRACE_KEY_REQUEST "\":",
                             ",\"" OVTRELON_TRACE_KEY_STEP "\":\"",
                             "\"",
                             ",\"",
                             "\":",
                             "}\n"};
constexpr Syntax kTextSyntax{OVTRELON_TRACE_TEXT_PREFIX "[", "] ", ":", " ", "=", "\n"};

}  // namespace

Line::Line(const Request* request, Step step) noexcept : step_(step) {
    if (request == nullptr) return;
    json_ = request->mode_ == Mode::json;
    number_ = request->number_;
    output_ = &*request->output_;
    on_ = true;
}

Line::~Line() { write(); }

template <typename Append>
Line& Line::member(const char* key, bool isText, Append append) noexcept {
    if (!on_) return *this;
    try {
        members_.push_back({key, std::string(), isText, true});
        members_.back().whole = append(members_.back().value);
    } catch (...) {
        on_ = false;
    }
    return *this;
}

Line& Line::text(const char* key, const char* value, size_t length) noexcept {
    return member(key, true,
                  [&](std::string& out) { return appendEscaped(out, value, length, kLineBound); });
}

Line& Line::text(const char* key, const char* value) noexcept {
    return text(key, value, std::strlen(value));
}

Line& Line::number(const char* key, long long value) noexcept {
    return member(key, false, [&](std::string& out) {
        out += std::to_string(value);
        return true;
    });
}

Line& Line::flag(const char* key, bool value) noexcept {
    return member(key, false, [&](std::string& out) {
        out += value ? "true" : "false";
        return true;
    });
}

Line& Line::pointer(const char* key, const void* value) noexcept {
    char digits[24] = "null";
    if (value != nullptr) {
        (void)std::snprintf(digits, sizeof digits, "\"0x%llx\"",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
    }
    return member(key, false, [&](std::string& out) {
        out += digits;
        return true;
    });
}

Line& Line::failed() noexcept {
    failed_ = true;
    return *this;
}

Line& Line::failure(const Status* status, const ovhosk::SystemFacts& facts) noexcept {
    if (!on_) return *this;
    failed();
    number(OVTRELON_TRACE_KEY_CODE, status->code);
    if (facts.hasCode) number(OVTRELON_TRACE_KEY_SYSTEM_CODE, facts.code);
    if (facts.text != nullptr) text(OVTRELON_TRACE_KEY_SYSTEM_TEXT, facts.text);
    if (facts.call != nullptr) text(OVTRELON_TRACE_KEY_FAILURE_DESC, facts.call);
    return *this;
}

Line& Line::registryRoot() noexcept {
    if (const char* root = ovhosk::platform::registryRoot()) {
        text(OVTRELON_TRACE_KEY_REGISTRY_ROOT, root);
    }
    return *this;
}

Line& Line::registryType(uint32_t type) noexcept {
    if (type == kNoRegistryType) return *this;
    if (const char* name = registryTypeName(type))
        return text(OVTRELON_TRACE_KEY_REGISTRY_TYPE, name);
    return number(OVTRELON_TRACE_KEY_REGISTRY_TYPE, type);
}

// The bytes that the texts take at most cap bytes each, quotes included.
size_t Line::textSize(size_t cap) const {
    size_t size = 0;
    for (const Member& m : members_) {
        if (!m.isText) continue;
        size +=
            m.whole && m.value.size() + 2 <= cap ? m.value.size() + 2 : std::max(cap, size_t{2});
    }
    return size;
}

// The whole line, or nothing when not even its fixed part fits the bound.
void Line::format(std::string& line) const {
    const Syntax* syntax = json_ ? &kJsonSyntax : &kTextSyntax;
    line.reserve(256);
    line += syntax->open;
    line += std::to_string(number_);
    line += syntax->toStep;
    line += ovtrelontrace::stepName(step_);
    line += syntax->afterStep;
    if (failed_ && !json_) line += " " OVTRELON_TRACE_TEXT_FAILED;
    size_t fixed = line.size() + std::strlen(syntax->close);
    for (const Member& m : members_) {
        fixed += std::strlen(syntax->beforeKey) + std::strlen(m.key) +
                 std::strlen(syntax->afterKey) + (m.isText ? 0 : m.value.size());
    }
    if (fixed >= kLineBound) {
        line.clear();
        return;
    }
    // The largest cap on each text that keeps the line within its bound:
    // short texts stay whole, the long ones share what is left.
    const size_t budget = kLineBound - fixed;
    size_t cap = budget;
    if (textSize(cap) > budget) {
        size_t low = 0;
        size_t high = budget;
        while (low < high) {
            const size_t middle = (low + high + 1) / 2;
            if (textSize(middle) <= budget) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        cap = low;
        if (textSize(cap) > budget) {
            line.clear();
            return;
        }
    }
    for (const Member& m : members_) {
        line += syntax->beforeKey;
        line += m.key;
        line += syntax->afterKey;
        if (!m.isText) {
            line += m.value;
        } else if (m.whole && m.value.size() + 2 <= cap) {
            line += '"';
            line += m.value;
            line += '"';
        } else {
            constexpr size_t kMarker = sizeof OVTRELON_TRACE_CUT_MARKER - 1;
            line += '"';
            if (cap >= 2 + kMarker) {
                line.append(m.value, 0, escapedPrefix(m.value, cap - 2 - kMarker));
                line += OVTRELON_TRACE_CUT_MARKER;
            }
            line += '"';
        }
    }
    line += syntax->close;
}

void Line::write() noexcept {
    if (!on_) return;
    on_ = false;
    try {
        std::string line;
        format(line);
        if (!line.empty()) {
            output_->write(line.data(), static_cast<uint32_t>(line.size()));
        }
    } catch (...) {
        // Dropped whole.
    }
}

void lineAndColumn(const char* text, size_t offset, size_t* line, size_t* column) noexcept {
    size_t lines = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++lines;
            lineStart = i + 1;
        }
    }
    *line = lines;
    *column = offset - lineStart + 1;
}

}  // namespace ovtrelonmgr::trace

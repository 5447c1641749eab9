#include "ovtrelonmgr/trace.h"

#include "err/Status.h"
#include "ovtrelonmgr/session.h"
#include "utf/utf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ovtrelonmgr_trace.h>
#include <string>
#include <system_error>
#include <vector>

namespace ovtrelonmgr::trace {

namespace {

enum Mode : int { kOff = 0, kText = 1, kJson = 2 };

std::atomic<uint32_t> requestCount{0};
// Traced requests under way in the process: while there are none, no step
// needs to look at the thread's current request.
std::atomic<int> tracedRequests{0};
thread_local const Request* current = nullptr;

bool equalsIgnoringCase(const char* value, const char* word) {
    for (; *word != 0; ++value, ++word) {
        const char c =
            *value >= 'A' && *value <= 'Z' ? static_cast<char>(*value - 'A' + 'a') : *value;
        if (c != *word) return false;
    }
    return *value == 0;
}

int readMode() noexcept {
    // Long enough for every word below; a longer value is text anyway.
    char16_t units[8];
    const uint32_t length =
        ovhosk::platform::getEnvironmentVariable(u"" OVTRELON_TRACE_VARIABLE, units, 8);
    if (length >= 8) return kText;
    // No word is outside ASCII.
    char value[8];
    for (uint32_t i = 0; i < length; ++i)
        value[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
    value[length] = 0;
    static const char* const kOffWords[] = {"", "0", "off", "false", "no", "none"};
    for (const char* word : kOffWords) {
        if (equalsIgnoringCase(value, word)) return kOff;
    }
    if (equalsIgnoringCase(value, OVTRELON_TRACE_VALUE_JSON)) return kJson;
    return kText;
}

const char* callName(Call call) {
    switch (call) {
        case Call::createSession:
            return OVTRELON_TRACE_CALL_CREATE_SESSION;
        case Call::createTrelon:
            return OVTRELON_TRACE_CALL_CREATE_TRELON;
        case Call::destroyTrelon:
            return OVTRELON_TRACE_CALL_DESTROY_TRELON;
        case Call::destroySession:
            return OVTRELON_TRACE_CALL_DESTROY_SESSION;
    }
    return "";
}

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
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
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

// Appends text as a JSON string of at most bound bytes, quotes included:
// whole when it fits, otherwise cut at the start of a character with the
// marker behind it.
void appendString(std::string& out, const char* text, size_t length, size_t bound) {
    constexpr size_t kMarker = sizeof OVTRELON_TRACE_CUT_MARKER - 1;
    if (bound < 2 + kMarker) return;
    out += '"';
    const size_t start = out.size();
    if (!appendEscaped(out, text, length, bound - 2)) {
        out.resize(start + escapedPrefix(out.substr(start), bound - 2 - kMarker));
        out += OVTRELON_TRACE_CUT_MARKER;
    }
    out += '"';
}

// The system's code and text that a failed status's description carries in
// "internal_error", and the registry call that failed ("desc" of
// "ovhosk_debug").
struct SystemFacts {
    bool hasCode = false;
    long long code = 0;
    std::vector<char> text;
    std::vector<char> call;
};

// Decodes the string value of the member key of the object at object.
void decodeMember(const char* object, const char* key, std::vector<char>& out) {
    if (object == nullptr) return;
    uint32_t count = 0;
    const char* raw = jpar_getString(jpar_findMember(object, key), &count);
    if (count == 0) return;
    out.assign(size_t{count} + 1, '\0');
    jpar_decodeString(raw, count, out.data());
}

void readSystemFacts(const Status* status, SystemFacts& facts) {
    if (status->json == nullptr) return;
    decodeMember(jpar_findMember(status->json, "ovhosk_debug"), "desc", facts.call);
    const char* member = jpar_findMember(status->json, "internal_error");
    if (member == nullptr) return;
    if (const char* code = jpar_findMember(member, "code")) {
        jpar_ValueInfo info;
        if (jpar_parseNumber(code, &info) != nullptr && info.length < 24) {
            char digits[24];
            std::memcpy(digits, info.start, info.length);
            digits[info.length] = 0;
            facts.code = std::strtoll(digits, nullptr, 10);
            facts.hasCode = true;
        }
    }
    decodeMember(member, "string", facts.text);
}

}  // namespace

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

// One line of a traced request, written when the object ends. The members
// are kept until then, so that the text members can be cut to what the
// line's bound leaves them. Every member is dropped, with the whole line,
// once memory runs out.
class Line {
public:
    Line(const Request* request, const char* step) noexcept {
        if (request == nullptr) return;
        syntax_ = request->mode_ == kJson ? &kJsonSyntax : &kTextSyntax;
        number_ = request->number_;
        step_ = step;
        on_ = true;
    }
    ~Line() {
        if (!on_) return;
        try {
            write();
        } catch (...) {
            // Dropped whole.
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& text(const char* key, const char* value, size_t length) noexcept {
        return member(key, true, [&](std::string& out) {
            return appendEscaped(out, value, length, kLineBound);
        });
    }
    Line& text(const char* key, const char* value) noexcept {
        return text(key, value, std::strlen(value));
    }
    Line& number(const char* key, long long value) noexcept {
        return member(key, false, [&](std::string& out) {
            out += std::to_string(value);
            return true;
        });
    }
    Line& flag(const char* key, bool value) noexcept {
        return member(key, false, [&](std::string& out) {
            out += value ? "true" : "false";
            return true;
        });
    }
    Line& pointer(const char* key, const void* value) noexcept {
        char digits[24] = "null";
        if (value != nullptr) {
            std::snprintf(digits, sizeof digits, "\"0x%llx\"",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
        }
        return member(key, false, [&](std::string& out) {
            out += digits;
            return true;
        });
    }
    // Marks the step as failed: text lines say so after the step's name.
    Line& failed() noexcept {
        failed_ = true;
        return *this;
    }
    // "code" and, when the description names them, "system_code",
    // "system_text" and the failed call's own words ("failure_desc").
    Line& failure(const Status* status) noexcept {
        if (!on_) return *this;
        failed();
        number(OVTRELON_TRACE_KEY_CODE, status->code);
        try {
            SystemFacts facts;
            readSystemFacts(status, facts);
            if (facts.hasCode) number(OVTRELON_TRACE_KEY_SYSTEM_CODE, facts.code);
            if (!facts.text.empty()) text(OVTRELON_TRACE_KEY_SYSTEM_TEXT, facts.text.data());
            if (!facts.call.empty()) text(OVTRELON_TRACE_KEY_FAILURE_DESC, facts.call.data());
        } catch (...) {
            on_ = false;
        }
        return *this;
    }
    Line& registryRoot() noexcept {
        if (const char* root = ovhosk::platform::registryRoot()) {
            text(OVTRELON_TRACE_KEY_REGISTRY_ROOT, root);
        }
        return *this;
    }

private:
    struct Member {
        const char* key;
        // Numbers, flags and pointers as written; a text's escaped inside,
        // without quotes, at most kLineBound bytes.
        std::string value;
        bool isText;
        // False when value stopped short of the whole text.
        bool whole;
    };

    template <typename Append>
    Line& member(const char* key, bool isText, Append append) noexcept {
        if (!on_) return *this;
        try {
            members_.push_back({key, std::string(), isText, true});
            members_.back().whole = append(members_.back().value);
        } catch (...) {
            on_ = false;
        }
        return *this;
    }

    // The bytes that the texts take at most cap bytes each, quotes included.
    size_t textSize(size_t cap) const {
        size_t size = 0;
        for (const Member& m : members_) {
            if (!m.isText) continue;
            size += m.whole && m.value.size() + 2 <= cap ? m.value.size() + 2
                                                         : std::max(cap, size_t{2});
        }
        return size;
    }

    void write() {
        std::string line;
        line.reserve(256);
        line += syntax_->open;
        line += std::to_string(number_);
        line += syntax_->toStep;
        line += step_;
        line += syntax_->afterStep;
        if (failed_ && syntax_ == &kTextSyntax) line += " " OVTRELON_TRACE_TEXT_FAILED;
        size_t fixed = line.size() + std::strlen(syntax_->close);
        for (const Member& m : members_) {
            fixed += std::strlen(syntax_->beforeKey) + std::strlen(m.key) +
                     std::strlen(syntax_->afterKey) + (m.isText ? 0 : m.value.size());
        }
        if (fixed >= kLineBound) return;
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
            if (textSize(cap) > budget) return;
        }
        for (const Member& m : members_) {
            line += syntax_->beforeKey;
            line += m.key;
            line += syntax_->afterKey;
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
        line += syntax_->close;
        ovhosk::platform::writeTraceLine(line.data(), static_cast<uint32_t>(line.size()));
    }

    const Syntax* syntax_ = &kTextSyntax;
    uint32_t number_ = 0;
    const char* step_ = "";
    std::vector<Member> members_;
    bool failed_ = false;
    bool on_ = false;
};

namespace {

const Request* traced() noexcept {
    if (tracedRequests.load(std::memory_order_relaxed) == 0) return nullptr;
    return current;
}

}  // namespace

Request::Request(Call call, const Session* session, const char* name, const char* directory,
                 const Trelon* translator) noexcept
    : mode_(readMode()), call_(call) {
    if (mode_ == kOff) return;
    number_ = ++requestCount;
    previous_ = current;
    current = this;
    ++tracedRequests;
    Line line(this, OVTRELON_TRACE_STEP_REQUEST);
    line.text(OVTRELON_TRACE_KEY_CALL, callName(call));
    if (call == Call::createTrelon) {
        if (name != nullptr) line.text(OVTRELON_TRACE_KEY_NAME, name);
        line.text(OVTRELON_TRACE_KEY_DIRECTORY,
                  directory != nullptr ? directory : OVTRELON_TRACE_DIRECTORY_DEFAULT);
        line.flag(OVTRELON_TRACE_KEY_DIRECTORY_GIVEN, directory != nullptr);
    }
    if (call != Call::createSession) line.pointer(OVTRELON_TRACE_KEY_SESSION, session);
    if (call == Call::destroyTrelon) line.pointer(OVTRELON_TRACE_KEY_TRANSLATOR, translator);
}

Request::~Request() {
    if (mode_ == kOff) return;
    current = previous_;
    --tracedRequests;
}

void Request::writeResult(const Status* status, const void* result) noexcept {
    Line line(this, OVTRELON_TRACE_STEP_RESULT);
    line.text(OVTRELON_TRACE_KEY_CALL, callName(call_));
    line.number(OVTRELON_TRACE_KEY_CODE, status != nullptr ? status->code : 0);
    if (call_ == Call::createTrelon && result != nullptr) {
        line.pointer(OVTRELON_TRACE_KEY_TRANSLATOR, result);
    }
    if (call_ == Call::createSession && result != nullptr) {
        line.pointer(OVTRELON_TRACE_KEY_SESSION, result);
    }
    if (found_ >= 0) line.flag(OVTRELON_TRACE_KEY_FOUND, found_ == 1);
}

bool active() noexcept { return traced() != nullptr; }

void heldFailure(const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    const std::string message = OVTRELON_TRACE_HELD_FAILURE_HEAD + std::to_string(status->code) +
                                OVTRELON_TRACE_HELD_FAILURE_TAIL;
    Line(request, OVTRELON_TRACE_STEP_HELD_FAILURE)
        .failed()
        .number(OVTRELON_TRACE_KEY_CODE, status->code)
        .text(OVTRELON_TRACE_KEY_MESSAGE, message.c_str());
}

void registrationSearch(const char* path, size_t directoryLength, bool found) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_REGISTRATION_SEARCH);
    line.text(OVTRELON_TRACE_KEY_VARIABLE, OVTRELON_REGISTRATION_PATH_VARIABLE)
        .text(OVTRELON_TRACE_KEY_DIRECTORY, path, directoryLength)
        .text(OVTRELON_TRACE_KEY_PATH, path)
        .flag(OVTRELON_TRACE_KEY_FOUND, found);
}

void registrationPathIgnored(const char* value) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_REGISTRATION_SEARCH);
    line.text(OVTRELON_TRACE_KEY_VARIABLE, OVTRELON_REGISTRATION_PATH_VARIABLE)
        .text(OVTRELON_TRACE_KEY_VALUE, value)
        .flag(OVTRELON_TRACE_KEY_IGNORED, true)
        .text(OVTRELON_TRACE_KEY_REASON, OVTRELON_TRACE_REASON_PRIVILEGED);
}

void sharedDir(const char* directory, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_SHARED_DIR);
    line.text(OVTRELON_TRACE_KEY_KEY, OVTRELON_SHARED_DIR_KEY)
        .text(OVTRELON_TRACE_KEY_VALUE_NAME, OVTRELON_SHARED_DIR_VALUE)
        .registryRoot();
    if (err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text(OVTRELON_TRACE_KEY_DIR, directory);
    }
}

void registrationUnopened(const char* path, size_t directoryLength, int error) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_REGISTRATION_FILE);
    line.failed()
        .text(OVTRELON_TRACE_KEY_DIRECTORY, path, directoryLength)
        .text(OVTRELON_TRACE_KEY_PATH, path);
    if (error == 0) {
        line.text(OVTRELON_TRACE_KEY_ERROR, "the file cannot be opened");
        return;
    }
    try {
        line.text(OVTRELON_TRACE_KEY_ERROR, std::generic_category().message(error).c_str());
    } catch (...) {
        line.text(OVTRELON_TRACE_KEY_ERROR, "the file cannot be opened");
    }
    line.number(OVTRELON_TRACE_KEY_SYSTEM_CODE, error);
}

void registrationFile(const char* path, size_t directoryLength, long long size) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_REGISTRATION_FILE);
    line.text(OVTRELON_TRACE_KEY_DIRECTORY, path, directoryLength)
        .text(OVTRELON_TRACE_KEY_PATH, path)
        .number(OVTRELON_TRACE_KEY_SIZE, size);
}

void jsonValidation(const char* text, const jpar_ErrorInfo* error) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_JSON_VALIDATION);
    line.flag(OVTRELON_TRACE_KEY_OK, error == nullptr);
    if (error == nullptr) return;
    line.failed();
    const auto offset = static_cast<size_t>(error->errorPos - text);
    size_t lineNumber;
    size_t column;
    testing::lineAndColumn(text, offset, &lineNumber, &column);
    line.text(OVTRELON_TRACE_KEY_JPAR_ERROR, jpar_errorName(error->errorCode));
    line.number(OVTRELON_TRACE_KEY_OFFSET, static_cast<long long>(offset));
    line.number(OVTRELON_TRACE_KEY_LINE, static_cast<long long>(lineNumber));
    line.number(OVTRELON_TRACE_KEY_COLUMN, static_cast<long long>(column));
}

void libraryPath(const char* path, int32_t code) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_LIBRARY_PATH);
    if (path != nullptr) {
        line.text(OVTRELON_TRACE_KEY_PATH, path);
    } else {
        line.failed().flag(OVTRELON_TRACE_KEY_OK, false).number(OVTRELON_TRACE_KEY_CODE, code);
    }
}

void builtinVariable(const char* name, const char* value, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_PATH_VARIABLE);
    line.text(OVTRELON_TRACE_KEY_NAME, name)
        .text(OVTRELON_TRACE_KEY_SOURCE, OVTRELON_TRACE_SOURCE_BUILTIN)
        .text(OVTRELON_TRACE_KEY_BUILTIN, name);
    if (err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text(OVTRELON_TRACE_KEY_VALUE, value);
    }
}

void registryVariable(const char* name, const char* key, uint32_t type, const char* value,
                      uint32_t length, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_PATH_VARIABLE);
    line.text(OVTRELON_TRACE_KEY_NAME, name)
        .text(OVTRELON_TRACE_KEY_SOURCE, OVTRELON_TRACE_SOURCE_REGISTRY)
        .text(OVTRELON_TRACE_KEY_KEY, key)
        .text(OVTRELON_TRACE_KEY_VALUE_NAME, name);
    if (type != kNoRegistryType) {
        const char* typeName = registryTypeName(type);
        if (typeName != nullptr) {
            line.text(OVTRELON_TRACE_KEY_REGISTRY_TYPE, typeName);
        } else {
            line.number(OVTRELON_TRACE_KEY_REGISTRY_TYPE, type);
        }
    }
    line.registryRoot();
    if (value == nullptr || err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text(OVTRELON_TRACE_KEY_VALUE, value, length);
    }
}

void skippedVariable(const char* name) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    // After a failure the reference's name is no longer cut out of the path.
    Line line(request, OVTRELON_TRACE_STEP_PATH_VARIABLE);
    if (*name != 0) line.text(OVTRELON_TRACE_KEY_NAME, name);
    line.flag(OVTRELON_TRACE_KEY_SKIPPED, true);
}

void expandedPath(const char* path, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_EXPANDED_PATH);
    if (err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text(OVTRELON_TRACE_KEY_PATH, path);
    }
}

void loaded(const char* path, ovhosk::platform::ModuleHandle library,
            const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_LOAD);
    line.text(OVTRELON_TRACE_KEY_PATH, path).flag(OVTRELON_TRACE_KEY_OK, library != nullptr);
    if (library != nullptr) {
        line.pointer(OVTRELON_TRACE_KEY_LIBRARY, library);
    } else {
        line.failure(status);
    }
}

void entryPoint(bool found, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_ENTRY_POINT);
    line.text(OVTRELON_TRACE_KEY_SYMBOL, OVTRELON_ENTRY_POINT_NAME)
        .flag(OVTRELON_TRACE_KEY_OK, found);
    if (!found) line.failure(status);
}

void pluginResult(const Trelon* translator, const Status* status, const char* exception) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, OVTRELON_TRACE_STEP_PLUGIN_RESULT);
    if (err::holdsFailure(status) || exception != nullptr) line.failed();
    line.pointer(OVTRELON_TRACE_KEY_TRANSLATOR, translator)
        .number(OVTRELON_TRACE_KEY_CODE, status->code)
        .flag(OVTRELON_TRACE_KEY_WARNING_DROPPED, status->code > 0);
    if (exception != nullptr) line.text(OVTRELON_TRACE_KEY_EXCEPTION, exception);
}

void linked(const Trelon* translator, const Session* session) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line(request, OVTRELON_TRACE_STEP_LINK)
        .pointer(OVTRELON_TRACE_KEY_TRANSLATOR, translator)
        .number(OVTRELON_TRACE_KEY_ENTRIES, static_cast<long long>(session->entryCount));
}

void releasing(const Trelon* translator) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line(request, OVTRELON_TRACE_STEP_RELEASE).pointer(OVTRELON_TRACE_KEY_TRANSLATOR, translator);
}

void unloading(ovhosk::platform::ModuleHandle library) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line(request, OVTRELON_TRACE_STEP_UNLOAD).pointer(OVTRELON_TRACE_KEY_LIBRARY, library);
}

namespace testing {

std::string jsonString(const char* text, size_t length, size_t bound) {
    std::string out;
    appendString(out, text, length, bound);
    return out;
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

}  // namespace testing

}  // namespace ovtrelonmgr::trace

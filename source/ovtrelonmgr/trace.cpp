#include "ovtrelonmgr/trace.h"

#include "err/Status.h"
#include "ovtrelonmgr/session.h"
#include "utf/utf.h"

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

constexpr char kSharedDirKey[] = "SOFTWARE\\Orvane\\Common\\Installer";
constexpr char kSharedDirValue[] = "OVSHAREDDIR";

std::atomic<uint32_t> requestCount{0};
// Traced requests under way in the process: while there are none, no step
// needs to look at the thread's current request.
std::atomic<int> tracedRequests{0};
thread_local const Request* current = nullptr;

int readMode() noexcept {
    char value[8];
    const uint32_t length = ovhosk::platform::readTraceSwitch(value, sizeof value);
    if (length == 0 || (length == 1 && value[0] == '0')) return kOff;
    if (length == 4 && std::strcmp(value, "json") == 0) return kJson;
    return kText;
}

const char* callName(Call call) {
    switch (call) {
        case Call::createSession:
            return "createSession";
        case Call::createTrelon:
            return "createTrelon";
        case Call::destroyTrelon:
            return "destroyTrelon";
        case Call::destroySession:
            return "destroySession";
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

// Appends text as the inside of a JSON string: valid UTF-8, escaped.
void appendEscaped(std::string& out, const char* text, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    while (p < end) {
        const utf::Utf8Sequence sequence = utf::measureUtf8(p, end);
        if (!sequence.wellFormed) {
            out += "\xEF\xBF\xBD";
            p += sequence.length;
            continue;
        }
        if (sequence.length > 1) {
            out.append(reinterpret_cast<const char*>(p), sequence.length);
            p += sequence.length;
            continue;
        }
        const unsigned char c = *p++;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

// Appends text as a JSON string, cut at kTextBound bytes (at the start of
// the sequence that the bound falls into) with the marker behind it.
void appendString(std::string& out, const char* text, size_t length) {
    out += '"';
    if (length <= kTextBound) {
        appendEscaped(out, text, length);
    } else {
        size_t cut = kTextBound;
        for (int back = 0;
             back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
             ++back) {
            --cut;
        }
        appendEscaped(out, text, cut);
        out += kCutMarker;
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

// One line of a traced request, written when the object ends. Every member
// is dropped, with the whole line, once memory runs out.
class Line {
public:
    Line(const Request* request, const char* step) noexcept : json_(false) {
        if (request == nullptr) return;
        json_ = request->mode_ == kJson;
        try {
            text_.reserve(256);
            const std::string number = std::to_string(request->number_);
            if (json_) {
                text_ += "{\"request\":";
                text_ += number;
                text_ += ",\"step\":\"";
                text_ += step;
                text_ += '"';
            } else {
                text_ += "ovtrelon: [";
                text_ += number;
                text_ += "] ";
                text_ += step;
                text_ += ':';
            }
            on_ = true;
        } catch (...) {
            on_ = false;
        }
    }
    ~Line() {
        if (!on_) return;
        try {
            text_ += json_ ? "}\n" : "\n";
        } catch (...) {
            return;
        }
        ovhosk::platform::writeTraceLine(text_.data(), static_cast<uint32_t>(text_.size()));
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& text(const char* key, const char* value, size_t length) noexcept {
        return member(key, [&] { appendString(text_, value, length); });
    }
    Line& text(const char* key, const char* value) noexcept {
        return text(key, value, std::strlen(value));
    }
    Line& number(const char* key, long long value) noexcept {
        return member(key, [&] { text_ += std::to_string(value); });
    }
    Line& flag(const char* key, bool value) noexcept {
        return member(key, [&] { text_ += value ? "true" : "false"; });
    }
    Line& pointer(const char* key, const void* value) noexcept {
        if (value == nullptr) return member(key, [&] { text_ += "null"; });
        char digits[24];
        std::snprintf(digits, sizeof digits, "\"0x%llx\"",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
        return member(key, [&] { text_ += digits; });
    }
    // "code" and, when the description names them, "system_code",
    // "system_text" and the failed call's own words ("failure_desc").
    Line& failure(const Status* status) noexcept {
        if (!on_) return *this;
        number("code", status->code);
        try {
            SystemFacts facts;
            readSystemFacts(status, facts);
            if (facts.hasCode) number("system_code", facts.code);
            if (!facts.text.empty()) text("system_text", facts.text.data());
            if (!facts.call.empty()) text("failure_desc", facts.call.data());
        } catch (...) {
            on_ = false;
        }
        return *this;
    }
    Line& registryRoot() noexcept {
        if (const char* root = ovhosk::platform::registryRoot()) text("registry_root", root);
        return *this;
    }

private:
    template <typename Append>
    Line& member(const char* key, Append append) noexcept {
        if (!on_) return *this;
        try {
            if (json_) {
                text_ += ",\"";
                text_ += key;
                text_ += "\":";
            } else {
                text_ += ' ';
                text_ += key;
                text_ += '=';
            }
            append();
        } catch (...) {
            on_ = false;
        }
        return *this;
    }

    std::string text_;
    bool json_;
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
    Line line(this, "request");
    line.text("call", callName(call));
    if (call == Call::createTrelon) {
        if (name != nullptr) line.text("name", name);
        line.text("directory", directory != nullptr ? directory : "default");
        line.flag("directory_given", directory != nullptr);
    }
    if (call != Call::createSession) line.pointer("session", session);
    if (call == Call::destroyTrelon) line.pointer("translator", translator);
}

Request::~Request() {
    if (mode_ == kOff) return;
    current = previous_;
    --tracedRequests;
}

void Request::writeResult(const Status* status, const void* result) noexcept {
    Line line(this, "result");
    line.text("call", callName(call_));
    line.number("code", status != nullptr ? status->code : 0);
    if (call_ == Call::createTrelon && result != nullptr) line.pointer("translator", result);
    if (call_ == Call::createSession && result != nullptr) line.pointer("session", result);
    if (found_ >= 0) line.flag("found", found_ == 1);
}

bool active() noexcept { return traced() != nullptr; }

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
    Line line(request, "shared_dir");
    line.text("key", kSharedDirKey).text("value_name", kSharedDirValue).registryRoot();
    if (err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text("dir", directory);
    }
}

void registrationUnopened(const char* path, size_t directoryLength, int error) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "registration_file");
    line.text("directory", path, directoryLength).text("path", path);
    if (error == 0) {
        line.text("error", "the file cannot be opened");
        return;
    }
    try {
        line.text("error", std::generic_category().message(error).c_str());
    } catch (...) {
        line.text("error", "the file cannot be opened");
    }
    line.number("system_code", error);
}

void registrationFile(const char* path, size_t directoryLength, long long size) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "registration_file");
    line.text("directory", path, directoryLength).text("path", path).number("size", size);
}

void jsonValidation(const char* text, const jpar_ErrorInfo* error) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "json_validation");
    line.flag("ok", error == nullptr);
    if (error == nullptr) return;
    const auto offset = static_cast<size_t>(error->errorPos - text);
    size_t lineNumber;
    size_t column;
    testing::lineAndColumn(text, offset, &lineNumber, &column);
    line.text("jpar_error", jpar_errorName(error->errorCode));
    line.number("offset", static_cast<long long>(offset));
    line.number("line", static_cast<long long>(lineNumber));
    line.number("column", static_cast<long long>(column));
}

void libraryPath(const char* path, int32_t code) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "library_path");
    if (path != nullptr) {
        line.text("path", path);
    } else {
        line.flag("ok", false).number("code", code);
    }
}

void builtinVariable(const char* name, const char* value, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "path_variable");
    line.text("name", name).text("source", "builtin").text("builtin", name);
    if (err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text("value", value);
    }
}

void registryVariable(const char* name, const char* key, uint32_t type, const char* value,
                      uint32_t length, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "path_variable");
    line.text("name", name).text("source", "registry").text("key", key).text("value_name", name);
    if (type != kNoRegistryType) {
        const char* typeName = registryTypeName(type);
        if (typeName != nullptr) {
            line.text("registry_type", typeName);
        } else {
            line.number("registry_type", type);
        }
    }
    line.registryRoot();
    if (value == nullptr || err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text("value", value, length);
    }
}

void skippedVariable(const char* name) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    // After a failure the reference's name is no longer cut out of the path.
    Line line(request, "path_variable");
    if (*name != 0) line.text("name", name);
    line.flag("skipped", true);
}

void expandedPath(const char* path, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "expanded_path");
    if (err::holdsFailure(status)) {
        line.failure(status);
    } else {
        line.text("path", path);
    }
}

void load(const char* path, ovhosk::platform::ModuleHandle library, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "load");
    line.text("path", path).flag("ok", library != nullptr);
    if (library != nullptr) {
        line.pointer("library", library);
    } else {
        line.failure(status);
    }
}

void entryPoint(bool found, const Status* status) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "entry_point");
    line.text("symbol", OVTRELON_ENTRY_POINT_NAME).flag("ok", found);
    if (!found) line.failure(status);
}

void pluginResult(const Trelon* translator, const Status* status, const char* exception) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line line(request, "plugin_result");
    line.pointer("translator", translator)
        .number("code", status->code)
        .flag("warning_dropped", status->code > 0);
    if (exception != nullptr) line.text("exception", exception);
}

void link(const Trelon* translator, const Session* session) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line(request, "link")
        .pointer("translator", translator)
        .number("entries", static_cast<long long>(session->entryCount));
}

void release(const Trelon* translator) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line(request, "release").pointer("translator", translator);
}

void unload(ovhosk::platform::ModuleHandle library) noexcept {
    const Request* request = traced();
    if (request == nullptr) return;
    Line(request, "unload").pointer("library", library);
}

namespace testing {

std::string jsonString(const char* text, size_t length) {
    std::string out;
    appendString(out, text, length);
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

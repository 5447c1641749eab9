#include "reading/trace.h"

#include <algorithm>

namespace probe {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if (!isContinuation(byte(i + k))) return 0;
    const unsigned char second = byte(i + 1);
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) ||
        (c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f))
        return 0;
    return length;
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            result += "\xef\xbf\xbd";
            ++i;
        } else {
            result.append(text, i, length);
            i += length;
        }
    }
    return result;
}

namespace {

enum class Kind { any, text, truth, number, count, pointer, textOrNumber };

// The type of each member that the library writes; members not named here
// may hold anything.
Kind kindOf(const std::string& key) {
    static const struct {
        const char* key;
        Kind kind;
    } kKinds[] = {
        {OVTRELON_TRACE_KEY_REQUEST, Kind::count},
        {OVTRELON_TRACE_KEY_STEP, Kind::text},
        {OVTRELON_TRACE_KEY_CODE, Kind::number},
        {OVTRELON_TRACE_KEY_SYSTEM_CODE, Kind::number},
        {OVTRELON_TRACE_KEY_SYSTEM_TEXT, Kind::text},
        {OVTRELON_TRACE_KEY_FAILURE_DESC, Kind::text},
        {OVTRELON_TRACE_KEY_CALL, Kind::text},
        {OVTRELON_TRACE_KEY_NAME, Kind::text},
        {OVTRELON_TRACE_KEY_DIRECTORY, Kind::text},
        {OVTRELON_TRACE_KEY_DIRECTORY_GIVEN, Kind::truth},
        {OVTRELON_TRACE_KEY_SESSION, Kind::pointer},
        {OVTRELON_TRACE_KEY_TRANSLATOR, Kind::pointer},
        {OVTRELON_TRACE_KEY_MESSAGE, Kind::text},
        {OVTRELON_TRACE_KEY_KEY, Kind::text},
        {OVTRELON_TRACE_KEY_VALUE_NAME, Kind::text},
        {OVTRELON_TRACE_KEY_REGISTRY_ROOT, Kind::text},
        {OVTRELON_TRACE_KEY_DIR, Kind::text},
        {OVTRELON_TRACE_KEY_PATH, Kind::text},
        {OVTRELON_TRACE_KEY_SIZE, Kind::count},
        {OVTRELON_TRACE_KEY_ERROR, Kind::text},
        {OVTRELON_TRACE_KEY_OK, Kind::truth},
        {OVTRELON_TRACE_KEY_JPAR_ERROR, Kind::text},
        {OVTRELON_TRACE_KEY_OFFSET, Kind::count},
        {OVTRELON_TRACE_KEY_LINE, Kind::count},
        {OVTRELON_TRACE_KEY_COLUMN, Kind::count},
        {OVTRELON_TRACE_KEY_SOURCE, Kind::text},
        {OVTRELON_TRACE_KEY_BUILTIN, Kind::text},
        {OVTRELON_TRACE_KEY_REGISTRY_TYPE, Kind::textOrNumber},
        {OVTRELON_TRACE_KEY_VALUE, Kind::text},
        {OVTRELON_TRACE_KEY_SKIPPED, Kind::truth},
        {OVTRELON_TRACE_KEY_LIBRARY, Kind::pointer},
        {OVTRELON_TRACE_KEY_SYMBOL, Kind::text},
        {OVTRELON_TRACE_KEY_WARNING_DROPPED, Kind::truth},
        {OVTRELON_TRACE_KEY_EXCEPTION, Kind::text},
        {OVTRELON_TRACE_KEY_ENTRIES, Kind::count},
        {OVTRELON_TRACE_KEY_FOUND, Kind::truth},
    };
    for (const auto& k : kKinds)
        if (key == k.key) return k.kind;
    return Kind::any;
}

bool hasKind(const Json& value, Kind kind) {
    switch (kind) {
        case Kind::any:
            return true;
        case Kind::text:
            return value.is_string();
        case Kind::truth:
            return value.is_boolean();
        case Kind::number:
            return value.is_number_integer();
        case Kind::count:
            return value.is_number_unsigned() ||
                   (value.is_number_integer() && value.get<std::int64_t>() >= 0);
        case Kind::pointer:
            return value.is_string() || value.is_null();
        case Kind::textOrNumber:
            return value.is_string() || value.is_number_integer();
    }
    return false;
}

}  // namespace

std::string mistypedMember(const Json& step) {
    if (!step.is_object()) return std::string();
    for (const auto& member : step.items())
        if (!hasKind(member.value(), kindOf(member.key()))) return member.key();
    return std::string();
}

namespace {

// True when the line is a step: an object with an integer "request" and a
// string "step".
bool isStep(const Json& line) {
    if (!line.is_object()) return false;
    const auto request = line.find(OVTRELON_TRACE_KEY_REQUEST);
    const auto step = line.find(OVTRELON_TRACE_KEY_STEP);
    return request != line.end() && request->is_number_integer() && step != line.end() &&
           step->is_string();
}

// True when the step is as the library writes it: "request" and "step" its
// first two members, and every member the probe knows of its type.
bool isManagersStep(const Json& step) {
    if (step.size() < 2) return false;
    auto it = step.begin();
    return it.key() == OVTRELON_TRACE_KEY_REQUEST && (++it).key() == OVTRELON_TRACE_KEY_STEP &&
           mistypedMember(step).empty();
}

Json parsedStep(const std::string& text) {
    if (text.empty() || text[0] != '{') return Json();
    Json line = Json::parse(validUtf8(text), nullptr, false);
    return isStep(line) ? line : Json();
}

// One line of captured standard error as it came, with its line end, and
// the step it is (null when it is none).
struct Line {
    Json step;
    std::string text;
};

// Splits the capture into lines. A step that follows other text on the same
// line (text written without a line end) becomes a line of its own, the
// text before it another.
std::vector<Line> splitLines(const std::string& captured) {
    static const std::string kStart = "{\"" OVTRELON_TRACE_KEY_REQUEST "\":";
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < captured.size()) {
        std::size_t end = captured.find('\n', start);
        if (end == std::string::npos) end = captured.size();
        std::size_t length = end - start;
        if (length != 0 && captured[end - 1] == '\r') --length;
        const std::string text = captured.substr(start, length);
        const std::string whole =
            captured.substr(start, std::min(end + 1, captured.size()) - start);
        Json step = parsedStep(text);
        // A step glued to other text is a whole line of the library's, so
        // it lies within the line bound of the end: looking no further back
        // keeps a long line of many "{"request":" from being parsed again
        // and again.
        std::size_t at =
            text.size() > OVTRELON_TRACE_LINE_BOUND ? text.size() - OVTRELON_TRACE_LINE_BOUND : 0;
        while (step.is_null()) {
            at = text.find(kStart, at + 1);
            if (at == std::string::npos) break;
            step = parsedStep(text.substr(at));
        }
        if (step.is_null()) {
            lines.push_back({Json(), whole});
        } else {
            if (at != 0) lines.push_back({Json(), text.substr(0, at) + "\n"});
            lines.push_back({std::move(step), whole.substr(at)});
        }
        start = end + 1;
    }
    return lines;
}

// The place of the step in the order the library writes them, or -1 for a
// step the probe does not know.
int orderOf(const std::string& step) {
    int index = 0;
    for (const ovtrelontrace::StepKeys& known : ovtrelontrace::kSteps) {
        if (step == known.step) return index;
        ++index;
    }
    return -1;
}

// True when the library can write next after previous within one request.
bool follows(const std::string& previous, const std::string& next) {
    const int before = orderOf(previous), after = orderOf(next);
    if (after < 0) return true;
    if (next == kStepRequest) return false;
    if (after > before) return true;
    // Steps that repeat (one per folder of the registration path searched,
    // one per path variable, one release per entry), and the next entry's
    // release after an unload.
    if (next == previous)
        return ovtrelontrace::stepRepeats(static_cast<ovtrelontrace::Step>(after));
    return next == kStepRelease && previous == kStepUnload;
}

std::string stepName(const Json& step) { return textOf(step, OVTRELON_TRACE_KEY_STEP); }
std::int64_t requestOf(const Json& step) { return numberOf(step, OVTRELON_TRACE_KEY_REQUEST, 0); }

}  // namespace

namespace {

enum Escape { kLineEnds = 1, kQuotes = 2 };

std::string escaped(const std::string& text, int keep) {
    static const char kHex[] = "0123456789abcdef";
    const std::string valid = validUtf8(text);
    std::string result;
    result.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
        unsigned code = 0x10000;  // none
        std::size_t length = 1;
        if (c < 0x20 || c == 0x7f) {
            code = c;
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            code = next, length = 2;
        } else if (c == 0xe2 && next == 0x80 && i + 2 < valid.size() &&
                   (valid[i + 2] == '\xa8' || valid[i + 2] == '\xa9')) {
            code = valid[i + 2] == '\xa8' ? 0x2028 : 0x2029, length = 3;
        }
        if (c == '\n' && (keep & kLineEnds) != 0) {
            result += '\n';
        } else if ((c == '"' || c == '\\') && (keep & kQuotes) == 0) {
            result += '\\';
            result += char(c);
        } else if (code == '\n' || code == '\t' || code == '\r') {
            result += code == '\n' ? "\\n" : code == '\t' ? "\\t" : "\\r";
        } else if (code != 0x10000) {
            result += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) result += kHex[(code >> shift) & 0xf];
            i += length - 1;
        } else {
            result += char(c);
        }
    }
    return result;
}

}  // namespace

std::string shown(const std::string& text) { return escaped(text, kQuotes); }

std::string shownLines(const std::string& text) { return escaped(text, kQuotes | kLineEnds); }

std::string quoted(const std::string& text) { return "\"" + escaped(text, 0) + "\""; }

void putText(Json& object, const std::string& key, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    const std::string valid = validUtf8(text);
    object[key] = valid;
    if (valid == text) return;
    std::string bytes;
    for (const char c : text) {
        bytes += kHex[static_cast<unsigned char>(c) >> 4];
        bytes += kHex[static_cast<unsigned char>(c) & 0xf];
    }
    object[key + "_bytes"] = bytes;
}

Trace Trace::read(const std::string& captured) {
    Trace trace;
    for (Line& line : splitLines(captured)) {
        if (line.step.is_null())
            trace.otherOutput_ += line.text;
        else
            trace.steps_.push_back(std::move(line.step));
    }
    return trace;
}

void Trace::appendCall(const std::string& captured, bool pluginReturned) {
    std::vector<Line> lines = splitLines(captured);
    std::int64_t request = 0;
    std::string previous;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        const std::string name = stepName(line.step);
        bool trusted = false;
        if (line.step.is_null() || !isManagersStep(line.step)) {
        } else if (request == 0) {
            trusted = name == kStepRequest && requestOf(line.step) > lastRequest_;
            if (trusted) request = lastRequest_ = requestOf(line.step);
        } else {
            trusted = requestOf(line.step) == request && follows(previous, name);
        }
        if (!trusted) {
            otherOutput_ += line.text;
            continue;
        }
        if (orderOf(name) >= 0) previous = name;
        // After its result only the next request's own first step counts.
        if (name == kStepResult) request = 0;
        const bool enteredPlugin =
            name == kStepEntryPoint && truthOf(line.step, OVTRELON_TRACE_KEY_OK, false);
        steps_.push_back(std::move(line.step));
        if (!enteredPlugin) continue;
        if (!pluginReturned) {
            for (std::size_t j = i + 1; j < lines.size(); ++j) otherOutput_ += lines[j].text;
            return;
        }
        // The plug-in's code runs until the manager writes what it returned;
        // anything in between is the plug-in's, however it looks.
        std::size_t back = lines.size();
        for (std::size_t j = lines.size(); j-- > i + 1;) {
            if (stepName(lines[j].step) == kStepPluginResult &&
                requestOf(lines[j].step) == request) {
                back = j;
                break;
            }
        }
        for (std::size_t j = i + 1; j < back; ++j) otherOutput_ += lines[j].text;
        i = back - 1;
    }
}

void Trace::append(const Trace& other) {
    steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
    otherOutput_ += other.otherOutput_;
}

const Json* Trace::last(const char* step) const {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        if (textOf(*it, OVTRELON_TRACE_KEY_STEP) == step) return &*it;
    return nullptr;
}

std::vector<const Json*> Trace::all(const char* step) const {
    std::vector<const Json*> found;
    for (const Json& s : steps_)
        if (textOf(s, OVTRELON_TRACE_KEY_STEP) == step) found.push_back(&s);
    return found;
}

std::string textOf(const Json& object, const char* member) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t numberOf(const Json& object, const char* member, std::int64_t otherwise) {
    if (!object.is_object()) return otherwise;
    const auto it = object.find(member);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : otherwise;
}

bool truthOf(const Json& object, const char* member, bool otherwise) {
    if (!object.is_object()) return otherwise;
    const auto it = object.find(member);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

bool has(const Json& object, const char* member) {
    if (!object.is_object()) return false;
    const auto it = object.find(member);
    return it != object.end() && !it->is_null();
}

}  // namespace probe

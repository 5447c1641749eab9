// Drives the description writer with member sequences decoded from the
// input, into a status whose callback grants, refuses, over-grants or falsely
// claims growth at calls the input chooses. After every step the text must
// be what a model of the appended members predicts, read back by a strict
// JSON parser: the members written so far in order, the member that did not
// fit and everything after it missing, and the text untouched where the
// writer had nothing to write to. The code, once recorded, is kept, and the
// buffer keeps its layout.
//
// The input, read from the front (past its end every read gives zeros):
//   byte    bits 0-1 the callback: 1 the library's default, 2 none, else the
//           scheduled host; bits 2-4 the host's starting text (kHostTexts,
//           0 none); bits 5-6 the starting code (kStartCodes)
//   byte    room beyond the starting text
//   8 bytes the host's answers to its first 32 growth requests, two bits
//           each, lowest first (Answer)
//   then steps: a byte choosing the step (Step), and its arguments: texts
//           end at a zero byte, numbers are 4 bytes little-endian.
#include "err/ErrorDescription.h"
#include "err/Status.h"
#include "fuzzChecks.h"
#include "hostStatus.h"
#include "json/jpar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using fuzz::withIllFormedUtf8Replaced;

class Input {
public:
    Input(const uint8_t* data, size_t size) : next_(data), end_(data + size) {}
    bool atEnd() const { return next_ == end_; }
    uint8_t byte() { return atEnd() ? 0 : *next_++; }
    uint32_t word() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{byte()} << shift;
        return value;
    }
    uint64_t doubleWord() { return word() | uint64_t{word()} << 32; }
    std::string text() {
        const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(next_, 0, end_ - next_));
        std::string value(next_, stop != nullptr ? stop : end_);
        next_ = stop != nullptr ? stop + 1 : end_;
        return value;
    }

private:
    const uint8_t* next_;
    const uint8_t* end_;
};

// A JSON value of the kinds the writer makes. Members keep their order and
// their duplicates, which a parser's own object type would not.
struct Member;
struct Value {
    enum class Kind { string, integer, object } kind = Kind::object;
    std::string text;
    int64_t integer = 0;
    std::vector<Member> members;
    bool operator==(const Value& other) const;
};
struct Member {
    std::string key;
    Value value;
    bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};
bool Value::operator==(const Value& other) const {
    return kind == other.kind && text == other.text && integer == other.integer &&
           members == other.members;
}

Value stringValue(const std::string& text) {
    Value value;
    value.kind = Value::Kind::string;
    value.text = withIllFormedUtf8Replaced(text);
    return value;
}

Value integerValue(int64_t integer) {
    Value value;
    value.kind = Value::Kind::integer;
    value.integer = integer;
    return value;
}

Member member(const std::string& key, Value value) {
    return Member{withIllFormedUtf8Replaced(key), std::move(value)};
}

// Builds a Value from the parser's events; refuses everything the writer
// never writes (arrays, booleans, null, fractions, a top level that is not
// an object).
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(Value& root) : root_(root) {}

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t value) override { return put(integerValue(value)); }
    bool number_unsigned(number_unsigned_t value) override {
        return value <= INT64_MAX && put(integerValue(static_cast<int64_t>(value)));
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& value) override {
        Value text;
        text.kind = Value::Kind::string;
        text.text = value;
        return put(std::move(text));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (open_.empty()) {
            if (started_) return false;
            started_ = true;
            open_.push_back(&root_);
            return true;
        }
        if (!put(Value{})) return false;
        open_.push_back(&open_.back()->members.back().value);
        return true;
    }
    bool key(string_t& value) override {
        key_ = value;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool put(Value value) {
        if (open_.empty()) return false;
        open_.back()->members.push_back(Member{key_, std::move(value)});
        return true;
    }

    Value& root_;
    std::vector<Value*> open_;
    std::string key_;
    bool started_ = false;
};

// Parses text into value; false when it is not a JSON object of the
// writer's kinds of values.
bool parseObject(const char* text, Value& value) {
    value = Value{};
    TreeBuilder builder(value);
    // Strict: JSON text is UTF-8, and nlohmann refuses ill-formed UTF-8.
    return nlohmann::json::sax_parse(std::string(text), &builder);
}

size_t depthOf(const Value& value) {
    size_t depth = 0;
    for (const Member& m : value.members) depth = std::max(depth, depthOf(m.value));
    return depth + 1;
}

// What the host's callback answers to one growth request.
enum Answer : unsigned { kGrant, kRefuse, kGrantMore, kClaimWithoutGrowing };

// A host's status whose callback answers the growth requests as scheduled
// and releases the buffer whenever asked.
struct ScheduledHost {
    Status status;
    uint64_t schedule;
    unsigned requests = 0;
};

bool OVTRELON_CALL scheduledReallocJson(Status* status, uint32_t size) {
    auto* host = reinterpret_cast<ScheduledHost*>(status);
    if (size == 0) return testsupport::exactReallocJson(status, 0);
    const unsigned request = host->requests++;
    const unsigned answer = request < 32 ? (host->schedule >> (2 * request)) & 3 : kGrant;
    switch (answer) {
        case kRefuse:
            return false;
        case kGrantMore:
            return testsupport::exactReallocJson(status, size + 61);
        case kClaimWithoutGrowing:
            return true;
        default:
            return testsupport::exactReallocJson(status, size);
    }
}

// Starting texts of a host's buffer: objects the writer appends to, with and
// without whitespace, and texts it must leave alone.
constexpr const char* kHostTexts[] = {
    "{}", "{ }", "{\"host\":\"x\",\"n\":{\"m\":-1}}", "not json", " {}", "{\r\n\t}",
};
constexpr int32_t kStartCodes[] = {0, 7, -1, ovplexerr_invalidParameter};
constexpr const overr::ErrorCode* kCodes[] = {&overr::kMemoryFull, &overr::kSoftwareFault,
                                              &overr::kInvalidParameter, &overr::kResourceNotFound};

enum Step : uint8_t {
    kBeginFailure,
    kOpenWriter,
    kAddString,
    kAddInt,
    kAddUnsigned,
    kOpenObject,
    kCloseObject,
    kAddLocation,
    kStepCount
};

// The status and what its text is expected to be: no buffer, an object equal
// to model, or a host's text that the writer must not touch.
class Run {
public:
    explicit Run(Input& input) : input_(input) {
        const uint8_t setup = input.byte();
        const uint8_t room = input.byte();
        host_.schedule = input.doubleWord();
        host_.status = Status{kStartCodes[(setup >> 5) & 3], 0, scheduledReallocJson, nullptr};
        callback_ = setup & 3;
        if (callback_ == 1) host_.status.reallocJson = defaultReallocJson;
        if (callback_ == 2) host_.status.reallocJson = nullptr;
        const unsigned text = (setup >> 2) & 7;
        if (text != 0 && text <= std::size(kHostTexts)) {
            const char* hostText = kHostTexts[text - 1];
            testsupport::setBuffer(host_.status, hostText,
                                   static_cast<uint32_t>(std::strlen(hostText)) + 2 + room);
            if (hostText[0] == '{') {
                OVTRELON_FUZZ_CHECK(parseObject(hostText, model_));
                state_ = State::object;
            } else {
                raw_ = hostText;
                state_ = State::raw;
            }
        }
        code_ = host_.status.code;
        writer_ = DescriptionWriter{nullptr, growDescription, &host_.status};
    }

    ~Run() {
        if (callback_ == 1) {
            releaseStatus(&host_.status);
            OVTRELON_FUZZ_CHECK(host_.status.json == nullptr);
        } else {
            std::free(host_.status.json);
        }
    }

    void step() {
        switch (input_.byte() % kStepCount) {
            case kBeginFailure:
                beginFailureStep();
                break;
            case kOpenWriter:
                openWriterStep();
                break;
            case kAddString: {
                const std::string key = input_.text();
                const std::string text = input_.text();
                append(addString(writer_, key.c_str(), text.c_str()),
                       {member(key, stringValue(text))});
                break;
            }
            case kAddInt: {
                const std::string key = input_.text();
                const auto number = static_cast<int32_t>(input_.word());
                append(addInt(writer_, key.c_str(), number), {member(key, integerValue(number))});
                break;
            }
            case kAddUnsigned: {
                const std::string key = input_.text();
                const uint32_t number = input_.word();
                append(addUnsigned(writer_, key.c_str(), number),
                       {member(key, integerValue(number))});
                break;
            }
            case kOpenObject: {
                const std::string key = input_.text();
                const bool written = append(openObject(writer_, key.c_str()), {member(key, {})});
                if (written) path_.push_back(objectAtPath(model_)->members.size() - 1);
                break;
            }
            case kCloseObject:
                closeObjectStep();
                break;
            case kAddLocation: {
                const std::string file = input_.text();
                const std::string component = input_.text();
                const auto line = static_cast<int32_t>(input_.word());
                const SourceLocation location{file.c_str(), line, component.c_str()};
                append(addLocation(writer_, location), locationMembers(location));
                break;
            }
        }
        checkStatus();
    }

private:
    enum class State { absent, object, raw };

    static std::vector<Member> locationMembers(const SourceLocation& location) {
        return {member("file", stringValue(location.file)),
                member("line", integerValue(location.line)),
                member("component", stringValue(location.component))};
    }

    Value* objectAtPath(Value& root) const {
        Value* object = &root;
        for (size_t index : path_) {
            if (object->kind != Value::Kind::object || index >= object->members.size()) {
                return nullptr;
            }
            object = &object->members[index].value;
        }
        return object->kind == Value::Kind::object ? object : nullptr;
    }

    // Takes the writer that an adding step returned. The text must now hold
    // the first k of members at the writer's object, all of them exactly
    // when the writer is still positioned, none when it was not before.
    // Returns true when all were written.
    bool append(DescriptionWriter result, const std::vector<Member>& members) {
        const bool wasPositioned = writer_.position != nullptr;
        writer_ = result;
        const bool written = writer_.position != nullptr;
        OVTRELON_FUZZ_CHECK(wasPositioned || !written);
        if (!wasPositioned) return false;
        OVTRELON_FUZZ_CHECK(state_ == State::object && host_.status.json != nullptr);
        Value actual;
        OVTRELON_FUZZ_CHECK(parseObject(host_.status.json, actual));
        Value* expected = objectAtPath(model_);
        const Value* got = objectAtPath(actual);
        OVTRELON_FUZZ_CHECK(expected != nullptr && got != nullptr);
        OVTRELON_FUZZ_CHECK(got->members.size() >= expected->members.size());
        const size_t added = got->members.size() - expected->members.size();
        OVTRELON_FUZZ_CHECK(written ? added == members.size() : added < members.size());
        expected->members.insert(expected->members.end(), members.begin(),
                                 members.begin() + static_cast<ptrdiff_t>(added));
        return written;
    }

    void beginFailureStep() {
        const overr::ErrorCode& code = *kCodes[input_.byte() % std::size(kCodes)];
        const std::string file = input_.text();
        const std::string component = input_.text();
        const auto line = static_cast<int32_t>(input_.word());
        const SourceLocation location{file.c_str(), line, component.c_str()};
        const bool heldFailure = code_ < 0;
        DescriptionWriter writer = err::beginFailure(&host_.status, code, location);
        if (heldFailure) {
            OVTRELON_FUZZ_CHECK(writer.position == nullptr);
            writer_ = writer;
            path_.clear();
            return;
        }
        code_ = code.code;
        path_.clear();
        if (host_.status.json == nullptr) {
            OVTRELON_FUZZ_CHECK(writer.position == nullptr);
            state_ = State::absent;
            writer_ = writer;
            return;
        }
        // The reset leaves "{}", which the writer opened on.
        state_ = State::object;
        model_ = Value{};
        writer_.position = host_.status.json + 1;
        std::vector<Member> members = {member("error_constant", stringValue(code.constant))};
        for (Member& m : locationMembers(location)) members.push_back(std::move(m));
        append(writer, members);
    }

    void openWriterStep() {
        writer_ = openWriter(&host_.status);
        path_.clear();
        if (host_.status.json == nullptr) {
            OVTRELON_FUZZ_CHECK(writer_.position == nullptr);
            state_ = State::absent;
            return;
        }
        if (state_ == State::absent) {
            // The callback made the buffer: it holds "{}".
            state_ = State::object;
            model_ = Value{};
        }
        if (state_ == State::object && depthOf(model_) < jpar_maxDepth) {
            OVTRELON_FUZZ_CHECK(writer_.position != nullptr);
        }
        if (state_ == State::raw) OVTRELON_FUZZ_CHECK(writer_.position == nullptr);
    }

    void closeObjectStep() {
        const bool wasPositioned = writer_.position != nullptr;
        writer_ = closeObject(writer_);
        if (!wasPositioned) {
            OVTRELON_FUZZ_CHECK(writer_.position == nullptr);
        } else if (path_.empty()) {
            OVTRELON_FUZZ_CHECK(writer_.position == nullptr);
        } else {
            OVTRELON_FUZZ_CHECK(writer_.position != nullptr);
            path_.pop_back();
        }
    }

    void checkStatus() const {
        const Status& status = host_.status;
        fuzz::checkLayout(status);
        OVTRELON_FUZZ_CHECK(status.code == code_);
        switch (state_) {
            case State::absent:
                OVTRELON_FUZZ_CHECK(status.json == nullptr);
                break;
            case State::raw:
                OVTRELON_FUZZ_CHECK(status.json != nullptr && raw_ == status.json);
                break;
            case State::object: {
                OVTRELON_FUZZ_CHECK(status.json != nullptr);
                Value actual;
                OVTRELON_FUZZ_CHECK(parseObject(status.json, actual));
                OVTRELON_FUZZ_CHECK(actual == model_);
                break;
            }
        }
        if (writer_.position != nullptr) {
            OVTRELON_FUZZ_CHECK(writer_.position >= status.json &&
                                writer_.position < status.json + std::strlen(status.json));
            OVTRELON_FUZZ_CHECK(*writer_.position == '}');
        }
    }

    Input& input_;
    ScheduledHost host_;
    unsigned callback_ = 0;
    int32_t code_ = 0;
    DescriptionWriter writer_;
    State state_ = State::absent;
    Value model_;
    std::string raw_;
    // The writer's object in model_: the member index at each level.
    std::vector<size_t> path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    Run run(input);
    while (!input.atEnd()) run.step();
    return 0;
}

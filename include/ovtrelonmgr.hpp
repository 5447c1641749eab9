// ovtrelonmgr.hpp - owners for C++17 hosts of the translator manager.
//
// Header only, over the four functions of ovtrelonmgr.h; the library
// exports nothing of it. HostStatus owns a status and its buffer;
// SessionHandle and TranslatorHandle destroy their session and translator
// when they go out of scope. They can be moved, not copied.
//
//     ovtrelon::SessionHandle session;                      // throws ovtrelon::Error
//     ovtrelon::TranslatorHandle demo = session.create("demo");
//     MyTranslator* mine = demo.as<MyTranslator>();
//
// Names and directories are C strings, std::string or std::string_view; a
// null directory (nullptr, or a null const char*) is the default
// registration directory in every call. The manager's codes are also
// std::error_code values of errorCategory().
//
// <X11/Xlib.h> defines Status as a macro: include this header (or
// ovtrelonmgr.h) before it. Code after <X11/Xlib.h> uses HostStatus, or
// ::Status after #undef Status.
//
// A translator handle shares its session, so handles may be declared,
// ordered as class members, moved and reassigned in any order. Each handle
// follows the threading rule of the C interface: one session, and its
// translators, on one thread at a time; the session ends on the thread
// where its last handle ends.
#ifndef OVTRELONMGR_HPP
#define OVTRELONMGR_HPP

#if (defined(_MSVC_LANG) && _MSVC_LANG < 201703L) || (!defined(_MSVC_LANG) && __cplusplus < 201703L)
#error \
    "ovtrelonmgr.hpp needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17), or link ovtrelonmgr::ovtrelonmgr in CMake"
#endif

#include "ovtrelonmgr_host.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace ovtrelon {

// The manager's codes as std::error_code: message() is the error constant
// (ovtrelonhost_errorName), and memoryFull and invalidParameter compare
// equal to std::errc::not_enough_memory and std::errc::invalid_argument.
class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "ovtrelonmgr"; }
    std::string message(int code) const override {
        const char* constant = ovtrelonhost_errorName(code);
        if (constant != nullptr) return constant;
        return code == 0 ? "no failure" : "code " + std::to_string(code);
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        if (code == ovplexerr_memoryFull) return std::errc::not_enough_memory;
        if (code == ovplexerr_invalidParameter) return std::errc::invalid_argument;
        return std::error_condition(code, *this);
    }
};
inline const std::error_category& errorCategory() noexcept {
    static const ErrorCategory category;
    return category;
}
inline std::error_code makeErrorCode(std::int32_t code) noexcept {
    return std::error_code(static_cast<int>(code), errorCategory());
}

// A status with ovtrelonhost_reallocJson that frees its buffer when it ends.
// The calls of SessionHandle that take one clear it first, so that it
// always holds the outcome of the last call and never an older failure;
// get() hands it to the C functions, which keep a failure that it holds.
class HostStatus {
public:
    HostStatus() noexcept { ovtrelonhost_initStatus(&status_); }
    ~HostStatus() { ovtrelonhost_freeStatus(&status_); }
    HostStatus(HostStatus&& other) noexcept : status_(other.status_) {
        ovtrelonhost_initStatus(&other.status_);
    }
    HostStatus& operator=(HostStatus&& other) noexcept {
        if (this != &other) {
            ovtrelonhost_freeStatus(&status_);
            status_ = other.status_;
            ovtrelonhost_initStatus(&other.status_);
        }
        return *this;
    }
    HostStatus(const HostStatus&) = delete;
    HostStatus& operator=(const HostStatus&) = delete;

    // The status to pass to the C functions.
    Status* get() noexcept { return &status_; }
    const Status& status() const noexcept { return status_; }
    std::int32_t code() const noexcept { return status_.code; }
    std::error_code errorCode() const noexcept { return makeErrorCode(status_.code); }
    bool failed() const noexcept { return status_.code < 0; }
    // The description text; empty when there is none.
    std::string description() const {
        return status_.json != nullptr ? std::string(status_.json) : std::string();
    }
    // Code 0 and the description "{}", ready for the next call.
    void clear() noexcept { ovtrelonhost_clearStatus(&status_); }

private:
    Status status_;
};

// A failed create: the code and description that the status received, the
// name and directory asked for, and the error constant.
class Error : public std::runtime_error {
public:
    // A failure without a name: the session's creation.
    Error(std::int32_t code, const std::string& description)
        : Error(code, description, std::string(), std::nullopt, false) {}
    // The failed create of name in directory (none: the default
    // registration directory).
    Error(std::int32_t code, const std::string& description, const std::string& name,
          const std::optional<std::string>& directory)
        : Error(code, description, name, directory, true) {}

    std::int32_t code() const noexcept { return code_; }
    std::error_code errorCode() const noexcept { return makeErrorCode(code_); }
    const std::string& description() const noexcept { return description_; }
    // The name asked for; empty for a session's failure.
    const std::string& name() const noexcept { return name_; }
    // The directory asked for; none for the default registration directory.
    const std::optional<std::string>& directory() const noexcept { return directory_; }
    // The description's "error_constant", or the library's constant for the
    // code (ovtrelonhost_errorName); empty when neither names one.
    const std::string& errorConstant() const noexcept { return constant_; }

private:
    Error(std::int32_t code, const std::string& description, const std::string& name,
          const std::optional<std::string>& directory, bool named)
        : std::runtime_error(message(code, constantOf(code, description), name, directory, named)),
          code_(code),
          description_(description),
          name_(name),
          directory_(directory),
          constant_(constantOf(code, description)) {}

    // Every description the library writes starts with its error constant.
    static std::string constantOf(std::int32_t code, const std::string& description) {
        static const char kLead[] = "{\"error_constant\":\"";
        const std::size_t begin = sizeof kLead - 1;
        if (description.compare(0, begin, kLead) == 0) {
            const std::size_t end = description.find('"', begin);
            if (end != std::string::npos) return description.substr(begin, end - begin);
        }
        const char* name = ovtrelonhost_errorName(code);
        return name != nullptr ? std::string(name) : std::string();
    }
    // The length of the well-formed UTF-8 sequence at text[at], or 0.
    static std::size_t sequenceAt(const std::string& text, std::size_t at,
                                  std::uint32_t& codePoint) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned char lead = byte(at);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || at + length > text.size()) return 0;
        codePoint = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80) return 0;
            codePoint = (codePoint << 6) | (byte(at + i) & 0x3Fu);
        }
        const bool shortest = length == 1 || (length == 2 && codePoint >= 0x80) ||
                              (length == 3 && codePoint >= 0x800) ||
                              (length == 4 && codePoint >= 0x10000);
        const bool scalar = codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
        return shortest && scalar ? length : 0;
    }
    // Whether the trace escapes this character: the controls, DEL, the C1
    // controls, U+2028 and U+2029, which could drive a terminal or end a
    // line early.
    static bool isControl(std::uint32_t c) {
        return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    }
    // Text for the message's one line, as the trace writes text: controls
    // as \u escapes (\n, \t, ... for the common ones), bytes that are not
    // UTF-8 as U+FFFD; in a quoted text also the quote and the backslash.
    static std::string printable(const std::string& text, bool quoted) {
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            std::uint32_t c = 0;
            const std::size_t length = sequenceAt(text, at, c);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++at;
                continue;
            }
            const char shortForm = c == '\b'                           ? 'b'
                                   : c == '\f'                         ? 'f'
                                   : c == '\n'                         ? 'n'
                                   : c == '\r'                         ? 'r'
                                   : c == '\t'                         ? 't'
                                   : quoted && (c == '"' || c == '\\') ? static_cast<char>(c)
                                                                       : '\0';
            if (shortForm != '\0') {
                out += '\\';
                out += shortForm;
            } else if (isControl(c)) {
                static const char kHex[] = "0123456789abcdef";
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
            } else {
                out.append(text, at, length);
            }
            at += length;
        }
        return out;
    }
    // One argument of the probe's command line, quoted so that pasting the
    // line runs the probe on exactly this text and nothing else; false when
    // the text cannot be carried safely: a control character or bytes that
    // are not UTF-8, which no quoting that every shell reads alike keeps on
    // one line, and for cmd.exe also a quote, % or !.
    static bool shellArgument(const std::string& text, std::string& out) {
        bool plain = !text.empty(), escapes = false;
        for (std::size_t at = 0; at < text.size();) {
            std::uint32_t c = 0;
            const std::size_t length = sequenceAt(text, at, c);
            if (length == 0 || isControl(c)) escapes = true;
#if defined(_WIN32)
            const std::string_view punctuation = "_-.,/:@+=\\";
#else
            const std::string_view punctuation = "_-.,/:@+=";
#endif
            const bool safe = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                              (c < 0x80 && c != 0 &&
                               punctuation.find(static_cast<char>(c)) != std::string_view::npos);
            plain = plain && length != 0 && safe;
            at += length == 0 ? 1 : length;
        }
        if (escapes) return false;
        if (plain) {
            out += text;
            return true;
        }
#if defined(_WIN32)
        // cmd.exe expands % (and ! with delayed expansion) even inside
        // quotes, and no escape there keeps a quote literal.
        if (text.find_first_of("\"%!") != std::string::npos) return false;
        out += '"';
        out += text;
        // Backslashes before the closing quote are doubled, or the program
        // would read \" as a quote of the text.
        for (std::size_t i = text.size(); i > 0 && text[i - 1] == '\\'; --i) out += '\\';
        out += '"';
#else
        // Single quotes keep every byte in every POSIX shell; a quote ends
        // them, is escaped and starts them again.
        out += '\'';
        for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += '\'';
#endif
        return true;
    }
    // One line: what failed, the constant and code, and what to run next.
    static std::string message(std::int32_t code, const std::string& constant,
                               const std::string& name, const std::optional<std::string>& directory,
                               bool named) {
        const std::string failure =
            (constant.empty() ? std::string() : printable(constant, false) + ", ") + "code " +
            std::to_string(code);
        if (!named)
            return "ovtrelonmgr: cannot create a session (" + failure +
                   "); set OVTRELON_DEBUG=1 for the manager's trace";
        // "--" ends the probe's options, so that a name such as --all or
        // --library=PATH is read as the name it is.
        std::string probe = "ovtrelon-probe -- ";
        const bool quoted =
            shellArgument(name, probe) && (!directory || shellArgument(*directory, probe += ' '));
        if (!quoted)
            probe = directory ? "ovtrelon-probe -- NAME DIRECTORY with the name and directory above"
                              : "ovtrelon-probe -- NAME with the name above";
        return "ovtrelonmgr: cannot create translator \"" + printable(name, true) + "\"" +
               (directory ? " from " + printable(*directory, false) : std::string()) + " (" +
               failure + "): run " + probe + ", or set OVTRELON_DEBUG=1";
    }

    std::int32_t code_;
    std::string description_;
    std::string name_;
    std::optional<std::string> directory_;
    std::string constant_;
};

// A name or directory as a create call takes it: a C string, a std::string
// or a std::string_view, or none (nullptr, or a null C string), which for a
// directory is the default registration directory. It only refers to the
// text, which must last for the call.
class Text {
public:
    Text(std::nullptr_t) noexcept {}
    Text(const char* text) noexcept
        : text_(text != nullptr ? text : std::string_view()),
          given_(text != nullptr),
          terminated_(true) {}
    Text(const std::string& text) noexcept : text_(text), given_(true), terminated_(true) {}
    Text(std::string_view text) noexcept : text_(text), given_(true), terminated_(false) {}

    bool given() const noexcept { return given_; }
    std::string_view view() const noexcept { return text_; }
    std::optional<std::string> copy() const {
        return given_ ? std::optional<std::string>(std::string(text_)) : std::nullopt;
    }

private:
    friend class SessionHandle;
    // The text as the C functions take it (null when none), copied into
    // storage when the view does not end in a zero byte; false when it holds
    // a zero byte, where the library would cut it short.
    bool cString(std::string& storage, const char*& out) const {
        if (!given_) {
            out = nullptr;
            return true;
        }
        if (text_.find('\0') != std::string_view::npos) return false;
        if (terminated_) {
            out = text_.data();
        } else {
            storage.assign(text_);
            out = storage.c_str();
        }
        return true;
    }

    std::string_view text_;
    bool given_ = false;
    bool terminated_ = false;
};

// Owns one translator: destroys it when the handle ends. A handle made by
// SessionHandle::create or tryCreate also shares the ownership of the
// session, so it may outlive the session handle in any order, as a member
// of a class or after reassignment: the session then ends with its last
// translator handle.
class TranslatorHandle {
public:
    TranslatorHandle() noexcept = default;
    // Owns translator of session; session stays the caller's and must
    // outlive the handle.
    TranslatorHandle(::Session* session, Trelon* translator) noexcept
        : TranslatorHandle(std::shared_ptr<::Session>(std::shared_ptr<void>(), session),
                           translator) {}
    // Owns translator and shares the ownership of its session.
    TranslatorHandle(std::shared_ptr<::Session> session, Trelon* translator) noexcept
        : session_(translator != nullptr ? std::move(session) : nullptr), translator_(translator) {}
    ~TranslatorHandle() { reset(); }
    TranslatorHandle(TranslatorHandle&& other) noexcept
        : session_(std::move(other.session_)), translator_(other.translator_) {
        other.translator_ = nullptr;
    }
    TranslatorHandle& operator=(TranslatorHandle&& other) noexcept {
        if (this != &other) {
            reset();
            session_ = std::move(other.session_);
            translator_ = other.translator_;
            other.translator_ = nullptr;
        }
        return *this;
    }
    TranslatorHandle(const TranslatorHandle&) = delete;
    TranslatorHandle& operator=(const TranslatorHandle&) = delete;

    // The plug-in's object (null for an empty handle); it stays the handle's.
    Trelon* get() const noexcept { return translator_; }
    // The plug-in's object as the plug-in's own type T, whose first member
    // is its Trelon (or which derives from Trelon).
    template <class T>
    T* as() const noexcept {
        static_assert(std::is_class_v<T> && !std::is_same_v<T, Trelon>,
                      "as<T>() takes the plug-in's translator type; get() gives the Trelon");
        if constexpr (std::is_base_of_v<Trelon, T>) {
            return static_cast<T*>(translator_);
        } else {
            static_assert(std::is_standard_layout_v<T>,
                          "a translator type that holds its Trelon as its first member must be "
                          "standard-layout");
            return reinterpret_cast<T*>(translator_);
        }
    }
    // Gives up the translator without destroying it: the handle becomes
    // empty and its share of the session ends. The translator stays in its
    // session, which destroys it when it ends, or the caller destroys it
    // with ovtrelonmgr_destroyTrelon while a handle of that session lives.
    [[nodiscard]] Trelon* release() noexcept {
        Trelon* translator = translator_;
        translator_ = nullptr;
        session_.reset();
        return translator;
    }
    explicit operator bool() const noexcept { return translator_ != nullptr; }
    // Destroys the translator now, and the session when this was its last
    // owner; the handle becomes empty.
    void reset() noexcept {
        Trelon* translator = translator_;
        translator_ = nullptr;
        const std::shared_ptr<::Session> session = std::move(session_);
        if (translator != nullptr) ovtrelonmgr_destroyTrelon(session.get(), translator);
    }

private:
    std::shared_ptr<::Session> session_;
    Trelon* translator_ = nullptr;
};

// Owns a session, together with the translator handles made from it: the
// session is destroyed, with every translator still in it, when the session
// handle and all of those have ended.
class SessionHandle {
public:
    // Creates a session; throws Error when that fails, std::bad_alloc when
    // the handle's own bookkeeping finds no memory.
    SessionHandle() {
        HostStatus status;
        session_ = own(status);
        if (session_ == nullptr) throw Error(status.code(), status.description());
    }
    // Creates a session without throwing: an empty handle on failure, with
    // the failure in status (-52000 without a description when the handle's
    // own bookkeeping finds no memory).
    explicit SessionHandle(HostStatus& status) noexcept {
        status.clear();
        try {
            session_ = own(status);
        } catch (const std::bad_alloc&) {
            if (!status.failed()) status.get()->code = ovplexerr_memoryFull;
        }
    }
    SessionHandle(SessionHandle&& other) noexcept = default;
    SessionHandle& operator=(SessionHandle&& other) noexcept = default;
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

    ::Session* get() const noexcept { return session_.get(); }
    explicit operator bool() const noexcept { return session_ != nullptr; }

    // Creates the translator name from directory (none: the default
    // registration directory); throws Error with the code and description
    // of the failure, the name and the directory. An empty handle (moved
    // from) fails as the library does for a null session (-52005); so does
    // a name or directory with a zero byte inside, where the library would
    // cut it short, without a description.
    [[nodiscard]] TranslatorHandle create(Text name, Text directory = nullptr) const {
        HostStatus status;
        TranslatorHandle translator = tryCreate(name, status, directory);
        if (!translator) {
            throw Error(status.code(), status.description(), std::string(name.view()),
                        directory.copy());
        }
        return translator;
    }
    // The same without throwing: an empty handle on failure, with the
    // failure in status. The status is cleared first, so it holds this
    // call's outcome whatever an earlier call left in it (a zero byte in
    // the name or directory: -52005 without a description; no memory for a
    // copy of a view: -52000).
    [[nodiscard]] TranslatorHandle tryCreate(Text name, HostStatus& status,
                                             Text directory = nullptr) const noexcept {
        status.clear();
        try {
            std::string nameStorage, directoryStorage;
            const char* nameText = nullptr;
            const char* directoryText = nullptr;
            if (!name.cString(nameStorage, nameText) ||
                !directory.cString(directoryStorage, directoryText)) {
                status.get()->code = ovplexerr_invalidParameter;
                return TranslatorHandle();
            }
            return TranslatorHandle(
                session_,
                ovtrelonmgr_createTrelon(session_.get(), nameText, status.get(), directoryText));
        } catch (const std::bad_alloc&) {
            status.get()->code = ovplexerr_memoryFull;
            return TranslatorHandle();
        }
    }

private:
    // Destroys the session when its last owner ends.
    struct Owner {
        ::Session* session = nullptr;
        ~Owner() { ovtrelonmgr_destroySession(session); }
    };
    // A new session shared through its owner, or null with the failure in
    // status; the owner is made first, so that no session is lost when
    // there is no memory for it.
    static std::shared_ptr<::Session> own(HostStatus& status) {
        const std::shared_ptr<Owner> owner = std::make_shared<Owner>();
        owner->session = ovtrelonmgr_createSession(status.get());
        if (owner->session == nullptr) return nullptr;
        return std::shared_ptr<::Session>(owner, owner->session);
    }

    std::shared_ptr<::Session> session_;
};

}  // namespace ovtrelon

#endif  // OVTRELONMGR_HPP

// ovtrelonmgr.hpp - owners for C++17 hosts of the translator manager.
//
// Header only, over the four functions of ovtrelonmgr.h; the library
// exports nothing of it. HostStatus owns a status and its buffer;
// SessionHandle and TranslatorHandle destroy their session and translator
// when they go out of scope. They can be moved, not copied.
//
//     ovtrelon::SessionHandle session;                      // throws ovtrelon::Error
//     ovtrelon::TranslatorHandle demo = session.create("demo");
//     auto* mine = reinterpret_cast<MyTranslator*>(demo.get());
//
// A translator handle shares its session, so handles may be declared,
// ordered as class members, moved and reassigned in any order. Each handle
// follows the threading rule of the C interface: one session, and its
// translators, on one thread at a time; the session ends on the thread
// where its last handle ends.
#ifndef OVTRELONMGR_HPP
#define OVTRELONMGR_HPP

#include "ovtrelonmgr_host.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ovtrelon {

// A status with ovtrelonhost_reallocJson that frees its buffer when it ends.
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
    // Control characters would break the message's one line.
    static std::string printable(const std::string& text) {
        std::string out;
        for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        return out;
    }
    // One line: what failed, the constant and code, and what to run next.
    static std::string message(std::int32_t code, const std::string& constant,
                               const std::string& name, const std::optional<std::string>& directory,
                               bool named) {
        const std::string failure =
            (constant.empty() ? std::string() : printable(constant) + ", ") + "code " +
            std::to_string(code);
        if (!named)
            return "ovtrelonmgr: cannot create a session (" + failure +
                   "); set OVTRELON_DEBUG=1 for the manager's trace";
        std::string probe = "ovtrelon-probe " + printable(name);
        if (directory) probe += " " + printable(*directory);
        return "ovtrelonmgr: cannot create translator \"" + printable(name) + "\"" +
               (directory ? " from " + printable(*directory) : std::string()) + " (" + failure +
               "): run " + probe + ", or set OVTRELON_DEBUG=1";
    }

    std::int32_t code_;
    std::string description_;
    std::string name_;
    std::optional<std::string> directory_;
    std::string constant_;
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

    // Creates the translator name from directory (null: the default
    // registration directory); throws Error with the code and description
    // of the failure, the name and the directory. An empty handle (moved
    // from) fails as the library does for a null session (-52005).
    TranslatorHandle create(const char* name, const char* directory = nullptr) const {
        HostStatus status;
        TranslatorHandle translator = tryCreate(name, status, directory);
        if (!translator)
            throw Error(
                status.code(), status.description(), name != nullptr ? name : "",
                directory != nullptr ? std::optional<std::string>(directory) : std::nullopt);
        return translator;
    }
    // The same for names and directories held in strings or views (a
    // std::string converts to a view). A zero byte inside either would cut
    // it short where the library reads it: that throws Error with -52005
    // and no description.
    TranslatorHandle create(std::string_view name) const { return createFrom(name, std::nullopt); }
    TranslatorHandle create(std::string_view name, std::string_view directory) const {
        return createFrom(name, directory);
    }
    // The same without throwing: an empty handle on failure, with the
    // failure in status. A status that already holds a failure gives an
    // empty handle at once: clear it before reusing it.
    TranslatorHandle tryCreate(const char* name, HostStatus& status,
                               const char* directory = nullptr) const noexcept {
        return TranslatorHandle(
            session_, ovtrelonmgr_createTrelon(session_.get(), name, status.get(), directory));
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
    TranslatorHandle createFrom(std::string_view name,
                                const std::optional<std::string_view>& directory) const {
        const std::string nameText(name);
        const std::optional<std::string> directoryText =
            directory ? std::optional<std::string>(std::string(*directory)) : std::nullopt;
        const bool zero = nameText.find('\0') != std::string::npos ||
                          (directoryText && directoryText->find('\0') != std::string::npos);
        if (zero) throw Error(ovplexerr_invalidParameter, std::string(), nameText, directoryText);
        return create(nameText.c_str(), directoryText ? directoryText->c_str() : nullptr);
    }

    std::shared_ptr<::Session> session_;
};

}  // namespace ovtrelon

#endif  // OVTRELONMGR_HPP

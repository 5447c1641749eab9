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
// A translator handle must end before the session that made it: declare
// the session first. Each handle follows the threading rule of the C
// interface: one session, and its translators, on one thread at a time.
#ifndef OVTRELONMGR_HPP
#define OVTRELONMGR_HPP

#include "ovtrelonmgr_host.h"

#include <cstdint>
#include <stdexcept>
#include <string>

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

// A failed create: the code and the description that the status received.
class Error : public std::runtime_error {
public:
    Error(std::int32_t code, const std::string& description)
        : std::runtime_error("ovtrelonmgr: code " + std::to_string(code) +
                             (description.empty() ? std::string() : ": " + description)),
          code_(code),
          description_(description) {}

    std::int32_t code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }

private:
    std::int32_t code_;
    std::string description_;
};

// Owns one translator of a session: destroys it when the handle ends.
class TranslatorHandle {
public:
    TranslatorHandle() noexcept = default;
    TranslatorHandle(::Session* session, Trelon* translator) noexcept
        : session_(session), translator_(translator) {}
    ~TranslatorHandle() { reset(); }
    TranslatorHandle(TranslatorHandle&& other) noexcept
        : session_(other.session_), translator_(other.translator_) {
        other.session_ = nullptr;
        other.translator_ = nullptr;
    }
    TranslatorHandle& operator=(TranslatorHandle&& other) noexcept {
        if (this != &other) {
            reset();
            session_ = other.session_;
            translator_ = other.translator_;
            other.session_ = nullptr;
            other.translator_ = nullptr;
        }
        return *this;
    }
    TranslatorHandle(const TranslatorHandle&) = delete;
    TranslatorHandle& operator=(const TranslatorHandle&) = delete;

    // The plug-in's object (null for an empty handle); it stays the handle's.
    Trelon* get() const noexcept { return translator_; }
    explicit operator bool() const noexcept { return translator_ != nullptr; }
    // Destroys the translator now; the handle becomes empty.
    void reset() noexcept {
        if (translator_ != nullptr) ovtrelonmgr_destroyTrelon(session_, translator_);
        session_ = nullptr;
        translator_ = nullptr;
    }

private:
    ::Session* session_ = nullptr;
    Trelon* translator_ = nullptr;
};

// Owns a session: destroys it, and every translator still in it, when it
// ends.
class SessionHandle {
public:
    // Creates a session; throws Error when that fails.
    SessionHandle() {
        HostStatus status;
        session_ = ovtrelonmgr_createSession(status.get());
        if (session_ == nullptr) throw Error(status.code(), status.description());
    }
    // Creates a session without throwing: an empty handle on failure, with
    // the failure in status.
    explicit SessionHandle(HostStatus& status) noexcept
        : session_(ovtrelonmgr_createSession(status.get())) {}
    ~SessionHandle() { ovtrelonmgr_destroySession(session_); }
    SessionHandle(SessionHandle&& other) noexcept : session_(other.session_) {
        other.session_ = nullptr;
    }
    SessionHandle& operator=(SessionHandle&& other) noexcept {
        if (this != &other) {
            ovtrelonmgr_destroySession(session_);
            session_ = other.session_;
            other.session_ = nullptr;
        }
        return *this;
    }
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

    ::Session* get() const noexcept { return session_; }
    explicit operator bool() const noexcept { return session_ != nullptr; }

    // Creates the translator name from directory (null: the default
    // registration directory); throws Error with the code and description
    // of the failure.
    TranslatorHandle create(const char* name, const char* directory = nullptr) const {
        HostStatus status;
        TranslatorHandle translator = tryCreate(name, status, directory);
        if (!translator) throw Error(status.code(), status.description());
        return translator;
    }
    // The same without throwing: an empty handle on failure, with the
    // failure in status. A status that already holds a failure gives an
    // empty handle at once: clear it before reusing it.
    TranslatorHandle tryCreate(const char* name, HostStatus& status,
                               const char* directory = nullptr) const noexcept {
        if (session_ == nullptr) return TranslatorHandle();
        return TranslatorHandle(session_,
                                ovtrelonmgr_createTrelon(session_, name, status.get(), directory));
    }

private:
    ::Session* session_ = nullptr;
};

}  // namespace ovtrelon

#endif  // OVTRELONMGR_HPP

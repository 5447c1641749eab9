// The exceptions that carry a status through the library's own code, and the
// scope that turns a status-reporting call into such an exception.
//
// Two ways to raise a failure:
//
//     // directly
//     overr::Exception failure;
//     DescriptionWriter writer =
//         beginFailure(&failure.status, overr::kResourceNotFound, OVERR_HERE(kFile));
//     writer = addString(writer, "desc", "...");
//     throw failure;
//
//     // through a scoped status
//     {
//         overr::ScopedStatus status;
//         text.append(first, last, status.get());
//     }  // throws here if the append recorded a failure
#pragma once

#include "err/Status.h"

#include <exception>

namespace overr {

// The base that the exported boundary catches. Owns one status.
class ExceptionBase {
public:
    // An empty status with the default callback.
    ExceptionBase() noexcept;
    // Starts empty and takes other's status (takeStatus): the description
    // moves to the copy, other keeps only its code. A source with code 0
    // gives an empty copy.
    ExceptionBase(const ExceptionBase& other) noexcept;
    ExceptionBase& operator=(const ExceptionBase&) = delete;
    // Releases the status.
    virtual ~ExceptionBase();

    // The description text, or "" when the status has no buffer.
    virtual const char* what() const noexcept;

    // Mutable because copying takes the description from the source.
    mutable Status status;
};

// The exception the library throws: catchable as Exception, as ExceptionBase
// and as std::exception, whose what() gives the JSON description as well.
class Exception : public virtual ExceptionBase, public virtual std::exception {
public:
    Exception() noexcept = default;
    // Takes other's status as ExceptionBase's copy does.
    Exception(const Exception& other) noexcept;
    Exception& operator=(const Exception&) = delete;
    ~Exception() override;

    // The description text, or "" when the status has no buffer.
    const char* what() const noexcept override;
};

// Returns when status holds no failure (code 0 or a warning). Otherwise
// throws an Exception that has taken the status: with the default callback
// the description moves into the exception, and status keeps its code but no
// buffer; with another callback the text is copied.
void throwIfFailed(Status* status);

// A status for one scope. At the end of the scope a failure in it is thrown
// (throwIfFailed), unless the scope is being left because of another
// exception, in which case it is only dropped; the status is released in
// both cases.
class ScopedStatus {
public:
    ScopedStatus() noexcept;
    ScopedStatus(const ScopedStatus&) = delete;
    ScopedStatus& operator=(const ScopedStatus&) = delete;
    // NOLINTNEXTLINE(bugprone-exception-escape): throwing at the end of the scope is its purpose
    ~ScopedStatus() noexcept(false);

    Status* get() noexcept { return &status_; }

private:
    Status status_;
    int uncaughtAtStart_;
};

}  // namespace overr

/*
 * Moves a recorded failure out of a Status into a thrown Exception, and does the same when a
 * ScopedStatus ends.
 */
#include "err/Exception.h"

namespace overr {

ExceptionBase::ExceptionBase() noexcept { initStatus(&status); }

ExceptionBase::ExceptionBase(const ExceptionBase& other) noexcept {
    initStatus(&status);
    takeStatus(&status, &other.status);
}

ExceptionBase::~ExceptionBase() { releaseStatus(&status); }

const char* ExceptionBase::what() const noexcept {
    return status.json != nullptr ? status.json : "";
}

Exception::Exception(const Exception& other) noexcept
    : ExceptionBase(other), std::exception(other) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return ExceptionBase::what(); }

void throwIfFailed(Status* status) {
    if (!err::holdsFailure(status)) return;
    Exception failure;
    takeStatus(&failure.status, status);
    throw failure;
}

ScopedStatus::ScopedStatus() noexcept : uncaughtAtStart_(std::uncaught_exceptions()) {
    initStatus(&status_);
}

// NOLINTNEXTLINE(bugprone-exception-escape): throwing at the end of the scope is its purpose
ScopedStatus::~ScopedStatus() noexcept(false) {
    // Its destructor also runs when throwIfFailed throws, so status_ is released after the
    // exception has taken what it needs.
    struct Release {
        Status* status;
        ~Release() { releaseStatus(status); }
    } release{&status_};
    // Comparing with the count at construction, not with zero, lets a scope opened during
    // unwinding still throw.
    if (std::uncaught_exceptions() == uncaughtAtStart_) throwIfFailed(&status_);
}

}  // namespace overr

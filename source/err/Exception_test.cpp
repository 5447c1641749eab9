/*
 * Follows a status on its way through throwIfFailed, through copies of an exception and out of a
 * scope. Ownership is checked by address: a description that moves keeps its buffer address and
 * leaves null behind, while a host status with its own callback keeps its text and the exception
 * gets a copy. The ScopedStatus tests vary the code held and whether another exception is in
 * flight when the scope ends.
 */
#include "err/Exception.h"

#include "err/ErrorDescription.h"
#include "err/Status.h"
#include "hostStatus.h"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using testsupport::descriptionOf;
using testsupport::HostStatus;

namespace {

// Gives status the code and a description obtained from the default
// callback, as the library's own statuses have.
void describe(Status* status, int32_t code, const char* text) {
    status->code = code;
    // The two extra bytes are for the terminator and the end marker.
    defaultReallocJson(status, static_cast<uint32_t>(std::strlen(text)) + 2);
    layOutDescription(status->json, status->capacity, text);
}

overr::Exception failure(int32_t code, const char* text) {
    overr::Exception e;
    describe(&e.status, code, text);
    // The description reaches the caller whether or not the compiler elides the copy, because
    // copying an Exception hands the buffer on. With code 0 this relies on elision, since such a
    // copy comes out empty.
    return e;
}

TEST(ThrowIfFailed, ReturnsWithoutAFailure) {
    for (int32_t code : {0, 5}) {
        SCOPED_TRACE(code);
        Status s;
        initStatus(&s);
        describe(&s, code, R"({"w":1})");
        EXPECT_NO_THROW(overr::throwIfFailed(&s));
        EXPECT_EQ(descriptionOf(s), R"({"w":1})");
        releaseStatus(&s);
    }
}

TEST(ThrowIfFailed, MovesASystemStatusIntoTheException) {
    Status s;
    initStatus(&s);
    describe(&s, ovplexerr_resourceNotFound, R"({"error_constant":"x"})");
    // Kept to prove a move: the exception must hold this same buffer, not an equal text elsewhere.
    const char* buffer = s.json;
    try {
        overr::throwIfFailed(&s);
        FAIL() << "nothing thrown";
    } catch (const overr::Exception& e) {
        EXPECT_EQ(e.status.code, ovplexerr_resourceNotFound);
        EXPECT_EQ(e.status.json, buffer);
        EXPECT_STREQ(e.what(), R"({"error_constant":"x"})");
    }
    EXPECT_EQ(s.code, ovplexerr_resourceNotFound);
    EXPECT_EQ(s.json, nullptr);
    EXPECT_EQ(s.capacity, 0u);
}

TEST(ThrowIfFailed, CopiesAHostStatus) {
    HostStatus host(-9, R"({"host":1})");
    try {
        overr::throwIfFailed(host.get());
        FAIL() << "nothing thrown";
    } catch (const overr::ExceptionBase& e) {
        EXPECT_EQ(e.status.code, -9);
        EXPECT_STREQ(e.what(), R"({"host":1})");
        // The copy lives in a buffer of the default callback, so the exception does not depend on
        // the host's callback after the throw.
        EXPECT_EQ(e.status.reallocJson, defaultReallocJson);
    }
    EXPECT_EQ(descriptionOf(host.status), R"({"host":1})");
}

TEST(Exception, WhatGivesTheDescriptionThroughEveryBase) {
    try {
        throw failure(ovplexerr_invalidParameter, R"({"a":"b"})");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), R"({"a":"b"})");
        // std::exception and ExceptionBase are unrelated bases of Exception, so getting from one
        // to the other takes a dynamic_cast through the complete object.
        const auto* base = dynamic_cast<const overr::ExceptionBase*>(&e);
        ASSERT_NE(base, nullptr);
        EXPECT_STREQ(base->what(), R"({"a":"b"})");
    }
    overr::Exception empty;
    EXPECT_STREQ(empty.what(), "");
    EXPECT_STREQ(static_cast<const std::exception&>(empty).what(), "");
    EXPECT_STREQ(static_cast<const overr::ExceptionBase&>(empty).what(), "");
}

TEST(Exception, CopyingMovesTheDescription) {
    overr::Exception source = failure(ovplexerr_invalidParameter, R"({"a":1})");
    const char* buffer = source.status.json;
    overr::Exception copy(source);
    EXPECT_EQ(copy.status.code, ovplexerr_invalidParameter);
    EXPECT_EQ(copy.status.json, buffer);
    EXPECT_EQ(source.status.code, ovplexerr_invalidParameter);
    EXPECT_EQ(source.status.json, nullptr);
    EXPECT_STREQ(source.what(), "");

    // A copy can itself be the source of the next copy, even into the base type; the one buffer
    // moves along and only the last holder has it.
    overr::ExceptionBase baseCopy(copy);
    EXPECT_EQ(baseCopy.status.json, buffer);
    EXPECT_EQ(copy.status.json, nullptr);
}

TEST(Exception, CopyOfAStatusWithoutCodeIsEmpty) {
    overr::Exception source = failure(0, R"({"a":1})");
    overr::Exception copy(source);
    EXPECT_EQ(copy.status.code, 0);
    EXPECT_EQ(copy.status.json, nullptr);
    EXPECT_STREQ(copy.what(), "");
}

TEST(Exception, ThrownDirectlyCarriesItsDescription) {
    try {
        overr::Exception e;
        DescriptionWriter w = err::beginFailure(&e.status, overr::kResourceNotFound,
                                                SourceLocation{"f", 3, err::kOvtrelonComponent});
        addString(w, "desc", "gone");
        // Throwing a named object may copy it, and the copy takes the description along, so the
        // text written above arrives in the handler.
        throw e;
    } catch (const overr::ExceptionBase& e) {
        EXPECT_EQ(e.status.code, ovplexerr_resourceNotFound);
        EXPECT_STREQ(e.what(), R"({"error_constant":"ovplexerr_resourceNotFound","file":"f",)"
                               R"("line":3,"component":"ovtrelon","desc":"gone"})");
    }
}

TEST(ScopedStatus, ThrowsAFailureAtTheEndOfItsScope) {
    try {
        overr::ScopedStatus scoped;
        recordFailure(scoped.get(), ovplexerr_invalidParameter);
        addString(openWriter(scoped.get()), "a", "b");
    } catch (const overr::Exception& e) {
        EXPECT_EQ(e.status.code, ovplexerr_invalidParameter);
        EXPECT_STREQ(e.what(), R"({"a":"b"})");
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ScopedStatus, EndsQuietlyWithoutAFailure) {
    // Neither 0 nor a positive code, a warning, is a failure, so the scope ends without a throw
    // even though a description was written.
    for (int32_t code : {0, 3}) {
        EXPECT_NO_THROW({
            overr::ScopedStatus scoped;
            scoped.get()->code = code;
            addString(openWriter(scoped.get()), "a", "b");
        });
    }
}

TEST(ScopedStatus, IsDroppedWhenAnotherExceptionLeavesTheScope) {
    try {
        overr::ScopedStatus scoped;
        recordFailure(scoped.get(), ovplexerr_invalidParameter);
        // The scope began with no uncaught exception and ends with one, so the destructor drops
        // its failure. A second exception leaving a destructor during unwinding would end the
        // program.
        throw std::runtime_error("first");
    } catch (const overr::Exception&) {
        FAIL() << "the scoped status was thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

// Runs a scoped status to its end inside a destructor, which the test calls
// while another exception propagates.
struct CleanupWithScopedStatus {
    ~CleanupWithScopedStatus() {
        // A destructor is noexcept by default, so the exception must be caught in here. Throwing
        // during unwinding is allowed as long as it does not leave the destructor.
        try {
            overr::ScopedStatus scoped;
            recordFailure(scoped.get(), ovplexerr_resourceNotFound);
        } catch (const overr::Exception& e) {
            caught = e.status.code;
        }
    }
    int32_t& caught;
};

TEST(ScopedStatus, ThrowsWhenMadeAndEndedDuringAnotherExceptionsUnwinding) {
    int32_t caught = 0;
    try {
        // The scoped status inside cleanup starts and ends while the outer exception is uncaught.
        // Both counts are 1, so its failure is thrown; a test for any uncaught exception would
        // have dropped it and left caught at 0.
        CleanupWithScopedStatus cleanup{caught};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(caught, ovplexerr_resourceNotFound);
}

}  // namespace

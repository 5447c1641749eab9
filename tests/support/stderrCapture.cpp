/*
 * Redirects standard error into a file of its own temporary directory, puts it back, and splits
 * the collected text into lines or JSON objects. The constructor saves the old target and then
 * switches; finish and the destructor both go through restore, which acts once. Reading comes
 * after restore, because under POSIX its flush brings the last buffered text into the file.
 */
#include "stderrCapture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstdint>
#include <sanitizer/common_interface_defs.h>
#define OVTRELON_TEST_SANITIZED 1
#endif

namespace testsupport {

#ifndef _WIN32
namespace {

#ifdef OVTRELON_TEST_SANITIZED
// A sanitizer writes its report to descriptor 2 and may end the process
// before the capture is read: while capturing, its reports go to the
// standard error saved before, so they stay in the test's output.
void sendSanitizerReportsTo(int fd) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
}
#else
void sendSanitizerReportsTo(int) {}
#endif

}  // namespace
#endif

StderrCapture::StderrCapture() : path_(directory_ / "stderr.txt") {
    // Text buffered before the capture belongs to the old target and would otherwise end up in the
    // file.
    std::fflush(stderr);
#ifdef _WIN32
    file_ = CreateFileW(std::filesystem::u8path(path_).wstring().c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << path_;
        file_ = nullptr;
        return;
    }
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, file_);
#else
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        ADD_FAILURE() << "cannot create " << path_;
        return;
    }
    // The duplicate keeps the old standard error open once dup2 replaces descriptor 2.
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 0);
    // dup2 does not copy the close-on-exec flag, so programs started during the capture write to
    // the file too.
    dup2(file, 2);
    close(file);
    sendSanitizerReportsTo(saved_);
#endif
    capturing_ = true;
}

StderrCapture::~StderrCapture() { restore(); }

void StderrCapture::restore() {
    if (!capturing_) return;
    capturing_ = false;
    std::fflush(stderr);
#ifdef _WIN32
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
#else
    // Reports must be turned back to descriptor 2 before the saved descriptor is closed.
    sendSanitizerReportsTo(2);
    dup2(saved_, 2);
    close(saved_);
#endif
}

std::string StderrCapture::finish() {
    restore();
    std::ifstream file(std::filesystem::u8path(path_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a", because start then equals the
    // size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<nlohmann::ordered_json> jsonLinesOf(const std::string& text) {
    std::vector<nlohmann::ordered_json> lines;
    for (const std::string& line : linesOf(text)) {
        nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!parsed.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            // The null holds the line's place, so indexes still match those of linesOf.
            parsed = nullptr;
        }
        lines.push_back(std::move(parsed));
    }
    return lines;
}

}  // namespace testsupport

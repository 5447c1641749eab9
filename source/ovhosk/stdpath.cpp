/*
 * Finds the shared, known and temporary directories and hands each back as trimmed UTF-8. Each
 * lookup leaves at once when the status already holds a failure, takes the system's UTF-16 answer
 * into a WideVector, then empties the output, converts and trims. The registry lookup touches its
 * output only after a successful read, while the other two also empty theirs when the query fails.
 */
#include "ovhosk/stdpath.h"

#include "err/ErrorDescription.h"
#include "err/Status.h"
#include "ovctk/Vector.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/systemError.h"
#include "ovhosk/textConversion.h"
#include "ovhosk/windowsRegistry.h"

#include <cstddef>
#include <cstring>
#include <ovtrelonmgr_trace.h>

namespace {

constexpr uint32_t kOutputReserve = 256;
constexpr uint32_t kFirstTempPathLength = 256;

// Six fixed characters, so the answer does not depend on the locale and no byte of a multibyte
// UTF-8 character counts as a space.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The bounds [*first, *last) of what trimming keeps of text.
void trimmedBounds(const char* text, size_t length, size_t* first, size_t* last) {
    size_t end = length;
    while (end > 0 && (isSpace(text[end - 1]) || text[end - 1] == 0 || text[end - 1] == '\\')) {
        --end;
    }
    // Bounded by the settled end, so text of spaces alone gives an empty range. Leading
    // backslashes stay, since \\server\share needs them.
    size_t begin = 0;
    while (begin < end && isSpace(text[begin])) ++begin;
    *first = begin;
    *last = end;
}

// Reads "OVSHAREDDIR" into value; false when the read failed.
bool readSharedDir(WideVector& value, Status* status, ovhosk::SystemFacts* facts) {
    readRegistryValue(u"" OVTRELON_SHARED_DIR_KEY, u"" OVTRELON_SHARED_DIR_VALUE, 0, value, status,
                      nullptr, facts);
    return !err::holdsFailure(status);
}

// Empties output and gives it room for a directory.
void prepare(StatusString& output, Status* status) {
    output.erase(output.data(), output.data() + output.length());
    output.reserve(kOutputReserve, status);
}

}  // namespace

void trimPath(StatusString& text) {
    size_t first;
    size_t last;
    trimmedBounds(text.c_str(), text.length(), &first, &last);
    // Without storage there is no pointer to offset, and nothing to trim.
    if (text.data() == nullptr) return;
    // The tail goes first: erasing the front would move the text and make last point too far.
    text.erase(text.data() + last, text.data() + text.length());
    text.erase(text.data(), text.data() + first);
}

void trimPath(std::string& text) {
    size_t first;
    size_t last;
    trimmedBounds(text.data(), text.size(), &first, &last);
    text.erase(last);
    text.erase(0, first);
}

void getSharedDir(StatusString& output, Status* status, ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    WideVector value;
    if (!readSharedDir(value, status, facts)) return;
    // Only now, so that a failed read leaves the caller's text as it was.
    prepare(output, status);
    utf16ToUtf8(value.begin(), value.end(), output, status);
    trimPath(output);
}

void getSharedDir(std::string& output, Status* status, ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    WideVector value;
    if (!readSharedDir(value, status, facts)) return;
    output.clear();
    output.reserve(kOutputReserve);
    utf16ToUtf8(value.begin(), value.end(), output);
    trimPath(output);
}

void getKnownFolder(int32_t folder, const char* subfolder, StatusString& output, Status* status,
                    ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    WideVector path;
    path.resize(ovhosk::platform::kMaxPath, status);
    if (!err::holdsFailure(status)) {
        const int32_t result = ovhosk::platform::shGetFolderPath(folder, path.data());
        if (result != 0 && !err::holdsFailure(status)) {
            DescriptionWriter writer =
                err::beginFailure(status, overr::kResourceNotFound, OVERR_HERE("ovhosk\\stdpath"));
            writer = describeHresult(writer, result, facts);
            ovhosk::describeFailedCall(writer, "SHGetFolderPathW failed", facts);
        }
    }
    prepare(output, status);
    utf16ToUtf8(path.begin(), path.end(), output, status);
    trimPath(output);
    output.append(subfolder, subfolder + std::strlen(subfolder), status);
}

void getTempDir(StatusString& output, Status* status, ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    WideVector buffer;
    uint32_t length;
    uint32_t answer = kFirstTempPathLength;
    ovhosk::platform::SystemFailure failure;
    do {
        length = answer;
        buffer.resize(length, status);
        if (err::holdsFailure(status)) return;
        // An answer above length is the room needed, closing zero included; one that fits is the
        // text's length without it. A path of 300 units answers 301 to the first call with 256,
        // then 300 to the second with 301, which ends the loop, as 0 does.
        answer = ovhosk::platform::getTempPath(length, buffer.data(), &failure);
    } while (answer > length);
    // Without it the directory would silently become the empty text.
    if (answer == 0) {
        SystemMessage message(failure);
        const SourceLocation tempPathQuery = OVERR_HERE("ovhosk\\stdpath");
        DescriptionWriter writer =
            err::beginFailure(status, overr::kResourceNotFound, tempPathQuery);
        writer = describeWin32Error(writer, message, facts);
        ovhosk::describeFailedCall(writer, "GetTempPathW failed", facts);
        output.erase(output.data(), output.data() + output.length());
        return;
    }
    prepare(output, status);
    utf16ToUtf8(buffer.begin(), buffer.end(), output, status);
    trimPath(output);
}

// Error descriptions: members appended in place to the JSON object text in a
// status's buffer, without whitespace, escaped, and always leaving a valid
// object behind, also when the buffer cannot grow.
//
// A reporting site reads, for example:
//
//     DescriptionWriter writer =
//         beginFailure(status, overr::kInvalidParameter, OVERR_HERE("ovhosk/windowsRegistry"));
//     writer = openObject(writer, "ovhosk_debug");
//     writer = addString(writer, "desc", "key not found");
//
// Every adding operation returns the writer to use next. A writer whose
// position is null writes nothing; it becomes null at the first member that
// does not fit, so the description keeps the members written before.
#pragma once

#include "err/ErrorCodes.h"
#include <ovtrelonmgr.h>

#include <cstdint>

// The component that every description of the library names.
namespace err {
inline constexpr char kOvtrelonComponent[] = "ovtrelon";
}  // namespace err

// Enlarges the buffer that position points into and returns the same
// position in the enlarged buffer, or null when it cannot grow.
typedef char* (*GrowDescriptionFn)(char* position, void* context);

// The cursor that appends members to a description.
struct DescriptionWriter {
    // The closing brace of the object that receives the next member; null
    // once a member could not be written.
    char* position;
    // growDescription for every writer of the library.
    GrowDescriptionFn grow;
    // What grow receives: the Status whose description is written.
    void* growContext;
};

// Where a failure was reported.
struct SourceLocation {
    const char* file;
    int32_t line;
    const char* component;
};

// The location of the line on which it is written, with file as the
// reporting file's name and the library's component. Write it on the line of
// the reporting statement.
#define OVERR_HERE(file) (SourceLocation{(file), __LINE__, ::err::kOvtrelonComponent})

// Returns a writer on the closing brace of the status's top-level object. A
// buffer smaller than 4 bytes is first grown to 4 through the status's
// callback (a status without a buffer obtains "{}" that way). The position is
// null when that fails (as growDescription judges an answer) or when the text
// is not a well-formed object. The
// description is not reset: members go after those it already holds.
DescriptionWriter openWriter(Status* status);

// The grow function of every writer; context is the Status. Asks the
// status's callback for 2 * capacity - 2 bytes and returns position at the
// same offset in the possibly moved text. Returns null, changing nothing
// else, when the capacity is below 3 or above 0x40000000, when the callback
// refuses or answers true without a buffer of the size asked that ends in
// the end marker, or when the text is no longer a well-formed object.
char* growDescription(char* position, void* context);

// Appends "key":"text" (both escaped) to the object at the writer's
// position, growing the buffer as needed. Returns the writer positioned on
// that object's closing brace, or with a null position when the member was
// not written (the text is then unchanged). key and text are never null.
DescriptionWriter addString(DescriptionWriter writer, const char* key, const char* text);

// Appends "key":value, value in decimal ("%i"). Results as addString.
DescriptionWriter addInt(DescriptionWriter writer, const char* key, int32_t value);

// Appends "key":value, value in decimal ("%u"). Results as addString.
DescriptionWriter addUnsigned(DescriptionWriter writer, const char* key, uint32_t value);

// Appends "key":{} and returns the writer positioned on the new object's
// closing brace, so that later members go into it; null as addString.
DescriptionWriter openObject(DescriptionWriter writer, const char* key);

// Moves the position past the closing brace of the nested object it is on,
// back to the enclosing object. A null position stays null, and a position
// on the top-level object's brace, which has no enclosing object, becomes
// null.
DescriptionWriter closeObject(DescriptionWriter writer);

// Appends "file", "line" and "component" from location, in this order.
DescriptionWriter addLocation(DescriptionWriter writer, const SourceLocation& location);

// The opening of every failure report: records code in the status
// (recordFailure) and, when it was recorded, opens a writer and appends
// "error_constant" and the location. Returns that writer for the site's own
// members, or a writer with a null position when the status already held a
// failure (nothing is then changed).
namespace err {
DescriptionWriter beginFailure(Status* status, const overr::ErrorCode& code,
                               const SourceLocation& location);
}  // namespace err

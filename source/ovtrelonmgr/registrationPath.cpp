/*
 * Looks for a name's ".json" file in the directories listed in an environment variable and hands
 * back the first directory that has one. The value is fetched as UTF-16, converted to UTF-8 and
 * split in place. Nothing is kept between calls. An ignored value and every probe leave a trace
 * line, while an unset or empty variable returns without one.
 */
#include "ovtrelonmgr/registrationPath.h"

#include "ovhosk/platform/platform.h"
#include "ovhosk/textConversion.h"
#include "ovtrelonmgr/trace.h"

#include <ovtrelonmgr_trace.h>
#include <vector>

namespace ovtrelonmgr {

namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// The empty u"" prefix makes the adjacent literal UTF-16 too, so one macro serves both this lookup
// and the narrow trace text.
constexpr char16_t kVariableUnits[] = u"" OVTRELON_REGISTRATION_PATH_VARIABLE;

// The variable's value as UTF-8; empty when it is unset or empty, or when
// the system holds it in bytes that are not UTF-8, which failure then tells.
std::string readVariable(ovhosk::platform::SystemFailure& failure) {
    uint32_t size = ovhosk::platform::getEnvironmentVariable(kVariableUnits, nullptr, 0, &failure);
    if (size == 0) return std::string();
    std::vector<char16_t> units;
    // The value may change between the calls: ask again until it fits.
    for (;;) {
        units.assign(size, u'\0');
        const uint32_t length =
            ovhosk::platform::getEnvironmentVariable(kVariableUnits, units.data(), size, &failure);
        if (length == 0) return std::string();
        // A length below size means the value and its terminating zero fitted; otherwise length is
        // the size to retry with.
        if (length < size) {
            std::string value;
            utf16ToUtf8(units.data(), units.data() + length, value);
            return value;
        }
        size = length;
    }
}

}  // namespace

bool findInRegistrationPath(const char* name, std::string& directory) {
    ovhosk::platform::SystemFailure failure;
    const std::string list = readVariable(failure);
    // Tested before emptiness, because readVariable returns an empty string for a failure as well,
    // and only a failure is traced.
    if (failure.code != 0) {
        trace::Line(trace::Step::registrationSearch)
            .text(OVTRELON_TRACE_KEY_VARIABLE, OVTRELON_REGISTRATION_PATH_VARIABLE)
            .flag(OVTRELON_TRACE_KEY_IGNORED, true)
            .text(OVTRELON_TRACE_KEY_REASON, OVTRELON_TRACE_REASON_NOT_UTF8);
        return false;
    }
    if (list.empty()) return false;
    if (ovhosk::platform::processIsPrivileged()) {
        trace::Line(trace::Step::registrationSearch)
            .text(OVTRELON_TRACE_KEY_VARIABLE, OVTRELON_REGISTRATION_PATH_VARIABLE)
            .text(OVTRELON_TRACE_KEY_VALUE, list.c_str())
            .flag(OVTRELON_TRACE_KEY_IGNORED, true)
            .text(OVTRELON_TRACE_KEY_REASON, OVTRELON_TRACE_REASON_PRIVILEGED);
        return false;
    }
    std::string path;
    // With ';' as separator, "a;;b" gives start 0 (a), 2 (empty, skipped), 3 (b), then 5, which
    // exceeds the size 4 and ends the loop.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(kListSeparator, start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            path.assign(list, start, end - start);
            // Taken before the suffix is appended, so the trace and the result can cut the bare
            // directory out of path.
            const size_t directoryLength = path.size();
            path += '\\';
            path += name;
            path += ".json";
            const bool found = ovhosk::platform::isRegularFile(path.c_str());
            trace::Line(trace::Step::registrationSearch)
                .text(OVTRELON_TRACE_KEY_VARIABLE, OVTRELON_REGISTRATION_PATH_VARIABLE)
                .text(OVTRELON_TRACE_KEY_DIRECTORY, path.c_str(), directoryLength)
                .text(OVTRELON_TRACE_KEY_PATH, path.c_str())
                .flag(OVTRELON_TRACE_KEY_FOUND, found);
            if (found) {
                directory.assign(path, 0, directoryLength);
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

}  // namespace ovtrelonmgr

#include "err/ErrorDescription.h"
#include "err/Status.h"
#include "ovctk/Vector.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/stdpath.h"
#include "ovhosk/systemError.h"
#include "ovhosk/windowsRegistry.h"
#include "ovtrelonmgr/builtinVariables.h"
#include "ovtrelonmgr/pathExpansion.h"
#include "ovtrelonmgr/trace.h"

#include <cstring>
#include <ovtrelonmgr_trace.h>

namespace {

constexpr char kFile[] = "source\\ovtrelonmgr/ovtrelonmgr";
constexpr char kPluginKeyPrefix[] = OVTRELON_REGISTRATION_KEY_PREFIX;
constexpr char kNestTooDeeply[] = OVTRELON_FAILURE_REASON_NESTING;

struct BuiltInVariable {
    const char* name;
    void (*lookUp)(StatusString& value, Status* status, ovhosk::SystemFacts* facts);
};

#define OVTRELON_BUILTIN_VARIABLE_(name, lookUp) \
    {name, [](StatusString& value, Status* status, ovhosk::SystemFacts* facts) { lookUp; }},
constexpr BuiltInVariable kBuiltInVariables[] = {
    OVTRELON_BUILTIN_VARIABLES(OVTRELON_BUILTIN_VARIABLE_)};
#undef OVTRELON_BUILTIN_VARIABLE_

void reportInvalidPath(const StatusString& path, const char* reason, const SourceLocation& location,
                       Status* status) {
    DescriptionWriter writer = err::beginFailure(status, overr::kInvalidParameter, location);
    writer = openObject(writer, OVTRELON_DESCRIPTION_KEY_DEBUG);
    writer = addString(writer, OVTRELON_DESCRIPTION_KEY_MESSAGE, OVTRELON_FAILURE_PATH_INVALID);
    writer = addString(writer, OVTRELON_DESCRIPTION_KEY_DLL_PATH, path.c_str());
    if (reason != nullptr) addString(writer, "reason", reason);
}

// Removes every variable reference from path in one pass: each "$" and
// what follows it up to, not including, the next "\" (or up to the end).
// This is what removing the references one after another, each time from
// the first "$", would leave.
void dropReferences(StatusString& path) {
    char* out = path.data();
    const char* in = path.data();
    const char* const end = in + path.length();
    while (in < end) {
        if (*in == '$') {
            while (in < end && *in != '\\') ++in;
        } else {
            *out++ = *in++;
        }
    }
    path.erase(out, path.data() + path.length());
}

}  // namespace

void expandLibraryPath(const char* translatorName, StatusString& path, Status* status,
                       ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    for (uint32_t i = 0; i < path.length(); ++i) {
        if (path.data()[i] == '/') path.data()[i] = '\\';
    }
    unsigned replacements = 0;
    const uint64_t lengthBound = uint64_t{path.length()} + ovtrelonmgr::kMaxPathGrowth;
    // Nothing before the latest reference's position holds a "$", so each
    // search may start there.
    for (uint32_t dollar = path.find('$', 0); dollar != StatusString::kNoPosition;
         dollar = path.find('$', dollar)) {
        if (replacements == ovtrelonmgr::kMaxPathReplacements || path.length() > lengthBound) {
            reportInvalidPath(path, kNestTooDeeply, OVERR_HERE(kFile), status);
        }
        uint32_t end = path.find('\\', dollar);
        if (end == StatusString::kNoPosition) {
            reportInvalidPath(path, nullptr, OVERR_HERE(kFile), status);
            end = path.length();
        }
        char* const reference = path.data() + dollar;
        StatusString name(reference + 1, path.data() + end, status);
        StatusString value;
        lookupPathVariable(translatorName, name.c_str(), value, status, facts);
        path.erase(reference, path.data() + end);
        path.insert(path.data() + dollar, value.data(), value.data() + value.length(), status);
        ++replacements;
        // After the first failure the path is no longer used: the references
        // left are dropped unread, in one pass.
        if (err::holdsFailure(status)) {
            dropReferences(path);
            return;
        }
    }
}

void lookupPathVariable(const char* translatorName, const char* variableName, StatusString& value,
                        Status* status, ovhosk::SystemFacts* facts) {
    using ovtrelonmgr::trace::Line;
    using ovtrelonmgr::trace::Step;
    // The line shows the facts also when the caller does not take them.
    ovhosk::SystemFacts ownFacts;
    if (facts == nullptr) facts = &ownFacts;
    value.erase(value.data(), value.data() + value.length());
    if (err::holdsFailure(status)) {
        // After a failure the reference's name is no longer cut out of the
        // path.
        Line line(Step::pathVariable);
        if (*variableName != 0) line.text(OVTRELON_TRACE_KEY_NAME, variableName);
        line.flag(OVTRELON_TRACE_KEY_SKIPPED, true);
        return;
    }
    for (const BuiltInVariable& variable : kBuiltInVariables) {
        if (std::strcmp(variable.name, variableName) == 0) {
            variable.lookUp(value, status, facts);
            Line line(Step::pathVariable);
            line.text(OVTRELON_TRACE_KEY_NAME, variableName)
                .text(OVTRELON_TRACE_KEY_SOURCE, OVTRELON_TRACE_SOURCE_BUILTIN)
                .text(OVTRELON_TRACE_KEY_BUILTIN, variableName);
            if (err::holdsFailure(status)) {
                line.failure(status, *facts);
            } else {
                line.text(OVTRELON_TRACE_KEY_VALUE, value.c_str());
            }
            return;
        }
    }
    StatusString key(kPluginKeyPrefix, sizeof kPluginKeyPrefix - 1, status);
    key.append(translatorName, translatorName + std::strlen(translatorName), status);
    ByteVector data;
    uint32_t type = ovtrelonmgr::trace::kNoRegistryType;
    readRegistryText(key.c_str(), variableName, data, status, &type, facts);
    if (!err::holdsFailure(status)) {
        uint32_t length = data.count();
        while (length > 0 && data.data()[length - 1] == 0) --length;
        value.assign(data.data(), length, status);
    }
    Line line(Step::pathVariable);
    line.text(OVTRELON_TRACE_KEY_NAME, variableName)
        .text(OVTRELON_TRACE_KEY_SOURCE, OVTRELON_TRACE_SOURCE_REGISTRY)
        .text(OVTRELON_TRACE_KEY_KEY, key.c_str())
        .text(OVTRELON_TRACE_KEY_VALUE_NAME, variableName)
        .registryType(type)
        .registryRoot();
    // An empty value has no storage: its line, as ever, shows the status
    // (code 0) as if it had failed.
    if (err::holdsFailure(status) || value.data() == nullptr) {
        line.failure(status, *facts);
    } else {
        line.text(OVTRELON_TRACE_KEY_VALUE, value.data(), value.length());
    }
}

/*
 * Reads a registry value into a buffer that grows to fit it, and for text converts the result to
 * UTF-8. readRegistryText widens both names and calls readRegistryValue, which holds the key open
 * through a RegistryKey while it queries. The status ties the steps together: a failed step
 * records its failure there, and the checks between the steps end the read.
 */
#include "ovhosk/windowsRegistry.h"

#include "err/ErrorDescription.h"
#include "err/Status.h"
#include "ovctk/WideString.h"
#include "ovhosk/systemError.h"
#include "ovhosk/textConversion.h"

#include <cstring>
#include <ovtrelonmgr_trace.h>

namespace {

// In bytes, so the first buffer has 256 units.
constexpr uint32_t kFirstQuerySize = 512;

// Records a registry failure unless status already holds one: the system's
// code and text for failure, then "ovhosk_debug" with desc; facts, when not
// null, receive what the description holds of them.
void reportRegistryFailure(Status* status, const SourceLocation& location,
                           const ovhosk::platform::SystemFailure& failure, const char* desc,
                           ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    DescriptionWriter writer = err::beginFailure(status, overr::kResourceNotFound, location);
    SystemMessage message(failure);
    writer = describeWin32Error(writer, message, facts);
    ovhosk::describeFailedCall(writer, desc, facts);
}

}  // namespace

RegistryKey::RegistryKey(const char16_t* subKey, uint32_t extraAccess, Status* status,
                         ovhosk::SystemFacts* facts) {
    ovhosk::platform::SystemFailure failure;
    // The result of the call, not the handle, decides whether the destructor closes the key.
    open_ = ovhosk::platform::regOpenKeyEx(subKey, ovhosk::platform::kKeyRead | extraAccess,
                                           &handle_, &failure) == 0;
    if (open_) return;
    reportRegistryFailure(status, OVERR_HERE("ovhosk\\windowsRegistry"), failure,
                          OVTRELON_TRACE_FAILED_REG_OPEN, facts);
}

RegistryKey::~RegistryKey() {
    if (open_) ovhosk::platform::regCloseKey(handle_);
}

void readRegistryValue(const char16_t* subKey, const char16_t* valueName, uint32_t extraAccess,
                       WideVector& target, Status* status, uint32_t* type,
                       ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    RegistryKey key(subKey, extraAccess, status, facts);
    // The status held no failure on entry, so one found here comes from the open.
    if (err::holdsFailure(status)) return;
    uint32_t size = kFirstQuerySize;
    ovhosk::platform::SystemFailure failure;
    int32_t result;
    do {
        // size counts bytes and target counts 16-bit units, so an odd size rounds up: 7 bytes need
        // 3 + 1 = 4 units.
        target.resize(size / 2 + size % 2, status);
        if (err::holdsFailure(status)) return;
        // size goes in as the room and comes back as the value's size. Looping, instead of asking
        // just twice, also copes with a value that grows between two queries.
        result = ovhosk::platform::regQueryValueEx(key.handle(), valueName, target.data(), &size,
                                                   &failure, type);
    } while (result == static_cast<int32_t>(ovhosk::platform::kErrorMoreData));
    // Rounds down this time: a value of 7 bytes leaves 3 units.
    target.resize(size / 2, status);
    if (result == 0) return;
    reportRegistryFailure(status, OVERR_HERE("ovhosk\\stdpath"), failure,
                          OVTRELON_TRACE_FAILED_REG_QUERY, facts);
}

void readRegistryText(const char* subKey, const char* valueName, ByteVector& target, Status* status,
                      uint32_t* type, ovhosk::SystemFacts* facts) {
    if (err::holdsFailure(status)) return;
    WideString wideKey;
    WideString wideName;
    utf8ToUtf16(subKey, subKey + std::strlen(subKey), wideKey, status);
    utf8ToUtf16(valueName, valueName + std::strlen(valueName), wideName, status);
    // One check is enough for both conversions, since either records its failure in the same
    // status.
    if (err::holdsFailure(status)) return;
    WideVector data;
    readRegistryValue(wideKey.c_str(), wideName.c_str(), ovhosk::platform::kKeyWow64_32Key, data,
                      status, type, facts);
    utf16ToUtf8(data.begin(), data.end(), target, status);
}

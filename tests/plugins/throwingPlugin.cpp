// One C++ source for the test plug-ins that break the rule that nothing is
// thrown out of a plug-in. The build makes one library per variant, chosen by
// a compile definition:
//   TEST_PLUGIN_THROWS_OWN_EXCEPTION  the entry point throws PluginError, a
//                                     type of this plug-in derived from
//                                     std::exception
//   TEST_PLUGIN_THROWS_OWN_TYPE       it throws PluginFault, a type of this
//                                     plug-in with no standard base
//   TEST_PLUGIN_THROWS_STANDARD       it throws std::runtime_error
//   TEST_PLUGIN_THROWS_BAD_ALLOC      it throws std::bad_alloc
//   TEST_PLUGIN_THROWS_STREAM_FAILURE it throws std::ios_base::failure
//   TEST_PLUGIN_THROWS_INT            it throws an int
//   TEST_PLUGIN_RELEASE_THROWS        it creates a TestTranslator whose
//                                     release throws PluginError
// Before throwing, the entry point reports kTestPluginFailureCode with
// kTestPluginFailureText in its status, as a plug-in might that fails
// halfway.
#include "testPlugin.h"

#include <cstdlib>
#include <cstring>
#include <ios>
#include <new>
#include <stdexcept>

namespace {

class PluginError : public std::exception {
public:
    const char* what() const noexcept override { return kTestPluginExceptionText; }
};

struct PluginFault {
    int code;
};

[[noreturn]] void throwTheVariantsException() {
#if defined(TEST_PLUGIN_THROWS_OWN_EXCEPTION) || defined(TEST_PLUGIN_RELEASE_THROWS)
    throw PluginError();
#elif defined(TEST_PLUGIN_THROWS_OWN_TYPE)
    throw PluginFault{7};
#elif defined(TEST_PLUGIN_THROWS_STANDARD)
    throw std::runtime_error(kTestPluginExceptionText);
#elif defined(TEST_PLUGIN_THROWS_BAD_ALLOC)
    throw std::bad_alloc();
#elif defined(TEST_PLUGIN_THROWS_STREAM_FAILURE)
    throw std::ios_base::failure(kTestPluginExceptionText);
#elif defined(TEST_PLUGIN_THROWS_INT)
    throw 7;
#else
#error "no variant chosen"
#endif
}

#if !defined(TEST_PLUGIN_RELEASE_THROWS)
void describeFailure(Status* status) {
    const size_t length = std::strlen(kTestPluginFailureText);
    status->code = kTestPluginFailureCode;
    if (!status->reallocJson(status, static_cast<uint32_t>(length) + 2)) return;
    std::memcpy(status->json, kTestPluginFailureText, length);
    std::memset(status->json + length, 0, status->capacity - 1 - length);
    status->json[status->capacity - 1] = 'J';
}
#endif

#if defined(TEST_PLUGIN_RELEASE_THROWS)
void OVTRELON_CALL releaseTranslator(Trelon* base) {
    std::free(base);
    throwTheVariantsException();
}
#endif

}  // namespace

OVTRELON_DEFINE_CREATE(name, registrationInfo, status) {
    (void)name;
    (void)registrationInfo;
#if defined(TEST_PLUGIN_RELEASE_THROWS)
    (void)status;
    auto* translator = static_cast<TestTranslator*>(std::calloc(1, sizeof(TestTranslator)));
    if (translator == nullptr) return nullptr;
    translator->base.release = releaseTranslator;
    return &translator->base;
#else
    describeFailure(status);
    throwTheVariantsException();
#endif
}

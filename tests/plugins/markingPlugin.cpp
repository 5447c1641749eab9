// A test plug-in that writes a mark to standard error, one write to
// descriptor 2 each, from every place where the manager hands it the
// thread: its library's constructor and destructor, its entry point and its
// translator's release. With TEST_PLUGIN_MARKS_THROW the entry point throws
// instead of creating, an exception whose destructor writes a mark as well.
#include "testPlugin.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

void mark(const char* text) {
    const std::size_t length = std::strlen(text);
    if (write(2, text, length) != static_cast<ssize_t>(length)) std::abort();
}

__attribute__((constructor)) void markLoad() { mark(kTestPluginMarkLoad "\n"); }
__attribute__((destructor)) void markUnload() { mark(kTestPluginMarkUnload "\n"); }

#if defined(TEST_PLUGIN_MARKS_THROW)
class MarkedError : public std::exception {
public:
    ~MarkedError() override { mark(kTestPluginMarkException "\n"); }
    const char* what() const noexcept override { return kTestPluginExceptionText; }
};
#else
void OVTRELON_CALL releaseTranslator(Trelon* base) {
    mark(kTestPluginMarkRelease "\n");
    std::free(base);
}
#endif

}  // namespace

OVTRELON_DEFINE_CREATE(name, registrationInfo, status) {
    (void)name;
    (void)registrationInfo;
    (void)status;
    mark(kTestPluginMarkEntry "\n");
#if defined(TEST_PLUGIN_MARKS_THROW)
    throw MarkedError();
#else
    auto* translator = static_cast<TestTranslator*>(std::calloc(1, sizeof(TestTranslator)));
    if (translator == nullptr) return nullptr;
    translator->base.release = releaseTranslator;
    return &translator->base;
#endif
}

// mytranslator.cpp - a translator plug-in written in C++: copy it, rename
// it and fill in the translator. Build lines: docs/writing-a-translator.md.
//
// It creates a translator that keeps its name and its registration text, and
// refuses, with a description, a registration that has no member "language"
// (an example of a setting of the plug-in's own).
#include <ovtrelonmgr.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// The translator object. It starts with the Trelon that the manager knows;
// pluginData points back to the whole object. The rest is the plug-in's own.
struct MyTranslator {
    Trelon base;
    std::string name;              // copies: the manager's texts live only
    std::string registrationInfo;  // during the call of the entry point
};

// Called exactly once per translator, by the manager, while this library is
// still loaded. It must exist, and it lets no exception out.
void OVTRELON_CALL releaseTranslator(Trelon* translator) noexcept {
    delete static_cast<MyTranslator*>(translator->pluginData);
}

// Reports a failure: a negative code and a JSON object as the description,
// written into a buffer that only the status's own callback may make. The
// callback may refuse; the code arrives anyway.
void fail(Status* status, std::int32_t code, const char* description) noexcept {
    status->code = code;
    const std::size_t length = std::strlen(description);
    if (status->reallocJson == nullptr ||
        !status->reallocJson(status, static_cast<std::uint32_t>(length) + 2))
        return;
    std::memcpy(status->json, description, length);
    std::memset(status->json + length, 0, status->capacity - 1 - length);
    status->json[status->capacity - 1] = 'J';
}

MyTranslator* createTranslator(const char* name, const char* registrationInfo, Status* status) {
    // The manager has checked that the text is one JSON object; a real
    // plug-in reads its settings with a JSON parser of its choice.
    if (std::strstr(registrationInfo, "\"language\"") == nullptr) {
        fail(status, ovplexerr_invalidParameter,
             "{\"mytranslator\":\"the registration has no member \\\"language\\\"\"}");
        return nullptr;
    }
    auto translator = std::make_unique<MyTranslator>();
    translator->name = name;
    translator->registrationInfo = registrationInfo;
    translator->base.pluginData = translator.get();
    translator->base.release = releaseTranslator;
    return translator.release();
}

}  // namespace

// The entry point: C linkage, exported, __cdecl on 32-bit Windows, under the
// name the manager looks for. No exception may leave it.
OVTRELON_DEFINE_CREATE(name, registrationInfo, status) {
    try {
        MyTranslator* translator = createTranslator(name, registrationInfo, status);
        return translator != nullptr ? &translator->base : nullptr;
    } catch (const std::bad_alloc&) {
        fail(status, ovplexerr_memoryFull, "{\"mytranslator\":\"out of memory\"}");
    } catch (...) {
        fail(status, ovplexerr_softwareFaultPLEXInternalUseOnly,
             "{\"mytranslator\":\"unexpected exception\"}");
    }
    return nullptr;
}

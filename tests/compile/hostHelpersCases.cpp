// What a host may write with ovtrelonmgr.hpp and what the compiler refuses:
// one case a macro, CASE_<name>, compiled alone by compileTable.cmake, which
// holds the table of cases and the outcome each must have.
#if defined(CASE_xlibBeforeHeader)
#define Status int  // what <X11/Xlib.h> does
#endif
#include <ovtrelonmgr.hpp>
#if defined(CASE_xlibAfterHeader)
// The header has been read by now, so its own uses of the struct keep their meaning; from here on
// the word Status is int.
#define Status int  // <X11/Xlib.h> after the header
#endif

#include <string>
#include <string_view>
#include <system_error>

// Extends Trelon as C does, with the base as first member; the next struct extends it by
// inheritance.
struct MyTranslator {
    Trelon base;
    int state;
};
struct DerivedTranslator : Trelon {
    int state;
};

// Never called: compiling the body is the test. CASE_xlibBeforeHeader has no branch here, so its
// outcome rests on the header alone, and maybe_unused quiets the names a case leaves idle.
[[maybe_unused]] static void host([[maybe_unused]] const ovtrelon::SessionHandle& session,
                                  [[maybe_unused]] ovtrelon::HostStatus& status) {
    [[maybe_unused]] const std::string name = "demo";
    [[maybe_unused]] const std::string_view view = "demo";
    [[maybe_unused]] const char* none = nullptr;
#if defined(CASE_nullDirectoryInEveryOverload)
    // Names come as string, view and literal; the directory as a typed null, nullptr or nothing.
    // An ambiguous overload would stop the compile.
    ovtrelon::TranslatorHandle a = session.create(name, none);
    ovtrelon::TranslatorHandle b = session.create(view, nullptr);
    ovtrelon::TranslatorHandle c = session.create("demo", none);
    ovtrelon::TranslatorHandle d = session.create(name);
    ovtrelon::TranslatorHandle e = session.tryCreate(name, status, none);
    ovtrelon::TranslatorHandle f = session.tryCreate(view, status);
    ovtrelon::TranslatorHandle g = session.tryCreate("demo", status, nullptr);
#elif defined(CASE_stringsAndViewsEverywhere)
    const std::string directory = "/opt/plugins";
    ovtrelon::TranslatorHandle a = session.create(name, directory);
    ovtrelon::TranslatorHandle b = session.create(view, std::string_view(directory));
    ovtrelon::TranslatorHandle c = session.tryCreate(view, status, directory);
    ovtrelon::TranslatorHandle d = session.tryCreate(name, status, directory.c_str());
#elif defined(CASE_typedAccessAndRelease)
    ovtrelon::TranslatorHandle handle = session.create(name);
    MyTranslator* mine = handle.as<MyTranslator>();
    DerivedTranslator* derived = handle.as<DerivedTranslator>();
    Trelon* released = handle.release();
    (void)mine, (void)derived, (void)released;
#elif defined(CASE_errorCodes)
    const std::error_code code = status.errorCode();
    // Comparing with std::errc asks the code's category for equivalence, so the numbers need not
    // match.
    const bool noMemory = code == std::errc::not_enough_memory;
    const std::error_code fromError =
        ovtrelon::Error(ovplexerr_resourceNotFound, std::string()).errorCode();
    (void)noMemory, (void)fromError;
#elif defined(CASE_xlibAfterHeader)
    ovtrelon::TranslatorHandle a = session.tryCreate(name, status);
    Status xlibStatus = 0;  // Xlib's int
    (void)xlibStatus;
#elif defined(CASE_createDropped)
    // Differs from the first call of CASE_typedAccessAndRelease only in dropping the result.
    session.create(name);  // the translator would be destroyed at once
#elif defined(CASE_tryCreateDropped)
    session.tryCreate(name, status);
#elif defined(CASE_releaseDropped)
    ovtrelon::TranslatorHandle handle = session.create(name);
    handle.release();  // the translator would be lost
#elif defined(CASE_handleCopied)
    ovtrelon::TranslatorHandle handle = session.create(name);
    // Needs a copy constructor, since handle is a named object; the line above initializes from a
    // temporary and needs none in C++17.
    ovtrelon::TranslatorHandle copy = handle;
#elif defined(CASE_asNotATranslatorType)
    ovtrelon::TranslatorHandle handle = session.create(name);
    // int neither derives from Trelon nor starts with one.
    int* wrong = handle.as<int>();
#elif defined(CASE_nameNotText)
    // 42 converts to no kind of text, whereas a literal 0 would pass as a null const char*.
    ovtrelon::TranslatorHandle handle = session.create(42);
#endif
}

int main() { return 0; }

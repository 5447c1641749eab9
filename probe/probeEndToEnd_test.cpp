// The probe as an administrator runs it: through the shared library, against
// registrations and libraries broken in each way it explains.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "probeRun.h"
#include "probeTestSupport.h"
#include "testImages.h"

using probetest::TempFolder;

namespace {

// Picks the foreign image, the cut length and the path separator in the tests below.
const bool linuxHost = probe::hostImageKind().format == probe::ImageFormat::elf;
// A name that no other test registers, so that no other test's registry
// keys for its translator can meet these.
const char* const translator = "probe_e2e";

struct ProbeOutput {
    int status;
    std::string out, err;
};

// Runs the probe inside the test process with string streams in place of the console and a new
// System for each call, so one run's output cannot mix with another's.
ProbeOutput probeRun(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    probe::System system;
    const int status = probe::runProbe(arguments, out, err, system);
    return {status, out.str(), err.str()};
}

// Writes name.json naming library (JSON-escaped) into the folder.
void registerLibrary(const TempFolder& folder, const std::string& name,
                     const std::string& library) {
    // dump() does the escaping, so callers pass paths with plain backslashes. The same key is used
    // on both platforms.
    probetest::writeFile((folder / name + ".json"),
                         nlohmann::json{{"ovtrelon_lib_win32", library}}.dump());
}

// Stores the bytes under a fixed name in the test's folder and returns the path to register, so
// the file lives as long as the folder does.
std::string writtenLibrary(const TempFolder& folder, const std::vector<std::uint8_t>& bytes) {
    probetest::writeFile((folder / "written.lib"), bytes);
    return (folder / "written.lib");
}

// One broken setup together with the exit status and the texts it must produce.
struct Case {
    const char* what;
    // Writes the registration into the folder.
    std::function<void(const TempFolder&)> make;
    int status;
    // Pieces that must each occur somewhere in the standard output; their order is not checked.
    std::vector<std::string> expected;
};

// Runs the probe once for each case, in a folder that the case has prepared, and looks for each
// expected piece of the explanation. Only the working registration returns 0; the failures return
// 1 and name the error code.
TEST(ProbeEndToEnd, ExplainsEachBrokenRegistration) {
    // Ends just before the number, so that each failing case appends its own code.
    const std::string notCreated =
        "ovtrelon-probe: translator \"" + std::string(translator) + "\" was not created: code ";
    const Case cases[] = {
        {"working",
         [](const TempFolder& f) {
             registerLibrary(f, translator, probetest::builtFile(PROBEFIX_DEMO));
         },
         0,
         {"ovtrelon-probe: created translator \"probe_e2e\" from "}},
        {"no registration file",
         [](const TempFolder&) {},
         1,
         {notCreated + "-52006 (ovplexerr_resourceNotFound)",
          "\"std_exception_what\":", "What the probe sees:", "probe_e2e.json does not exist."}},
        {"invalid JSON",
         [](const TempFolder& f) {
             probetest::writeFile((f / std::string(translator) + ".json"),
                                  "{\n  \"ovtrelon_lib_win32\": \"x\"\n  \"more\": 1\n}");
         },
         1,
         {notCreated + "-52006", "\"jpar_error\": \"jpar_errorCommaExpected\"",
          "is not valid JSON: at line 3, column 3, a comma or the closing bracket is "
          "expected here:\n      \"more\": 1\n      ^"}},
        {"library of the other platform",
         [](const TempFolder& f) {
             registerLibrary(
                 f, translator,
                 writtenLibrary(f, linuxHost ? probetest::writePe({}) : probetest::writeElf({})));
         },
         1,
         {notCreated + "-52005 (ovplexerr_invalidParameter)",
          "\"debug\": \"failed to ovdynlib_load library\"",
          linuxHost ? "Linux cannot load Windows libraries" : "Windows cannot load Linux"}},
        {"library of the other word size",
         [](const TempFolder& f) {
             // Both layouts are filled in, but only the one in the host's own format is written,
             // so that the word size and not the platform is the reason for the failure. The
             // 32-bit ELF file mismatches a 64-bit Linux host, the 64-bit PE file a 32-bit Windows
             // host.
             probetest::PeLayout pe;
             pe.bits = 64;
             pe.machine = 0x8664;
             probetest::ElfLayout elf;
             elf.bits = 32;
             elf.machine = 3;
             registerLibrary(
                 f, translator,
                 writtenLibrary(f, linuxHost ? probetest::writeElf(elf) : probetest::writePe(pe)));
         },
         1,
         {notCreated + "-52005", "but this host is a"}},
        {"missing dependency",
         [](const TempFolder& f) {
             registerLibrary(f, translator, probetest::builtFile(PROBEFIX_NEEDSDEP));
         },
         1,
         {notCreated + "-52005",
          std::string("it needs ") + PROBEFIX_DEP + ", which the system cannot find."}},
        {"truncated library",
         [](const TempFolder& f) {
             // Starts from a library that loads, so that the cut is the only thing wrong with it.
             std::vector<std::uint8_t> bytes =
                 probetest::readFile(probetest::builtFile(PROBEFIX_DEMO));
             // glibc maps the segments of a shared object cut after its
             // program headers and dies of SIGBUS touching them, so on
             // Linux the cut falls inside the program headers.
             bytes.resize(linuxHost ? 100 : bytes.size() / 3);
             registerLibrary(f, translator, writtenLibrary(f, bytes));
         },
         1,
         {notCreated + "-52005", "but the file is truncated"}},
        {"no entry point",
         [](const TempFolder& f) {
             registerLibrary(f, translator, probetest::builtFile(PROBEFIX_NOENTRY));
         },
         1,
         {notCreated + "-52005", "\"debug\": \"failed to get symbol\"",
          "It exports 3 functions: Ovtrelon_Exported_Create, probefix_translate, "
          "probefix_version."}},
        {"registry variable without its key",
         [](const TempFolder& f) {
             // The C++ literal holds a single backslash, which ends the variable's name. The
             // variable must have no registry key, as the case expects the lookup to fail.
             registerLibrary(f, translator, "$probeUnsetVariable\\demo.lib");
         },
         1,
         {notCreated + "-52006", "\"desc\": \"RegOpenKeyEx failed\"",
          "the path variable $probeUnsetVariable\\", "That key does not exist."}},
        {"plug-in refuses",
         [](const TempFolder& f) {
             // This library loads, and the error comes from its own code. The newline expected
             // right after -7001 checks that no constant name in brackets follows, unlike for the
             // probe's own codes above.
             registerLibrary(f, translator, probetest::builtFile(PROBEFIX_REFUSES));
         },
         1,
         {notCreated + "-7001\n", "\"reason\": \"no licence for this machine\"",
          "reported by the plug-in itself"}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, as the checks in the loop share the same
        // lines.
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that no registration or library is left over from the one
        // before.
        TempFolder folder;
        c.make(folder);
        const ProbeOutput run = probeRun({translator, folder.path()});
        EXPECT_EQ(run.status, c.status);
        for (const std::string& expected : c.expected)
            EXPECT_NE(run.out.find(expected), std::string::npos)
                << "expected: " << expected << "\nin:\n"
                << run.out;
    }
}

// The folder is empty, so the translator cannot be found. With --json the standard output must
// hold the description alone, and the readable explanation moves to the error stream.
TEST(ProbeEndToEnd, PrintsTheRawDescriptionWithJson) {
    TempFolder folder;
    const ProbeOutput run = probeRun({"--json", translator, folder.path()});
    EXPECT_EQ(run.status, 1);
    // parse throws if other text surrounds the JSON, so this also checks that nothing else was
    // printed.
    const nlohmann::json description = nlohmann::json::parse(run.out);
    EXPECT_EQ(description["error_constant"], "ovplexerr_resourceNotFound");
    // The first newline is also the last character, so there is exactly one.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);  // one line: the text as it came
    EXPECT_NE(run.err.find("was not created: code -52006"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("does not exist."), std::string::npos) << run.err;
}

// Checks that a folder name outside ASCII survives from the argument to the opened file.
TEST(ProbeEndToEnd, ReadsRegistrationsInFoldersOfAnyName) {
    TempFolder folder;
    // UTF-8 for an accented e (two bytes) and the euro sign (three bytes).
    const std::string named = (folder / "r\xc3\xa9gistrations-\xe2\x82\xac");
    // The subfolder has to exist before the registration can be written into it.
    probetest::makeFolder(named);
    probetest::writeFile(
        named + (linuxHost ? "/" : "\\") + translator + ".json",
        nlohmann::json{{"ovtrelon_lib_win32", probetest::builtFile(PROBEFIX_DEMO)}}.dump());
    const ProbeOutput run = probeRun({translator, named});
    EXPECT_EQ(run.status, 0) << run.out;
}

}  // namespace

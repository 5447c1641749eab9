/*
 * Checks the explanations given for a plug-in library that does not load or that lacks its entry
 * point, by searching their text for expected fragments. One table pairs a way to make a faulty
 * library in a temporary folder with the words the explanation must hold; a single test walks it,
 * makes the file, runs explainLibraryLoad on the path and searches the joined lines. Fixtures and
 * expected words both derive from the host's format, word size and machine, so one table serves
 * Linux and Windows. Two further tests cover how the path is shown and what
 * explainMissingEntryPoint lists.
 */
#include "explain/libraryCheck.h"

#include "testing/probeTestSupport.h"
#include "testing/testImages.h"

#include <functional>
#include <gtest/gtest.h>

using probetest::TempFolder;

namespace {

// The constants below and the case table are built from this one during static initialization,
// which follows the order of definition within a file. Moving it below any of them would let them
// read it before it is set.
const probe::ImageKind kHost = probe::hostImageKind();
const bool kLinuxHost = kHost.format == probe::ImageFormat::elf;
const char* const kLibraryExtension = kLinuxHost ? ".so" : ".dll";

// A library of the host's format but the other word size of x86.
std::vector<std::uint8_t> otherWordSize() {
    if (kLinuxHost) {
        probetest::ElfLayout layout;
        // Word size and machine must change together, because kOtherWords names both: a 64-bit
        // host gets 32 bits with machine 3, and another host gets 64 bits with machine 62.
        layout.bits = kHost.bits == 64 ? 32 : 64;
        layout.machine = kHost.bits == 64 ? 3 : 62;
        return probetest::writeElf(layout);
    }
    probetest::PeLayout layout;
    // The same pairing as for ELF, with the machine numbers of the PE format.
    layout.bits = kHost.bits == 64 ? 32 : 64;
    layout.machine = kHost.bits == 64 ? 0x14c : 0x8664;
    return probetest::writePe(layout);
}

// The layouts are left at their defaults, and the "foreign format" case depends on them: it
// expects a 32-bit x86 DLL on Linux and a 64-bit x86-64 shared object on Windows. A change of
// either default must be carried into that text.
std::vector<std::uint8_t> foreignLibrary() {
    if (kLinuxHost) return probetest::writePe(probetest::PeLayout{});
    return probetest::writeElf(probetest::ElfLayout{});
}

// Keeps the host's own word size and machine, so that being a program is the one thing left to
// report. With another machine the explanation could stop at that mismatch instead.
std::vector<std::uint8_t> hostProgram() {
    if (kLinuxHost) {
        probetest::ElfLayout layout;
        layout.bits = kHost.bits;
        layout.machine = kHost.machine;
        // This type makes the image a program; the "program" case fails if it reads as a shared
        // object.
        layout.type = 2;
        return probetest::writeElf(layout);
    }
    probetest::PeLayout layout;
    layout.bits = kHost.bits;
    layout.machine = kHost.machine;
    layout.dll = false;
    return probetest::writePe(layout);
}

// Copies the bytes under a new name in the folder and returns the full path of the copy, so that a
// case can end with this call and report the copy as its library.
std::string copyFile(const TempFolder& folder, const std::string& from, const std::string& name) {
    const std::string copy = (folder / name);
    probetest::writeFile(copy, probetest::readFile(from));
    return copy;
}

// One row of the table. The fixture is made by a function and not beforehand, because its files
// must go into a folder that exists only while the test runs that row.
struct LoadCase {
    const char* what;
    bool linuxOnly;
    // Makes the fixture in the folder and returns the path to report.
    std::function<std::string(const TempFolder&)> make;
    // Each fragment must occur somewhere in the text. Their order is not checked, and neither is
    // what stands between them, so words that must follow each other belong in one fragment.
    std::vector<std::string> expected;
};

const std::string kHostWords =
    std::to_string(kHost.bits) + "-bit " + probe::machineName(kHost.format, kHost.machine);
// The space at the end is part of the check: without it "a 32-bit x86" would also match the start
// of "a 32-bit x86-64".
const std::string kOtherWords = kHost.bits == 64 ? "a 32-bit x86 " : "a 64-bit x86-64 ";
// Held as a std::string so that the table can join it to literals with +.
const std::string kDependency = PROBEFIX_DEP;

// Rows may reuse file names such as plugin.bin or libprobe-a.so, since each one gets a folder of
// its own. The lambdas capture nothing and take all they need from the folder and the constants
// above.
const LoadCase kLoadCases[] = {
    {"foreign format",
     false,
     [](const TempFolder& f) {
         // The neutral extension leaves the format to be told from the content: the name fits
         // neither a .so nor a .dll.
         probetest::writeFile((f / "plugin.bin"), foreignLibrary());
         return (f / "plugin.bin");
     },
     {kLinuxHost ? "It is a 32-bit x86 Windows DLL (PE32): Linux cannot load Windows libraries"
                 : "It is a 64-bit x86-64 ELF shared object: Windows cannot load Linux "
                   "libraries"}},
    {"other word size",
     false,
     [](const TempFolder& f) {
         probetest::writeFile((f / "plugin.bin"), otherWordSize());
         return (f / "plugin.bin");
     },
     {"It is " + kOtherWords, "but this host is a " + kHostWords + " program and loads only " +
                                  kHostWords + " libraries: install the " +
                                  std::to_string(kHost.bits) + "-bit build"}},
    {"truncated copy",
     false,
     [](const TempFolder& f) {
         std::vector<std::uint8_t> bytes =
             probetest::readFile(probetest::builtFile(PROBEFIX_NOENTRY));
         // The front half keeps the headers at the start of the file, which still describe the
         // full length. The check can thus tell a cut file from one that is no library at all.
         bytes.resize(bytes.size() / 2);
         probetest::writeFile((f / "cut.lib"), bytes);
         return (f / "cut.lib");
     },
     {"but the file is truncated: its headers describe", "Copy or install it again."}},
    {"program headers too small for an entry",
     false,
     [](const TempFolder& f) {
         std::vector<std::uint8_t> bytes = probetest::writeElf(probetest::ElfLayout{});
         // Offset 54 is where a 64-bit ELF header keeps this field, so the row needs the default
         // layout to be 64-bit. The field is two bytes, low byte first; a normal entry size of 56
         // fits in the low one, so writing 8 here makes the whole value 8. The row runs on Windows
         // too, as the message is about reading the image and not about the host.
         bytes.at(54) = 8;  // e_phentsize
         probetest::writeFile((f / "small.lib"), bytes);
         return (f / "small.lib");
     },
     {"ELF shared object, but the probe cannot read it: unreadable image: its program headers "
      "are 8 bytes each, fewer than the 56 of one entry."}},
    {"program",
     false,
     [](const TempFolder& f) {
         probetest::writeFile((f / "program"), hostProgram());
         return (f / "program");
     },
     {kLinuxHost ? "program, not a shared library." : "program (.exe) (PE32), not a DLL."}},
    {"empty file",
     false,
     [](const TempFolder& f) {
         probetest::writeFile((f / "empty.lib"), std::string());
         return (f / "empty.lib");
     },
     {"It is an empty file, not a library."}},
    {"text file",
     false,
     [](const TempFolder& f) {
         // The second line is there to show that the explanation quotes the first line of a text
         // and does not need the file to be a single line.
         probetest::writeFile((f / "notes.lib"), "see the other folder\nreally\n");
         return (f / "notes.lib");
     },
     {"It is a text file, not a library. Its first line reads: see the other folder"}},
    {"missing file",
     false,
     [](const TempFolder& f) { return (f / "missing.lib"); },
     {"That file does not exist: the folder", "holds no file named missing.lib."}},
    {"missing folder",
     false,
     [](const TempFolder& f) { return (f / "gone/deeper/missing.lib"); },
     {"That file does not exist, and neither does its folder",
      "the nearest folder that exists is"}},
    {"folder",
     false,
     [](const TempFolder& f) { return f.path(); },
     {"That path is a folder, not a file."}},
    {"missing dependency",
     false,
     [](const TempFolder&) { return probetest::builtFile(PROBEFIX_NEEDSDEP); },
     {"which this host can load, but it needs " + kDependency + ", which the system cannot find.",
      "Folders searched for " + kDependency + ": "}},
    {"dependency beside it",
     false,
     [](const TempFolder& f) {
         // The dependency and the plug-in end up side by side, yet the expected text says that the
         // system does not look in that folder. The dependency is copied out of a folder set apart
         // from the other built files. PROBEFIX_DEP has to be a string literal, because it is
         // joined to "/" by mere adjacency.
         copyFile(f, probetest::hiddenFolder() + "/" PROBEFIX_DEP, PROBEFIX_DEP);
         return copyFile(f, probetest::builtFile(PROBEFIX_NEEDSDEP), PROBEFIX_NEEDSDEP);
     },
     {"it needs " + kDependency, "exists, but the system does not look in that folder"}},
    {"missing dependency of a dependency",
     true,
     [](const TempFolder& f) {
         // The library that cannot be found is two steps away: the plug-in needs libprobe-b.so,
         // which needs libprobe-none.so.3. The explanation must name the last one as missing and
         // give the chain that leads to it.
         probetest::writeFile((f / "libprobe-b.so"),
                              probetest::writeHostLibrary({"libprobe-none.so.3"}));
         // The folder passed second is where this library's needs are searched, so libprobe-b.so
         // is found. Without it the search would end at libprobe-b.so and never reach the deeper
         // need.
         probetest::writeFile((f / "libprobe-a.so"),
                              probetest::writeHostLibrary({"libprobe-b.so"}, f.path()));
         return (f / "libprobe-a.so");
     },
     {"it needs libprobe-none.so.3, which the system cannot find (the library needs "
      "libprobe-b.so, which needs libprobe-none.so.3)."}},
    {"dependency of the other word size",
     true,
     [](const TempFolder& f) {
         // The file has the right name and lies in a folder that is searched, but has the wrong
         // word size. It must therefore be reported as passed over, with the reason, and not as
         // absent.
         probetest::writeFile((f / "libprobe-w.so"), otherWordSize());
         probetest::writeFile((f / "libprobe-a.so"),
                              probetest::writeHostLibrary({"libprobe-w.so"}, f.path()));
         return (f / "libprobe-a.so");
     },
     {"it needs libprobe-w.so", "Passed over: ", "libprobe-w.so is " + kOtherWords}},
    // The manager hands the loader the plug-in's path, so the plug-in's own
    // $ORIGIN is its folder: the library beside it is found, the one that
    // is nowhere is not.
    {"$ORIGIN of the plug-in",
     true,
     [](const TempFolder& f) {
         probetest::writeFile((f / "libprobe-o.so"), probetest::writeHostLibrary({}));
         // Two needs share one search folder: libprobe-o.so lies there and libprobe-none.so.5 does
         // not. The expected list of folders begins with "/", which shows that $ORIGIN was
         // replaced by a real folder and not printed as written.
         probetest::writeFile(
             (f / "libprobe-a.so"),
             probetest::writeHostLibrary({"libprobe-o.so", "libprobe-none.so.5"}, "$ORIGIN"));
         return (f / "libprobe-a.so");
     },
     {"but it needs libprobe-none.so.5, which the system cannot find.\nFolders searched for "
      "libprobe-none.so.5: /"}},
    // A library that the loader found is known by the path it was found at.
    {"${ORIGIN} and $ORIGIN of dependencies",
     true,
     [](const TempFolder& f) {
         // Three libraries in three folders, each found from the one before. The plug-in names sub
         // outright, libprobe-b.so in sub reaches sub/deeper through ${ORIGIN}/deeper, and
         // libprobe-c.so there looks beside itself. If $ORIGIN stood for the plug-in's folder
         // throughout, the search would look for deeper next to the plug-in and stop at
         // libprobe-c.so.
         probetest::writeFile((f / "sub/deeper/libprobe-c.so"),
                              probetest::writeHostLibrary({"libprobe-none.so.4"}, "$ORIGIN"));
         probetest::writeFile((f / "sub/libprobe-b.so"),
                              probetest::writeHostLibrary({"libprobe-c.so"}, "${ORIGIN}/deeper"));
         probetest::writeFile((f / "libprobe-a.so"),
                              probetest::writeHostLibrary({"libprobe-b.so"}, (f / "sub")));
         return (f / "libprobe-a.so");
     },
     {"it needs libprobe-none.so.4, which the system cannot find (the library needs "
      "libprobe-b.so, which needs libprobe-c.so, which needs libprobe-none.so.4).",
      "Folders searched for libprobe-none.so.4: /"}},
    {"$ORIGINAL is not $ORIGIN",
     true,
     [](const TempFolder& f) {
         probetest::writeFile((f / "sub/libprobe-c.so"), probetest::writeHostLibrary({}));
         // The colon separates two search folders. In both, the name runs on after $ORIGIN, with
         // "AL" and with "_", so neither is the variable and both must appear in the list of
         // folders as they are written. libprobe-c.so lies beside this library, which lets the
         // explanation add that it exists in a folder the system does not search.
         probetest::writeFile((f / "sub/libprobe-b.so"),
                              probetest::writeHostLibrary({"libprobe-c.so"}, "$ORIGINAL:$ORIGIN_"));
         probetest::writeFile((f / "libprobe-a.so"),
                              probetest::writeHostLibrary({"libprobe-b.so"}, (f / "sub")));
         return (f / "libprobe-a.so");
     },
     {"it needs libprobe-c.so, which the system cannot find (the library needs libprobe-b.so, "
      "which needs libprobe-c.so).",
      "Folders searched for libprobe-c.so: $ORIGINAL, $ORIGIN_, ",
      "libprobe-c.so exists, but the system does not look in that folder"}},
    {"every missing library",
     false,
     [](const TempFolder& f) {
         // probe-m1.lib is needed twice but must be reported once. The two missing names also
         // share one list of searched folders instead of getting one each.
         probetest::writeFile(
             (f / "plugin.lib"),
             probetest::writeHostLibrary({"probe-m1.lib", "probe-m2.lib", "probe-m1.lib"}));
         return (f / "plugin.lib");
     },
     {"but it needs probe-m1.lib, which the system cannot find.\nIt also needs probe-m2.lib, "
      "which the system cannot find.\nFolders",
      "Folders searched for probe-m1.lib, probe-m2.lib: "}},
    // The Visual C++ runtimes have a version no system ships: Wine and
    // Windows may have the real ones.
    {"compiler runtimes",
     false,
     [](const TempFolder& f) {
         // An ordinary missing library stands among four runtime ones, to show that it keeps its
         // own sentence while the runtimes are gathered into one. The capitals of
         // LIBGCC_S_DW2-1.DLL must not hide it from the match and must survive in the text. Since
         // runtimes of both compiler families are missing, the advice names the options of both.
         probetest::writeFile(
             (f / "plugin.lib"),
             probetest::writeHostLibrary({"libstdc++-6.dll", "probe-m3.lib", "LIBGCC_S_DW2-1.DLL",
                                          "libwinpthread-1.dll", "VCRUNTIME199.dll"}));
         return (f / "plugin.lib");
     },
     {"It also needs probe-m3.lib, which the system cannot find.",
      "libstdc++-6.dll, LIBGCC_S_DW2-1.DLL, libwinpthread-1.dll, VCRUNTIME199.dll are the "
      "compiler's runtime, which the plug-in can carry inside itself: link with "
      "-static-libstdc++ -static-libgcc -static (GCC, MinGW, clang); compile with /MT (MSVC), so "
      "that it needs no copy of them"}},
    {"one compiler runtime",
     false,
     [](const TempFolder& f) {
         // With a single runtime the sentence turns singular ("is", "no copy of it"), and the
         // advice gives the MSVC option alone.
         probetest::writeFile((f / "plugin.lib"), probetest::writeHostLibrary({"msvcp199.dll"}));
         return (f / "plugin.lib");
     },
     {"msvcp199.dll is the compiler's runtime, which the plug-in can carry inside itself: "
      "compile with /MT (MSVC), so that it needs no copy of it"}},
    {"nothing wrong that the probe sees",
     false,
     [](const TempFolder&) { return probetest::builtFile(PROBEFIX_DEMO); },
     {"which this host can load, and every library it needs is found. The system's own "
      "message names the cause: it failed"}},
    {"relative name found nowhere",
     false,
     [](const TempFolder&) { return std::string("probe-no-such-library") + kLibraryExtension; },
     {"The path is relative, so the system looks for it in its default library search order",
      "No folder of the search order holds it: "}},
    {"relative path with a folder",
     true,
     [](const TempFolder&) { return std::string("probe-no-such-folder/missing.so"); },
     {"The path is relative, so the system takes it from the host's current folder.",
      "That file does not exist, and neither does its folder probe-no-such-folder"}},
    {"empty path",
     false,
     [](const TempFolder&) { return std::string(); },
     {"The library path is empty"}},
};

TEST(LibraryCheck, ExplainsWhyALibraryDoesNotLoad) {
    for (const LoadCase& c : kLoadCases) {
        // Skipped before a folder or file is made, so a Linux-only row costs nothing on Windows.
        if (c.linuxOnly && !kLinuxHost) continue;
        SCOPED_TRACE(c.what);
        // A new folder for each row: a libprobe-b.so left by an earlier row could otherwise
        // satisfy a need that a later one expects to be missing.
        TempFolder folder;
        const std::string path = c.make(folder);
        probe::System system;
        // The failure text ends in a line break, as a system message may. The row with nothing
        // wrong expects these words to be handed back as the cause.
        const std::string text =
            probetest::joined(probe::explainLibraryLoad(system, path, "it failed\n"));
        // An empty path leaves nothing to show as tried; its row checks the explanation's own
        // sentence instead.
        if (!path.empty()) {
            EXPECT_NE(text.find("The library was tried as " + path), std::string::npos) << text;
        }
        for (const std::string& expected : c.expected)
            EXPECT_NE(text.find(expected), std::string::npos)
                << "expected: " << expected << "\nin:\n"
                << text;
    }
}

TEST(LibraryCheck, ShowsThePathAsTheLoaderIsHandedIt) {
    if (!kLinuxHost) GTEST_SKIP() << "Windows loads the path as it is written";
    TempFolder folder;
    std::string windowsForm = (folder / "missing.so");
    // Turns each separator around, the leading one too: "/tmp/a/missing.so" becomes
    // "\tmp\a\missing.so". The explanation must show it with slashes again, the form the Linux
    // loader gets.
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    probe::System system;
    const std::string text = probetest::joined(probe::explainLibraryLoad(system, windowsForm, ""));
    EXPECT_NE(text.find("The library was tried as " + (folder / "missing.so") + "."),
              std::string::npos)
        << text;
}

TEST(LibraryCheck, ListsWhatALibraryExportsInstead) {
    probe::System system;
    // The library itself loads; its exports include no ovtrelon_exported_create.
    // Ovtrelon_Exported_Create differs from that name in capitals alone, which is what the hint
    // about another name has to notice.
    std::string text = probetest::joined(
        probe::explainMissingEntryPoint(system, probetest::builtFile(PROBEFIX_NOENTRY)));
    EXPECT_NE(text.find("It exports 3 functions: Ovtrelon_Exported_Create, probefix_translate, "
                        "probefix_version."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Ovtrelon_Exported_Create looks like the entry point under another name"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Define the entry point with OVTRELON_DEFINE_CREATE"), std::string::npos)
        << text;

    TempFolder folder;
    // A library that exports nothing takes another path through the explanation: there is no list
    // and no similar name to point at, but the advice on defining the entry point must still be
    // given.
    probetest::writeFile((folder / "bare.lib"), probetest::writeHostLibrary({}));
    text = probetest::joined(probe::explainMissingEntryPoint(system, (folder / "bare.lib")));
    EXPECT_NE(text.find("It exports no functions by name."), std::string::npos) << text;
    EXPECT_NE(text.find("Define the entry point with OVTRELON_DEFINE_CREATE"), std::string::npos)
        << text;
}

}  // namespace

/*
 * Checks inspectImage and describeImage against images whose content is known. Most tests fill an
 * ElfLayout or PeLayout, let writeElf or writePe turn it into bytes, and compare the resulting
 * ImageInfo with what the layout asked for; some patch those bytes first to damage them. Two tests
 * read libraries made by the same build instead, so they exercise the format of the host. Cases
 * mostly sit in tables, where SCOPED_TRACE names the row that failed.
 */
#include "image/imageReader.h"

#include "testing/probeTestSupport.h"
#include "testing/testImages.h"

#include <gtest/gtest.h>

using probe::ImageFormat;
using probe::ImageInfo;
using probe::ImageRole;
using probe::inspectImage;
using probetest::ElfLayout;
using probetest::PeLayout;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

ElfLayout elf(unsigned bits, unsigned machine) {
    ElfLayout layout;
    layout.bits = bits;
    layout.machine = machine;
    return layout;
}

PeLayout pe(unsigned bits, unsigned machine, bool dll = true) {
    PeLayout layout;
    layout.bits = bits;
    layout.machine = machine;
    layout.dll = dll;
    return layout;
}

TEST(ImageReader, TellsWhatAFileIs) {
    // These three start from the shared-object layout and change what decides the role: type 2 and
    // pie both come out as a program, type 1 as an object file.
    ElfLayout program = elf(64, 62);
    program.type = 2;
    ElfLayout pie = elf(64, 62);
    pie.pie = true;
    ElfLayout object = elf(64, 183);
    object.type = 1;
    std::vector<std::uint8_t> msDos = bytesOf("MZ");
    // At 128 bytes the file holds its whole 64-byte header and the four bytes at 0x40, so the
    // reader compares a full signature, finds zeros and settles on MS-DOS without calling the file
    // truncated.
    msDos.resize(128, 0);
    msDos[0x3c] = 0x40;  // a header offset inside the file, with no "PE" there
    // The binary row begins with 0x00, a control character that rules out text. The Mach-O row
    // spells 0xfeedfacf with the low byte first. Rows that are neither ELF nor PE expect 0 bits.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ImageFormat format;
        unsigned bits;
        const char* described;
    } cases[] = {
        {"empty", {}, ImageFormat::empty, 0, "an empty file"},
        {"text", bytesOf("{\"ovtrelon_lib_win32\": 1}\nmore"), ImageFormat::text, 0, "a text file"},
        {"binary",
         {0x00, 0x01, 0x02, 0xff, 0x10},
         ImageFormat::unknown,
         0,
         "a file of no library format"},
        {"Mach-O",
         {0xcf, 0xfa, 0xed, 0xfe, 7, 0, 0, 1},
         ImageFormat::machO,
         0,
         "a macOS (Mach-O) image"},
        {"MS-DOS", msDos, ImageFormat::msDos, 0, "an MS-DOS program"},
        {"ELF64 x86-64", probetest::writeElf(elf(64, 62)), ImageFormat::elf, 64,
         "a 64-bit x86-64 ELF shared object"},
        {"ELF32 x86", probetest::writeElf(elf(32, 3)), ImageFormat::elf, 32,
         "a 32-bit x86 ELF shared object"},
        {"ELF program", probetest::writeElf(program), ImageFormat::elf, 64,
         "a 64-bit x86-64 ELF program"},
        {"PIE", probetest::writeElf(pie), ImageFormat::elf, 64, "a 64-bit x86-64 ELF program"},
        {"object", probetest::writeElf(object), ImageFormat::elf, 64,
         "a 64-bit AArch64 ELF object file (.o)"},
        {"PE32 DLL", probetest::writePe(pe(32, 0x14c)), ImageFormat::pe, 32,
         "a 32-bit x86 Windows DLL (PE32)"},
        {"PE32+ DLL", probetest::writePe(pe(64, 0x8664)), ImageFormat::pe, 64,
         "a 64-bit x86-64 Windows DLL (PE32+)"},
        {"PE program", probetest::writePe(pe(32, 0x14c, false)), ImageFormat::pe, 32,
         "a 32-bit x86 Windows program (.exe) (PE32)"},
        {"ARM64 DLL", probetest::writePe(pe(64, 0xaa64)), ImageFormat::pe, 64,
         "a 64-bit ARM64 Windows DLL (PE32+)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageInfo info = inspectImage(c.bytes);
        EXPECT_EQ(info.kind.format, c.format);
        EXPECT_EQ(info.kind.bits, c.bits);
        EXPECT_FALSE(info.truncated);
        EXPECT_EQ(probe::describeImage(info), c.described);
    }
}

TEST(ImageReader, ReadsNeededLibrariesAndExportsOfBothFormats) {
    ElfLayout elfSpec = elf(64, 62);
    elfSpec.needed = {"libfirst.so.1", "libsecond.so"};
    elfSpec.runpath = "$ORIGIN:/opt/lib";
    // These are out of order, while the expected exports are sorted; the needed libraries, in
    // contrast, must keep the order given.
    elfSpec.exports = {"zeta", "alpha", "ovtrelon_exported_create"};
    // Section headers are optional in a loadable ELF file, so the same answers must be reached
    // through the program headers.
    ElfLayout noSections = elfSpec;
    noSections.sectionHeaders = false;
    PeLayout peSpec = pe(32, 0x14c);
    peSpec.imports = {"KERNEL32.dll", "missing.dll"};
    peSpec.exports = {"alpha", "ovtrelon_exported_create", "zeta"};
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> needed;
    } cases[] = {
        {"ELF", probetest::writeElf(elfSpec), elfSpec.needed},
        {"ELF without section headers", probetest::writeElf(noSections), elfSpec.needed},
        {"PE", probetest::writePe(peSpec), peSpec.imports},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageInfo info = inspectImage(c.bytes);
        EXPECT_EQ(info.role, ImageRole::library);
        EXPECT_EQ(info.needed, c.needed);
        EXPECT_TRUE(info.exportsKnown);
        EXPECT_EQ(info.exports,
                  (std::vector<std::string>{"alpha", "ovtrelon_exported_create", "zeta"}));
    }
    EXPECT_EQ(inspectImage(probetest::writeElf(elfSpec)).runpath,
              (std::vector<std::string>{"$ORIGIN", "/opt/lib"}));
}

TEST(ImageReader, ReadsTheLibrariesThisBuildMakes) {
    const ImageInfo needsDependency =
        inspectImage(probetest::readFile(probetest::builtFile(PROBEFIX_NEEDSDEP)));
    // The build's own library must match hostImageKind in all three parts, which checks the
    // compile-time values there against a real file.
    EXPECT_EQ(needsDependency.kind.format, probe::hostImageKind().format);
    EXPECT_EQ(needsDependency.kind.bits, probe::hostImageKind().bits);
    EXPECT_EQ(needsDependency.kind.machine, probe::hostImageKind().machine);
    EXPECT_EQ(needsDependency.role, ImageRole::library);
    EXPECT_FALSE(needsDependency.truncated);
    // Looked up rather than compared as a whole list, since a toolchain usually adds its runtime
    // libraries to the needed ones.
    EXPECT_NE(std::find(needsDependency.needed.begin(), needsDependency.needed.end(), PROBEFIX_DEP),
              needsDependency.needed.end());

    const ImageInfo noEntry =
        inspectImage(probetest::readFile(probetest::builtFile(PROBEFIX_NOENTRY)));
    EXPECT_TRUE(noEntry.exportsKnown);
    // The whole list is compared, so an extra exported symbol fails the test. Sorting is by byte
    // value: the capital O (0x4f) comes before p (0x70).
    EXPECT_EQ(noEntry.exports,
              (std::vector<std::string>{"Ovtrelon_Exported_Create", "probefix_translate",
                                        "probefix_version"}));

    const ImageInfo demo = inspectImage(probetest::readFile(probetest::builtFile(PROBEFIX_DEMO)));
    EXPECT_EQ(demo.exports,
              (std::vector<std::string>{"ovtrelon_demo_identity", "ovtrelon_exported_create"}));
}

// Every prefix of a real library is reported as truncated, and reading it
// stays inside the bytes it has.
TEST(ImageReader, EveryCutOfARealLibraryIsTruncated) {
    const std::vector<std::uint8_t> whole =
        probetest::readFile(probetest::builtFile(PROBEFIX_NOENTRY));
    // Cuts go byte by byte through the first 8192 bytes, so that header fields are split at each
    // point, then in steps of 997, which keeps the number of inspections small. They start at 2,
    // the least that shows "MZ".
    for (std::size_t size = 2; size < whole.size(); size += size < 8192 ? 1 : 997) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
        const ImageInfo info = inspectImage(cut);
        // An ELF cut of 2 or 3 bytes lacks the full magic and describes nothing, so it cannot be
        // truncated. A PE cut is recognised from 2 bytes and is still checked.
        if (size < 4 && info.kind.format == ImageFormat::unknown) continue;  // "\x7f" "EL" "F"
        ASSERT_TRUE(info.truncated) << "cut at " << size;
        ASSERT_GT(info.describedSize, size);
    }
}

TEST(ImageReader, DamagedHeadersGiveAPartialAnswer) {
    // Takes the bytes by value, so each row damages a fresh copy. The value is written low byte
    // first, as the images here store it: 0xfffffff0 in 4 bytes becomes f0 ff ff ff. An offset
    // outside the image throws through at().
    auto patch = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint64_t value,
                    unsigned width) {
        for (unsigned i = 0; i < width; ++i) bytes.at(at + i) = std::uint8_t(value >> (8 * i));
        return bytes;
    };
    PeLayout peSpec = pe(32, 0x14c);
    peSpec.imports = {"a.dll"};
    peSpec.exports = {"f"};
    const std::vector<std::uint8_t> peBytes = probetest::writePe(peSpec);
    ElfLayout elfSpec = elf(64, 62);
    elfSpec.needed = {"liba.so"};
    elfSpec.exports = {"f"};
    const std::vector<std::uint8_t> elfBytes = probetest::writeElf(elfSpec);
    // The section table follows the optional header, which starts at 0x58 and takes 224 bytes in
    // PE32; that gives 0x138.
    const std::size_t peSection = 0x58 + 224;
    // A row is truncated only if the damaged field makes the headers describe bytes past the end:
    // 65535 section headers of 40 bytes need 2621400. A PE header offset of 0xfffffff0 is too
    // large to be plausible and reads as MS-DOS, while a bad export count or import address
    // affects only that table.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool truncated;
    } cases[] = {
        {"PE header offset far out", patch(peBytes, 0x3c, 0xfffffff0u, 4), false},
        {"section data far out", patch(peBytes, peSection + 20, 0xfffff000u, 4), true},
        {"section count huge", patch(peBytes, 0x46, 0xffff, 2), true},
        {"export name count huge", patch(peBytes, 0x200 + 24, 0xffffffffu, 4), false},
        {"import table outside every section", patch(peBytes, 0x58 + 104, 0x7fff0000u, 4), false},
        {"ELF program headers far out", patch(elfBytes, 32, 0xfffffffffffff000ull, 8), true},
        {"ELF program header count huge", patch(elfBytes, 56, 0xffff, 2), true},
        {"ELF section headers far out", patch(elfBytes, 40, 0x7ffffffffff0ull, 8), true},
        {"ELF class unknown", patch(elfBytes, 4, 9, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageInfo info = inspectImage(c.bytes);
        EXPECT_EQ(info.truncated, c.truncated);
        for (const std::string& name : info.needed) EXPECT_LE(name.size(), 4096u);
    }
}

// A name that a table lists many times is read and kept once, where it
// first appears.
TEST(ImageReader, KeepsEachNameOnce) {
    ElfLayout elfSpec = elf(64, 62);
    // libb.so comes first and again last, so the expected order tells first appearance from
    // sorting.
    elfSpec.needed = {"libb.so", "liba.so", "libb.so"};
    elfSpec.neededRepeats = 3;
    PeLayout peSpec = pe(32, 0x14c);
    peSpec.imports = {"b.dll", "a.dll", "b.dll"};
    peSpec.importRepeats = 3;
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> needed;
    } cases[] = {
        {"ELF", probetest::writeElf(elfSpec), {"libb.so", "liba.so"}},
        {"PE", probetest::writePe(peSpec), {"b.dll", "a.dll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageInfo info = inspectImage(c.bytes);
        EXPECT_EQ(info.needed, c.needed);
        // Repeats are not names left out, so they must not set the flag.
        EXPECT_FALSE(info.namesCut);
    }
}

// Program headers too small to hold an entry, which the loader refuses,
// make the image unreadable rather than a library that needs nothing.
TEST(ImageReader, ProgramHeadersTooSmallMakeTheImageUnreadable) {
    ElfLayout layout = elf(64, 62);
    layout.needed = {"liba.so"};
    std::vector<std::uint8_t> bytes = probetest::writeElf(layout);
    // The two bytes form a little-endian 8 where an ELF64 entry takes 56.
    bytes.at(54) = 8;  // e_phentsize
    bytes.at(55) = 0;
    const ImageInfo info = inspectImage(bytes);
    EXPECT_EQ(info.unreadable,
              "its program headers are 8 bytes each, fewer than the 56 of one entry");
    // The layout does name liba.so, so an empty list shows that the entries were not used.
    EXPECT_TRUE(info.needed.empty());
}

}  // namespace

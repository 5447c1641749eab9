/*
 * Builds small ELF and PE images in memory from a layout, with just the tables that name needed
 * libraries and exported functions. A byte buffer grows as tables are appended, and each table's
 * offset is kept for the headers that point to it. The ELF writer reserves its headers at the
 * front and fills them last; the PE writer builds the section's content in a second buffer and
 * joins it to the headers at the end. The host library function picks one of the two by the host's
 * image format.
 */
#include "testing/testImages.h"

#include "image/imageReader.h"

namespace probetest {
namespace {

// A growing byte buffer addressed by offsets, not pointers, so an offset stays good when the
// vector reallocates. Gaps are filled with zeros, which the writers below rely on for the fields
// they don't set.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    std::size_t size() const { return bytes.size(); }
    void align(std::size_t to) {
        while (bytes.size() % to != 0) bytes.push_back(0);
    }
    void pad(std::size_t to) {
        if (bytes.size() < to) bytes.resize(to, 0);
    }
    // Writes little-endian whatever the host's byte order: 0x20b with width 2 becomes 0b 02.
    // Higher bytes that don't fit the width are dropped, and width may be at most 8.
    void put(std::size_t at, std::uint64_t value, unsigned width) {
        if (bytes.size() < at + width) bytes.resize(at + width, 0);
        for (unsigned i = 0; i < width; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
    }
    std::size_t append(std::uint64_t value, unsigned width) {
        const std::size_t at = bytes.size();
        put(at, value, width);
        return at;
    }
    std::size_t text(const std::string& s) {
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
};

}  // namespace

std::vector<std::uint8_t> writeElf(const ElfLayout& layout) {
    const bool wide = layout.bits == 64;
    const unsigned word = wide ? 8 : 4, ehsize = wide ? 64 : 52, phentsize = wide ? 56 : 32,
                   shentsize = wide ? 64 : 40, symsize = wide ? 24 : 16;
    Writer w;
    // Room for the file header and two program headers, 176 bytes for 64 bits and 116 for 32. They
    // are filled in at the end, when the offsets are known.
    w.pad(ehsize + 2 * phentsize);

    // Dynamic strings, symbols and the hash table that counts them.
    const std::size_t dynstr = w.size();
    w.text("");
    std::vector<std::size_t> needed, names;
    for (const std::string& name : layout.needed) needed.push_back(w.text(name) - dynstr);
    for (const std::string& name : layout.exports) names.push_back(w.text(name) - dynstr);
    const std::size_t runpath = layout.runpath.empty() ? 0 : w.text(layout.runpath) - dynstr;
    const std::size_t dynstrSize = w.size() - dynstr;
    w.align(8);
    const std::size_t dynsym = w.size();
    // One entry more than there are names, since symbol 0 is reserved and stays zero.
    w.pad(dynsym + symsize * (names.size() + 1));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t at = dynsym + symsize * (i + 1);
        w.put(at, names[i], 4);
        w.put(at + (wide ? 4 : 12), 0x12, 1);  // STB_GLOBAL, STT_FUNC
        w.put(at + (wide ? 6 : 14), 1, 2);     // defined in section 1
    }
    // The table holds bucket count, chain count, one bucket and the chains. The chain count equals
    // the number of symbols, which the dynamic entries don't give otherwise. Two exports give 1,
    // 3, 0 and three zero chains; the empty bucket means that a lookup by hash finds no name.
    const std::size_t hash = w.size();
    const std::size_t symbolCount = names.size() + 1;
    w.append(1, 4);
    w.append(symbolCount, 4);
    w.append(0, 4);
    for (std::size_t i = 0; i < symbolCount; ++i) w.append(0, 4);
    w.align(8);

    const std::size_t dynamic = w.size();
    auto entry = [&](std::uint64_t tag, std::uint64_t value) {
        w.append(tag, word);
        w.append(value, word);
    };
    for (std::size_t offset : needed)
        for (std::size_t i = 0; i < layout.neededRepeats; ++i) entry(1, offset);
    if (!layout.runpath.empty()) entry(29, runpath);
    entry(4, hash);
    entry(5, dynstr);
    entry(6, dynsym);
    entry(10, dynstrSize);
    entry(11, symsize);
    // DT_FLAGS_1 with DF_1_PIE, the mark that tells a position-independent executable from a
    // shared library of the same file type.
    if (layout.pie) entry(0x6ffffffb, 0x08000000);
    entry(0, 0);
    const std::size_t dynamicSize = w.size() - dynamic;
    w.align(8);

    const std::size_t shoff = w.size();
    const unsigned extra = layout.extraSections;
    if (layout.sectionHeaders) {
        w.pad(shoff + (3 + extra) * shentsize);
        auto section = [&](unsigned index, unsigned type, std::size_t offset, std::size_t size,
                           unsigned link, unsigned entsize) {
            // Blank extra headers sit between header 0 and the two real ones. With 5 extra,
            // section 1 lands at index 6 and section 2 at 7, so the link to the strings must be
            // shifted by extra too.
            const std::size_t at = shoff + (index == 0 ? 0 : index + extra) * shentsize;
            w.put(at + 4, type, 4);
            w.put(at + (wide ? 24 : 16), offset, word);
            w.put(at + (wide ? 32 : 20), size, word);
            w.put(at + (wide ? 40 : 24), link, 4);
            w.put(at + (wide ? 56 : 36), entsize, word);
        };
        section(1, 11, dynsym, symsize * symbolCount, 2 + extra, symsize);
        section(2, 3, dynstr, dynstrSize, 0, 0);
    }
    // Taken after the last append, so that the load segment covers the whole file; the writes
    // below stay inside the reserved front.
    const std::size_t total = w.size();

    const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', std::uint8_t(wide ? 2 : 1), 1, 1};
    for (unsigned i = 0; i < sizeof ident; ++i) w.put(i, ident[i], 1);
    w.put(16, layout.type, 2);
    w.put(18, layout.machine, 2);
    w.put(20, 1, 4);
    w.put(wide ? 32 : 28, ehsize, word);                             // e_phoff
    w.put(wide ? 40 : 32, layout.sectionHeaders ? shoff : 0, word);  // e_shoff
    w.put(wide ? 52 : 40, ehsize, 2);
    w.put(wide ? 54 : 42, phentsize, 2);
    w.put(wide ? 56 : 44, 2, 2);
    w.put(wide ? 58 : 46, shentsize, 2);
    w.put(wide ? 60 : 48, layout.sectionHeaders ? 3 + extra : 0, 2);
    // Address equals file offset, so the offsets stored in the dynamic entries serve as addresses
    // too. The flags, 4 for readable, come second in the 64-bit header but after the sizes in the
    // 32-bit one.
    auto segment = [&](unsigned index, unsigned type, std::size_t offset, std::size_t size) {
        const std::size_t at = ehsize + index * phentsize;
        w.put(at, type, 4);
        if (wide) {
            w.put(at + 4, 4, 4);
            w.put(at + 8, offset, 8);
            w.put(at + 16, offset, 8);
            w.put(at + 24, offset, 8);
            w.put(at + 32, size, 8);
            w.put(at + 40, size, 8);
        } else {
            w.put(at + 4, offset, 4);
            w.put(at + 8, offset, 4);
            w.put(at + 12, offset, 4);
            w.put(at + 16, size, 4);
            w.put(at + 20, size, 4);
            w.put(at + 24, 4, 4);
        }
    };
    segment(0, 1, 0, total);
    segment(1, 2, dynamic, dynamicSize);
    return w.bytes;
}

std::vector<std::uint8_t> writePe(const PeLayout& layout) {
    const bool wide = layout.bits == 64;
    const unsigned thunk = wide ? 8 : 4;
    const unsigned optionalSize = wide ? 240 : 224;
    const std::size_t sectionTable = 0x44 + 20 + optionalSize;
    const std::size_t sectionCount = 1 + std::size_t(layout.extraSections);
    const std::uint32_t sectionRva = 0x1000;
    // The headers' end rounded up to the 0x200 file alignment: 64 bits and no extra sections give
    // 328 + 40 = 368, so the content starts at 512.
    const std::uint32_t sectionFile =
        std::uint32_t((sectionTable + 40 * sectionCount + 0x1ff) & ~std::size_t(0x1ff));

    // The section's content: export table, then import table.
    Writer c;
    std::uint32_t exportRva = 0, importRva = 0;
    auto rva = [&](std::size_t offset) { return std::uint32_t(sectionRva + offset); };
    if (!layout.exports.empty()) {
        const std::size_t n = layout.exports.size();
        const std::size_t dir = c.size();
        c.pad(dir + 40);
        const std::size_t functions = c.size();
        for (std::size_t i = 0; i < n; ++i) c.append(sectionRva, 4);
        const std::size_t names = c.size();
        c.pad(names + 4 * n);
        const std::size_t ordinals = c.size();
        for (std::size_t i = 0; i < n; ++i) c.append(i, 2);
        // The text is appended before put runs, and put gets only offsets. With two exports the
        // tables end at 60, so this name has the address 0x103c.
        c.put(dir + 12, rva(c.text("fixture.dll")), 4);
        for (std::size_t i = 0; i < n; ++i) c.put(names + 4 * i, rva(c.text(layout.exports[i])), 4);
        c.put(dir + 16, 1, 4);
        c.put(dir + 20, n, 4);
        c.put(dir + 24, n, 4);
        c.put(dir + 28, rva(functions), 4);
        c.put(dir + 32, rva(names), 4);
        c.put(dir + 36, rva(ordinals), 4);
        exportRva = rva(dir);
        c.align(8);
    }
    if (!layout.imports.empty()) {
        const std::size_t descriptors = c.size();
        const std::size_t descriptorCount = layout.imports.size() * layout.importRepeats;
        // The additional descriptor stays zero and ends the list.
        c.pad(descriptors + 20 * (descriptorCount + 1));
        for (std::size_t i = 0; i < layout.imports.size(); ++i) {
            c.align(8);
            const std::size_t hintName = c.size();
            c.append(0, 2);
            c.text("fixture_function");
            c.align(8);
            const std::size_t lookup = c.size();
            // A thunk with its top bit clear points to a hint and name; the zero thunk after it
            // ends the list.
            c.append(rva(hintName), thunk);
            c.append(0, thunk);
            const std::size_t addresses = c.size();
            c.append(rva(hintName), thunk);
            c.append(0, thunk);
            const std::size_t name = c.text(layout.imports[i]);
            for (std::size_t repeat = 0; repeat < layout.importRepeats; ++repeat) {
                // Repeats of one library stand together and share its name and thunks: with 3
                // repeats, library 1 fills descriptors 3 to 5.
                const std::size_t at = descriptors + 20 * (i * layout.importRepeats + repeat);
                c.put(at, rva(lookup), 4);
                c.put(at + 12, rva(name), 4);
                c.put(at + 16, rva(addresses), 4);
            }
        }
        importRva = rva(descriptors);
    }
    // Keeps the section from being empty without imports and exports, so its raw size is at least
    // 0x200.
    c.pad(16);
    const std::uint32_t rawSize = std::uint32_t((c.size() + 0x1ff) & ~std::size_t(0x1ff));
    c.pad(rawSize);

    Writer w;
    w.put(0, 'M', 1);
    w.put(1, 'Z', 1);
    w.put(0x3c, 0x40, 4);
    w.put(0x40, 0x00004550, 4);
    const std::size_t file = 0x44, optional = file + 20;
    w.put(file, layout.machine, 2);
    w.put(file + 2, sectionCount, 2);
    w.put(file + 16, optionalSize, 2);
    w.put(file + 18, 0x0002 | (layout.dll ? 0x2000 : 0) | (wide ? 0x0020 : 0x0100), 2);
    w.put(optional, wide ? 0x20b : 0x10b, 2);
    // The 32-bit header has one more field before the image base, which is therefore 4 bytes
    // further on and half as wide.
    if (wide)
        w.put(optional + 24, 0x180000000ull, 8);
    else
        w.put(optional + 28, 0x10000000, 4);
    w.put(optional + 32, 0x1000, 4);
    w.put(optional + 36, 0x200, 4);
    w.put(optional + 40, 6, 2);
    w.put(optional + 48, 6, 2);
    // The image size is rounded to the 0x1000 section alignment: a raw size of 0x200 gives 0x2000.
    w.put(optional + 56, sectionRva + ((rawSize + 0xfff) & ~0xfffu), 4);
    w.put(optional + 60, sectionFile, 4);
    w.put(optional + 68, 3, 2);
    const unsigned directories = wide ? 112 : 96;
    w.put(optional + directories - 4, 16, 4);
    if (exportRva != 0)
        w.put(optional + directories, exportRva, 4), w.put(optional + directories + 4, 40, 4);
    if (importRva != 0)
        w.put(optional + directories + 8, importRva, 4),
            w.put(optional + directories + 12,
                  20 * (layout.imports.size() * layout.importRepeats + 1), 4);
    // These headers have no virtual or raw size, so no address falls within them, and the section
    // with the content comes last.
    for (unsigned i = 0; i < layout.extraSections; ++i) {
        const std::size_t extra = sectionTable + 40 * i;
        w.put(extra, '.', 1);
        w.put(extra + 12, sectionRva, 4);
        w.put(extra + 36, 0x40000040u, 4);
    }
    const std::size_t section = sectionTable + 40 * layout.extraSections;
    const char name[] = ".rdata";
    for (unsigned i = 0; i < sizeof name - 1; ++i) w.put(section + i, std::uint8_t(name[i]), 1);
    w.put(section + 8, c.size(), 4);
    w.put(section + 12, sectionRva, 4);
    w.put(section + 16, rawSize, 4);
    w.put(section + 20, sectionFile, 4);
    w.put(section + 36, 0xc0000040u, 4);
    // Must precede the insert, so that the content starts at the file offset its section header
    // names.
    w.pad(sectionFile);
    w.bytes.insert(w.bytes.end(), c.bytes.begin(), c.bytes.end());
    return w.bytes;
}

std::vector<std::uint8_t> writeHostLibrary(const std::vector<std::string>& needed,
                                           const std::string& runpath) {
    // A PE image has no run path, so runpath is used only for ELF; fields not set here keep the
    // layout's defaults.
    const probe::ImageKind host = probe::hostImageKind();
    if (host.format == probe::ImageFormat::pe) {
        PeLayout layout;
        layout.bits = host.bits;
        layout.machine = host.machine;
        layout.imports = needed;
        return writePe(layout);
    }
    ElfLayout layout;
    layout.bits = host.bits;
    layout.machine = host.machine;
    layout.needed = needed;
    layout.runpath = runpath;
    return writeElf(layout);
}

}  // namespace probetest

// The PE half of the image reader: the MS-DOS and COFF headers, the
// sections, and the import and export tables.
#include "image/imageBytes.h"

namespace probe {
namespace image {
namespace {

// The four bytes at the offset that the MS-DOS header names.
constexpr std::uint8_t kPeSignature[] = {'P', 'E', 0, 0};

struct PeSection {
    std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

// Serves one read() of one image and keeps references, so bytes and info must outlive it. The
// steps build on each other: readWordSize sets the bits that readDirectories needs to find its
// table, and readSections fills sections_ before an address is looked up.
class PeReader {
public:
    PeReader(const Bytes& bytes, ImageInfo& info) : b_(bytes), info_(info) {}

    void read() {
        // The MS-DOS header is 64 bytes, so asking for them first makes a shorter file count as
        // truncated even when nothing more can be read.
        need(info_, 0, 64);
        std::uint32_t peOffset = 0;
        if (!readSignature(peOffset)) return;
        // Widened before adding, since a peOffset near 0xffffffff would wrap in 32 bits.
        const std::uint64_t fileHeader = std::uint64_t(peOffset) + 4;
        std::uint16_t sectionCount = 0, optionalSize = 0;
        if (!readFileHeader(fileHeader, sectionCount, optionalSize)) return;
        const std::uint64_t optional = fileHeader + 20;
        readWordSize(optional, optionalSize);
        readSections(optional + optionalSize, sectionCount);
        readDirectories(optional, optionalSize);
    }

private:
    // Follows the MS-DOS header to the PE signature and sets the format;
    // false when there is no complete PE signature to read on from.
    bool readSignature(std::uint32_t& peOffset) {
        std::uint32_t signature = 0;
        // A file shorter than 0x40 bytes cannot name an offset; it stays a PE image, truncated by
        // the 64 bytes that read() asked for.
        if (!b_.u32(0x3c, peOffset)) {
            info_.kind.format = ImageFormat::pe;
            return false;
        }
        if (!b_.u32(peOffset, signature)) {
            // A PE file cut before its signature ends, or an MS-DOS program
            // whose header offset field holds something else: the bytes
            // that are there, or a plausible offset, tell them apart.
            bool partialSignature = peOffset < b_.size();
            // A file that ends 2 bytes after peOffset must hold "PE" there; one mismatch clears
            // the flag for good.
            for (std::uint64_t i = peOffset; i < b_.size(); ++i) {
                std::uint8_t byte = 0;
                partialSignature &= b_.u8(i, byte) && byte == kPeSignature[i - peOffset];
            }
            // With the offset past the end, 0x80 in a 100-byte file passes and makes a truncated
            // PE, while 0xfffffff0 means MS-DOS.
            const bool plausible = peOffset >= 0x40 && peOffset < 0x10000 && peOffset % 4 == 0;
            const bool pe = partialSignature || (peOffset >= b_.size() && plausible);
            info_.kind.format = pe ? ImageFormat::pe : ImageFormat::msDos;
            if (pe) need(info_, peOffset, 24);
            return false;
        }
        if (signature != 0x00004550 /* "PE\0\0" */) {
            info_.kind.format = ImageFormat::msDos;
            return false;
        }
        info_.kind.format = ImageFormat::pe;
        return true;
    }

    // The COFF file header: machine, role, and the sizes of what follows.
    bool readFileHeader(std::uint64_t at, std::uint16_t& sectionCount,
                        std::uint16_t& optionalSize) {
        need(info_, at, 20);
        std::uint16_t machine = 0, characteristics = 0;
        std::uint32_t symbols = 0, symbolCount = 0, stringsSize = 0;
        if (!b_.u16(at, machine) || !b_.u16(at + 2, sectionCount) || !b_.u32(at + 8, symbols) ||
            !b_.u32(at + 12, symbolCount) || !b_.u16(at + 16, optionalSize) ||
            !b_.u16(at + 18, characteristics))
            return false;
        if (symbols != 0) {
            // The COFF symbol table and the string table behind it.
            const std::uint64_t strings = std::uint64_t(symbols) + 18ull * symbolCount;
            need(info_, strings, 4);
            if (b_.u32(strings, stringsSize)) need(info_, strings, stringsSize);
        }
        info_.kind.machine = machine;
        // The DLL flag is tested first because a DLL carries the executable flag too: 0x2002 is a
        // library.
        info_.role = (characteristics & 0x2000)   ? ImageRole::library
                     : (characteristics & 0x0002) ? ImageRole::program
                                                  : ImageRole::other;
        need(info_, at + 20, optionalSize);
        return true;
    }

    void readWordSize(std::uint64_t optional, std::uint16_t optionalSize) {
        std::uint16_t magic = 0;
        // Any other magic leaves bits at 0, and readDirectories then does nothing.
        if (optionalSize >= 2 && b_.u16(optional, magic)) {
            if (magic == 0x10b) info_.kind.bits = 32;
            if (magic == 0x20b) info_.kind.bits = 64;
        }
    }

    void readSections(std::uint64_t table, std::uint16_t count) {
        need(info_, table, std::uint64_t(count) * 40);
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t at = table + std::uint64_t(i) * 40;
            PeSection s{};
            if (!b_.u32(at + 8, s.virtualSize) || !b_.u32(at + 12, s.virtualAddress) ||
                !b_.u32(at + 16, s.rawSize) || !b_.u32(at + 20, s.rawOffset))
                break;
            // A section without file data, such as .bss, has an offset that means nothing, so it
            // must not raise the described size.
            if (s.rawSize != 0) need(info_, s.rawOffset, s.rawSize);
            // The raw size, not the virtual one, goes in, since only bytes present in the file can
            // be read.
            sections_.add(s.virtualAddress, s.rawSize, s.rawOffset);
        }
        // Also reached after a cut table, so the sections read so far still serve.
        sections_.build();
    }

    // The export and import tables that the optional header's data
    // directories point to.
    void readDirectories(std::uint64_t optional, std::uint16_t optionalSize) {
        if (info_.kind.bits == 0) return;
        // The directories start after the fixed fields, 96 bytes in PE32 and 112 in PE32+, and
        // their count is the 4 bytes before them.
        const unsigned directories = info_.kind.bits == 64 ? 112 : 96;
        std::uint32_t directoryCount = 0;
        if (optionalSize < directories || !b_.u32(optional + directories - 4, directoryCount))
            return;
        // The claimed count is held to what the optional header has room for: 224 bytes in PE32
        // hold (224 - 96) / 8 = 16.
        directoryCount = std::min<std::uint32_t>(directoryCount, (optionalSize - directories) / 8);
        auto directory = [&](std::uint64_t index, std::uint32_t& rva, std::uint32_t& size) {
            return index < directoryCount && b_.u32(optional + directories + 8 * index, rva) &&
                   b_.u32(optional + directories + 8 * index + 4, size) && rva != 0;
        };
        std::uint32_t rva = 0, size = 0;
        if (directory(0, rva, size))
            readExports(rva);
        else
            info_.exportsKnown = true;  // no export table: nothing is exported
        if (directory(1, rva, size)) readImports(rva);
    }

    // The file offset of an address inside a section's data in the file.
    bool fileOffset(std::uint32_t rva, std::uint64_t& out) const {
        return sections_.fileOffset(rva, out);
    }

    bool textAt(std::uint32_t rva, std::string& out) const {
        std::uint64_t offset = 0;
        return fileOffset(rva, offset) && b_.cString(offset, kMaxNameLength, out);
    }

    void readImports(std::uint32_t rva) {
        std::uint64_t at = 0;
        if (!fileOffset(rva, at)) return;
        NameList dlls;
        auto text = [&](std::uint64_t name, std::string& out) {
            return textAt(std::uint32_t(name), out);
        };
        // Rows of 20 bytes end at one whose three fields are zero. A row that cannot be read ends
        // the list too, and the names found so far are kept.
        for (std::uint64_t i = 0; i < kMaxTableEntries && !dlls.full(); ++i, at += 20) {
            std::uint32_t lookup = 0, name = 0, thunks = 0;
            if (!b_.u32(at, lookup) || !b_.u32(at + 12, name) || !b_.u32(at + 16, thunks)) break;
            if (lookup == 0 && name == 0 && thunks == 0) break;
            dlls.addAt(name, text);
        }
        info_.needed = dlls.inOrder();
        info_.namesCut |= dlls.full();
    }

    void readExports(std::uint32_t rva) {
        std::uint64_t at = 0;
        std::uint32_t functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
        if (!fileOffset(rva, at) || !b_.u32(at + 20, functionCount) ||
            !b_.u32(at + 24, nameCount) || !b_.u32(at + 28, functions) || !b_.u32(at + 32, names) ||
            !b_.u32(at + 36, ordinals))
            return;
        // Both counts are capped before they size the vector and bound the loops below.
        functionCount = std::min<std::uint32_t>(functionCount, kMaxTableEntries);
        nameCount = std::min<std::uint32_t>(nameCount, kMaxTableEntries);
        std::uint64_t namesAt = 0, ordinalsAt = 0, functionsAt = 0;
        // A DLL that exports by ordinal only has no name table, so the two addresses matter only
        // when names exist.
        if (nameCount != 0 && (!fileOffset(names, namesAt) || !fileOffset(ordinals, ordinalsAt)))
            return;
        std::vector<bool> named(functionCount, false);
        NameList exports;
        auto text = [&](std::uint64_t name, std::string& out) {
            return textAt(std::uint32_t(name), out);
        };
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            std::uint32_t nameRva = 0;
            std::uint16_t ordinal = 0;
            // Unlike the imports, a name table that ends early yields nothing: exports stays empty
            // and exportsKnown false.
            if (!b_.u32(namesAt + 4ull * i, nameRva) || !b_.u16(ordinalsAt + 2ull * i, ordinal))
                return;
            exports.addAt(nameRva, text);
            // Name i pairs with ordinal i, an index into the function table without the ordinal
            // base. One past the table is ignored, as it would write outside the vector.
            if (ordinal < functionCount) named[ordinal] = true;
        }
        info_.exports = exports.sorted();
        info_.namesCut |= exports.full();
        info_.exportsKnown = true;
        if (functionCount != 0 && fileOffset(functions, functionsAt)) {
            for (std::uint32_t i = 0; i < functionCount; ++i) {
                std::uint32_t address = 0;
                if (!b_.u32(functionsAt + 4ull * i, address)) break;
                // A zero address is a gap in the numbering. With three functions in use and names
                // for indexes 0 and 2, index 1 counts as unnamed.
                if (address != 0 && !named[i]) ++info_.unnamedExports;
            }
        }
    }

    const Bytes& b_;
    ImageInfo& info_;
    RegionIndex sections_;
};

}  // namespace

void readPe(const Bytes& bytes, ImageInfo& info) { PeReader(bytes, info).read(); }

}  // namespace image
}  // namespace probe

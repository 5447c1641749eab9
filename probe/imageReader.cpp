/*
 * Classifies a file held in memory as ELF, PE, MS-DOS, Mach-O, text or empty, and collects what
 * its headers say about machine, role, dependencies and exports. inspectImage picks a reader by
 * the leading bytes, and ElfReader or PeReader fills the one ImageInfo through bounds-checked
 * Bytes reads. On the way, need() raises describedSize, which inspectImage finally compares with
 * the real size to detect a cut file. Within each reader the segment or section list must be built
 * first, because later steps use it to turn memory addresses into file offsets. describeImage
 * turns the result into a phrase.
 */
#include "imageReader.h"

#include <algorithm>
#include <cstdio>

namespace probe {
namespace {

// Bounds-checked little- or big-endian reads from the file's bytes.
class Bytes {
public:
    // Keeps the pointer without copying, so the buffer must outlive this object and its copies.
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Affects the reads of 2, 4 and 8 bytes made after the call, so a reader must set it before
    // the first such field.
    void setBigEndian(bool big) { big_ = big; }
    std::size_t size() const { return size_; }

    // Subtracts instead of adding, because offset + count could wrap: offset 2^64-1 with count 2
    // would come to 1 and seem to fit. The first test keeps size_ - offset from going below zero.
    // A count of 0 at the very end of the file is accepted.
    bool has(std::uint64_t offset, std::uint64_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }

    // The byte at offset, which the caller has checked is inside the file.
    std::uint8_t byteAt(std::uint64_t offset) const { return data_[offset]; }

    bool u8(std::uint64_t offset, std::uint8_t& out) const {
        if (!has(offset, 1)) return false;
        out = data_[offset];
        return true;
    }
    bool u16(std::uint64_t offset, std::uint16_t& out) const {
        std::uint64_t value;
        if (!read(offset, 2, value)) return false;
        out = static_cast<std::uint16_t>(value);
        return true;
    }
    bool u32(std::uint64_t offset, std::uint32_t& out) const {
        std::uint64_t value;
        if (!read(offset, 4, value)) return false;
        out = static_cast<std::uint32_t>(value);
        return true;
    }
    bool u64(std::uint64_t offset, std::uint64_t& out) const { return read(offset, 8, out); }
    // A 4- or 8-byte word, as ELF's 32- and 64-bit layouts use.
    bool word(std::uint64_t offset, bool wide, std::uint64_t& out) const {
        return read(offset, wide ? 8 : 4, out);
    }

    // The NUL-terminated text at offset, read no further than limit bytes
    // and the end of the file. False when no terminator is found.
    bool cString(std::uint64_t offset, std::uint64_t limit, std::string& out) const {
        if (offset >= size_) return false;
        // The inner min caps limit at the bytes left, so the sum stays within the file even for a
        // huge limit.
        const std::uint64_t end =
            std::min<std::uint64_t>(size_, offset + std::min<std::uint64_t>(limit, size_ - offset));
        for (std::uint64_t i = offset; i < end; ++i) {
            if (data_[i] == 0) {
                // The length i - offset leaves the terminator out, so a zero byte right at offset
                // gives an empty string and still returns true.
                out.assign(reinterpret_cast<const char*>(data_ + offset), i - offset);
                return true;
            }
        }
        return false;
    }

private:
    // Assembles the value byte by byte, so neither the host's byte order nor the alignment of
    // offset matters. The bytes 12 34 give 0x3412 in little-endian mode, and 0x1234 in big-endian
    // mode, where the first byte is shifted by 8. When the range does not fit, out is left
    // untouched.
    bool read(std::uint64_t offset, unsigned count, std::uint64_t& out) const {
        if (!has(offset, count)) return false;
        out = 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned shift = big_ ? 8 * (count - 1 - i) : 8 * i;
            out |= static_cast<std::uint64_t>(data_[offset + i]) << shift;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    bool big_ = false;
};

// The limit passed to cString counts the terminator, so the longest name accepted has 4095
// characters.
constexpr std::uint64_t maxNameLength = 4096;
// Caps loops and allocations at 1048576 entries, since the counts come from the file and may be
// damaged.
constexpr std::uint64_t maxTableEntries = 1u << 20;

// Keeps the furthest end seen so far: 16 bytes at 0 and then 56 bytes at 64 leave describedSize at
// 120. Readers call it before they read the range, so that a range missing from the file still
// counts as described.
void need(ImageInfo& info, std::uint64_t offset, std::uint64_t count) {
    // Saturate: damaged headers may hold offsets near 2^64.
    const std::uint64_t end = offset + count < offset ? UINT64_MAX : offset + count;
    info.describedSize = std::max(info.describedSize, end);
}

// Sorting first is required, since std::unique drops only neighbouring duplicates.
void sortUnique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Splits a colon-separated search path and drops empty pieces: "a::b" gives "a" and "b". With no
// colon left, find returns npos, which min turns into the text's length, so the last piece ends
// there and the next start lies past the loop's bound.
std::vector<std::string> splitPath(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t colon = std::min(text.find(':', start), text.size());
        if (colon > start) parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return parts;
}

// ---- ELF ----

struct ElfSegment {
    std::uint32_t type;
    std::uint64_t offset, vaddr, filesz;
};

struct ElfSection {
    std::uint32_t type, link;
    std::uint64_t offset, size, entsize;
};

class ElfReader {
public:
    ElfReader(const Bytes& bytes, ImageInfo& info) : b_(bytes), info_(info) {}

    // Fills info_ as far as the bytes allow and returns at the first header field that is missing
    // or invalid, keeping what was set before. The class and encoding bytes must be handled first,
    // since they fix the field offsets and byte order of everything after them. setRole comes last
    // because it uses flags1_, which readDynamic sets.
    void read() {
        info_.kind.format = ImageFormat::elf;
        // Recorded before any read, so a file of only 5 bytes still ends up with 16 described
        // bytes and counts as truncated.
        need(info_, 0, 16);
        std::uint8_t elfClass = 0, encoding = 0;
        if (!b_.u8(4, elfClass) || !b_.u8(5, encoding)) return;
        if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2)) return;
        wide_ = elfClass == 2;
        info_.kind.bits = wide_ ? 64 : 32;
        b_.setBigEndian(encoding == 2);
        need(info_, 0, wide_ ? 64 : 52);
        std::uint16_t type = 0, machine = 0;
        if (!b_.u16(16, type) || !b_.u16(18, machine)) return;
        info_.kind.machine = machine;
        if (!readHeaderTables()) return;
        readDynamic();
        readExports();
        setRole(type);
    }

private:
    // Returns false only when the ELF header itself is cut. A table cut part of the way through
    // ends its loop early, keeps the entries already read and still returns true.
    bool readHeaderTables() {
        std::uint64_t phoff = 0, shoff = 0;
        std::uint16_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
        const unsigned base = wide_ ? 32 : 28;
        if (!b_.word(base, wide_, phoff) || !b_.word(base + (wide_ ? 8 : 4), wide_, shoff))
            return false;
        const unsigned sizes = wide_ ? 54 : 42;
        if (!b_.u16(sizes, phentsize) || !b_.u16(sizes + 2, phnum) ||
            !b_.u16(sizes + 4, shentsize) || !b_.u16(sizes + 6, shnum))
            return false;
        // A zero count would still raise describedSize to the table's offset, so an absent table
        // is left out.
        if (phnum != 0) need(info_, phoff, std::uint64_t(phnum) * phentsize);
        if (shnum != 0) need(info_, shoff, std::uint64_t(shnum) * shentsize);
        // The smallest entries that hold every field read below. Larger entries are fine, because
        // the loops step by the size the header gives; smaller ones make the loop skip the table.
        const unsigned minPh = wide_ ? 56 : 32, minSh = wide_ ? 64 : 40;
        for (unsigned i = 0; i < phnum && phentsize >= minPh; ++i) {
            const std::uint64_t at = phoff + std::uint64_t(i) * phentsize;
            ElfSegment s{};
            std::uint64_t filesz = 0;
            if (!b_.u32(at, s.type)) break;
            // The two layouts differ in order as well as in width: the 64-bit entry has another
            // 4-byte field right after the type, so its offset starts at 8 rather than 4.
            const bool ok = wide_ ? b_.u64(at + 8, s.offset) && b_.u64(at + 16, s.vaddr) &&
                                        b_.u64(at + 32, filesz)
                                  : b_.word(at + 4, false, s.offset) &&
                                        b_.word(at + 8, false, s.vaddr) &&
                                        b_.word(at + 16, false, filesz);
            if (!ok) break;
            s.filesz = filesz;
            need(info_, s.offset, s.filesz);
            segments_.push_back(s);
        }
        for (unsigned i = 0; i < shnum && shentsize >= minSh; ++i) {
            const std::uint64_t at = shoff + std::uint64_t(i) * shentsize;
            ElfSection s{};
            const bool ok = b_.u32(at + 4, s.type) &&
                            b_.word(at + (wide_ ? 24 : 16), wide_, s.offset) &&
                            b_.word(at + (wide_ ? 32 : 20), wide_, s.size) &&
                            b_.u32(at + (wide_ ? 40 : 24), s.link) &&
                            b_.word(at + (wide_ ? 56 : 36), wide_, s.entsize);
            if (!ok) break;
            // A NOBITS section has a size in memory but no bytes in the file. Counting it would
            // make a complete file look truncated.
            if (s.type != 8 /* SHT_NOBITS */) need(info_, s.offset, s.size);
            sections_.push_back(s);
        }
        return true;
    }

    // The file offset of a virtual address inside a loaded segment.
    bool fileOffset(std::uint64_t address, std::uint64_t& out) const {
        for (const ElfSegment& s : segments_) {
            if (s.type == 1 /* PT_LOAD */ && address >= s.vaddr && address - s.vaddr < s.filesz) {
                out = s.offset + (address - s.vaddr);
                return true;
            }
        }
        return false;
    }

    // Walks the tag and value pairs of the dynamic segment, first only noting values and then
    // resolving names. An entry that names a library may come before the one that locates the
    // string table, so no text can be read until the loop ends. The last PT_DYNAMIC segment is the
    // one used.
    void readDynamic() {
        const ElfSegment* dynamic = nullptr;
        for (const ElfSegment& s : segments_)
            if (s.type == 2 /* PT_DYNAMIC */) dynamic = &s;
        if (dynamic == nullptr) return;
        const unsigned entry = wide_ ? 16 : 8;
        std::vector<std::uint64_t> neededOffsets;
        // UINT64_MAX marks a path entry as absent, because 0 is a possible offset into the string
        // table.
        std::uint64_t strtab = 0, strsz = 0, rpath = UINT64_MAX, runpath = UINT64_MAX;
        bool haveStrtab = false;
        for (std::uint64_t i = 0; i < dynamic->filesz / entry && i < maxTableEntries; ++i) {
            std::uint64_t tag = 0, value = 0;
            const std::uint64_t at = dynamic->offset + i * entry;
            // An entry is two words of equal size, so the value starts halfway, at 8 of 16 bytes
            // or 4 of 8.
            if (!b_.word(at, wide_, tag) || !b_.word(at + entry / 2, wide_, value)) break;
            if (tag == 0) break;
            switch (tag) {
                case 1:
                    neededOffsets.push_back(value);
                    break;
                case 5:
                    strtab = value, haveStrtab = true;
                    break;
                case 10:
                    strsz = value;
                    break;
                case 15:
                    rpath = value;
                    break;
                case 29:
                    runpath = value;
                    break;
                case 0x6ffffffb:
                    flags1_ = value;
                    break;
                case 4:
                    hashAddress_ = value, haveHash_ = true;
                    break;
                case 6:
                    symtabAddress_ = value, haveSymtab_ = true;
                    break;
                default:
                    break;
            }
        }
        std::uint64_t strtabOffset = 0;
        // Without a string table no names can be read, but the flags and the hash and symbol table
        // addresses are already stored for the later steps.
        if (!haveStrtab || !fileOffset(strtab, strtabOffset)) return;
        dynstrOffset_ = strtabOffset;
        dynstrSize_ = strsz;
        haveDynstr_ = true;
        // The test against strsz must come first: it keeps strsz - offset from wrapping and the
        // text from starting outside the table. The name must also end inside the table.
        auto text = [&](std::uint64_t offset, std::string& out) {
            return offset < strsz &&
                   b_.cString(strtabOffset + offset, std::min(strsz - offset, maxNameLength), out);
        };
        for (std::uint64_t offset : neededOffsets) {
            std::string name;
            if (text(offset, name)) info_.needed.push_back(name);
        }
        std::string path;
        if (rpath != UINT64_MAX && text(rpath, path)) info_.rpath = splitPath(path);
        if (runpath != UINT64_MAX && text(runpath, path)) info_.runpath = splitPath(path);
    }

    // Leaves exportsKnown unset when no symbol table is found, so that an unknown list differs
    // from an empty one.
    void readExports() {
        // The dynamic symbol table, from the section headers or, when the
        // file has none, from the dynamic entries and the symbol hash table.
        std::uint64_t symOffset = 0, symCount = 0, strOffset = 0, strSize = 0;
        bool found = false;
        const unsigned symSize = wide_ ? 24 : 16;
        for (const ElfSection& s : sections_) {
            // The section's link is the index of its string table. It is checked against the
            // sections actually read, which may be fewer than the header announced.
            if (s.type != 11 /* SHT_DYNSYM */ || s.link >= sections_.size()) continue;
            const ElfSection& strings = sections_[s.link];
            symOffset = s.offset;
            // The count follows from the table's size: 240 bytes of 24-byte entries are 10
            // symbols.
            symCount = s.size / symSize;
            strOffset = strings.offset;
            strSize = strings.size;
            found = true;
        }
        if (!found && haveSymtab_ && haveHash_ && haveDynstr_) {
            std::uint64_t hashOffset = 0;
            std::uint32_t nchain = 0;
            if (fileOffset(symtabAddress_, symOffset) && fileOffset(hashAddress_, hashOffset) &&
                b_.u32(hashOffset + 4, nchain)) {
                // The dynamic entries give no symbol count, but the hash table's second word is
                // the length of its chain array, which has one entry for each symbol.
                symCount = nchain;
                strOffset = dynstrOffset_;
                strSize = dynstrSize_;
                found = true;
            }
        }
        if (!found) return;
        info_.exportsKnown = true;
        for (std::uint64_t i = 0; i < symCount && i < maxTableEntries; ++i) {
            const std::uint64_t at = symOffset + i * symSize;
            std::uint32_t nameOffset = 0;
            std::uint8_t symInfo = 0, other = 0;
            std::uint16_t section = 0;
            const bool ok = b_.u32(at, nameOffset) && b_.u8(at + (wide_ ? 4 : 12), symInfo) &&
                            b_.u8(at + (wide_ ? 5 : 13), other) &&
                            b_.u16(at + (wide_ ? 6 : 14), section);
            if (!ok) {
                // The names found so far are kept and sorted, but the list is marked as
                // incomplete.
                info_.exportsKnown = false;
                break;
            }
            // One byte packs two fields: 0x12 splits into binding 1 and type 2, which counts as a
            // global function. Only the low two bits of other hold the visibility.
            const unsigned binding = symInfo >> 4, type = symInfo & 0xf, visibility = other & 3;
            const bool global = binding == 1 || binding == 2 || binding == 10;
            const bool function = type == 2 /* FUNC */ || type == 10 /* IFUNC */;
            const bool visible = visibility == 0 || visibility == 3;
            std::string name;
            // Section 0 marks a symbol that this file uses but does not define, so it is no
            // export. Testing nameOffset against strSize before the call keeps the remaining
            // length from wrapping.
            if (section != 0 && global && function && visible && nameOffset < strSize &&
                b_.cString(strOffset + nameOffset,
                           std::min<std::uint64_t>(strSize - nameOffset, maxNameLength), name) &&
                !name.empty())
                info_.exports.push_back(name);
        }
        sortUnique(info_.exports);
    }

    // Shared libraries and position-independent programs are both ET_DYN, so a bit in flags1_ has
    // to tell them apart. Without a dynamic segment flags1_ stays 0 and an ET_DYN file counts as a
    // library.
    void setRole(std::uint16_t type) {
        const bool pie = (flags1_ & 0x08000000) != 0;
        if (type == 3 /* ET_DYN */)
            info_.role = pie ? ImageRole::program : ImageRole::library;
        else if (type == 2 /* ET_EXEC */)
            info_.role = ImageRole::program;
        else if (type == 1 /* ET_REL */)
            info_.role = ImageRole::object;
        else
            info_.role = ImageRole::other;
    }

    // A copy, so switching it to big-endian does not change the caller's Bytes.
    Bytes b_;
    ImageInfo& info_;
    bool wide_ = false;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::uint64_t flags1_ = 0;
    // These are memory addresses that still have to go through fileOffset, whereas dynstrOffset_
    // below is already a file offset.
    std::uint64_t hashAddress_ = 0, symtabAddress_ = 0;
    bool haveHash_ = false, haveSymtab_ = false;
    std::uint64_t dynstrOffset_ = 0, dynstrSize_ = 0;
    bool haveDynstr_ = false;
};

// ---- PE ----

struct PeSection {
    std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

class PeReader {
public:
    PeReader(const Bytes& bytes, ImageInfo& info) : b_(bytes), info_(info) {}

    // Tells a PE image from a plain MS-DOS program, since both start with "MZ", then reads the
    // headers in file order. The section list has to be complete before the export and import
    // directories, whose addresses are resolved through it.
    void read() {
        need(info_, 0, 64);
        std::uint32_t peOffset = 0, signature = 0;
        if (!b_.u32(0x3c, peOffset)) {
            info_.kind.format = ImageFormat::pe;
            return;
        }
        if (!b_.u32(peOffset, signature)) {
            // A PE file cut before its signature ends, or an MS-DOS program
            // whose header offset field holds something else: the bytes
            // that are there, or a plausible offset, tell them apart.
            bool partialSignature = peOffset < b_.size();
            // The failed read means that fewer than 4 bytes are left, so the index into the
            // literal stays between 0 and 2. If peOffset is past the end, the loop does not run
            // and partialSignature stays false.
            for (std::uint64_t i = peOffset; i < b_.size(); ++i)
                partialSignature &= b_.byteAt(i) == "PE\0\0"[i - peOffset];
            const bool plausible = peOffset >= 0x40 && peOffset < 0x10000 && peOffset % 4 == 0;
            const bool pe = partialSignature || (peOffset >= b_.size() && plausible);
            info_.kind.format = pe ? ImageFormat::pe : ImageFormat::msDos;
            // The 4-byte signature and the 20-byte file header, so that the cut file counts as
            // truncated.
            if (pe) need(info_, peOffset, 24);
            return;
        }
        if (signature != 0x00004550 /* "PE\0\0" */) {
            info_.kind.format = ImageFormat::msDos;
            return;
        }
        info_.kind.format = ImageFormat::pe;
        const std::uint64_t fileHeader = std::uint64_t(peOffset) + 4;
        need(info_, fileHeader, 20);
        std::uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0;
        std::uint32_t symbols = 0, symbolCount = 0, stringsSize = 0;
        if (!b_.u16(fileHeader, machine) || !b_.u16(fileHeader + 2, sectionCount) ||
            !b_.u32(fileHeader + 8, symbols) || !b_.u32(fileHeader + 12, symbolCount) ||
            !b_.u16(fileHeader + 16, optionalSize) || !b_.u16(fileHeader + 18, characteristics))
            return;
        if (symbols != 0) {
            // The COFF symbol table and the string table behind it.
            const std::uint64_t strings = std::uint64_t(symbols) + 18ull * symbolCount;
            // The table's first 4 bytes hold its size, which includes those bytes. They are
            // recorded on their own first, in case the file ends before the size can be read.
            need(info_, strings, 4);
            if (b_.u32(strings, stringsSize)) need(info_, strings, stringsSize);
        }
        info_.kind.machine = machine;
        // The DLL bit is tested first because a DLL normally carries the executable bit too:
        // 0x2022 has both and must come out as a library.
        info_.role = (characteristics & 0x2000)   ? ImageRole::library
                     : (characteristics & 0x0002) ? ImageRole::program
                                                  : ImageRole::other;
        const std::uint64_t optional = fileHeader + 20;
        need(info_, optional, optionalSize);
        std::uint16_t magic = 0;
        if (optionalSize >= 2 && b_.u16(optional, magic)) {
            if (magic == 0x10b) info_.kind.bits = 32;
            if (magic == 0x20b) info_.kind.bits = 64;
        }
        // The section table starts where the declared optional header ends, whatever that header's
        // magic says.
        const std::uint64_t sectionTable = optional + optionalSize;
        need(info_, sectionTable, std::uint64_t(sectionCount) * 40);
        for (unsigned i = 0; i < sectionCount; ++i) {
            const std::uint64_t at = sectionTable + std::uint64_t(i) * 40;
            PeSection s{};
            if (!b_.u32(at + 8, s.virtualSize) || !b_.u32(at + 12, s.virtualAddress) ||
                !b_.u32(at + 16, s.rawSize) || !b_.u32(at + 20, s.rawOffset))
                break;
            // A section without raw data, such as one for uninitialised variables, takes no room
            // in the file, so its offset is ignored.
            if (s.rawSize != 0) need(info_, s.rawOffset, s.rawSize);
            sections_.push_back(s);
        }
        if (info_.kind.bits == 0) return;
        // The directories start at 112 or 96, and the 4 bytes just before them hold their count.
        const unsigned directories = info_.kind.bits == 64 ? 112 : 96;
        std::uint32_t directoryCount = 0;
        if (optionalSize < directories || !b_.u32(optional + directories - 4, directoryCount))
            return;
        // Limits the count to what fits in the optional header: with a size of 240 and directories
        // at 112, 128 bytes leave room for 16. The check above has ruled out a negative
        // difference.
        directoryCount = std::min<std::uint32_t>(directoryCount, (optionalSize - directories) / 8);
        // False for an index past the count and for an address of 0, which marks an unused
        // directory.
        auto directory = [&](unsigned index, std::uint32_t& rva, std::uint32_t& size) {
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

private:
    // Maps an address only if the section has raw bytes for it. With virtualAddress 0x1000,
    // rawSize 0x200 and rawOffset 0x400, 0x1010 maps to 0x410, while 0x1300 is not found even if
    // virtualSize covers it.
    bool fileOffset(std::uint32_t rva, std::uint64_t& out) const {
        for (const PeSection& s : sections_) {
            const std::uint32_t extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < extent &&
                rva - s.virtualAddress < s.rawSize) {
                out = std::uint64_t(s.rawOffset) + (rva - s.virtualAddress);
                return true;
            }
        }
        return false;
    }

    bool textAt(std::uint32_t rva, std::string& out) const {
        std::uint64_t offset = 0;
        return fileOffset(rva, offset) && b_.cString(offset, maxNameLength, out);
    }

    // Walks 20-byte descriptors, one for each DLL, up to one whose three fields read here are all
    // zero or up to the end of the file. A DLL whose name cannot be read is skipped and the walk
    // goes on. Names keep the order of the file.
    void readImports(std::uint32_t rva) {
        std::uint64_t at = 0;
        if (!fileOffset(rva, at)) return;
        for (std::uint64_t i = 0; i < maxTableEntries; ++i, at += 20) {
            std::uint32_t lookup = 0, name = 0, thunks = 0;
            if (!b_.u32(at, lookup) || !b_.u32(at + 12, name) || !b_.u32(at + 16, thunks)) break;
            if (lookup == 0 && name == 0 && thunks == 0) break;
            std::string dll;
            if (textAt(name, dll)) info_.needed.push_back(dll);
        }
    }

    // Combines three tables: names and ordinals run in parallel, and each ordinal is an index into
    // the functions table. If a names or ordinals entry cannot be read, the method returns before
    // setting exportsKnown.
    void readExports(std::uint32_t rva) {
        std::uint64_t at = 0;
        std::uint32_t functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
        if (!fileOffset(rva, at) || !b_.u32(at + 20, functionCount) ||
            !b_.u32(at + 24, nameCount) || !b_.u32(at + 28, functions) || !b_.u32(at + 32, names) ||
            !b_.u32(at + 36, ordinals))
            return;
        // Clamped before the vector below is sized, as a damaged count near 2^32 would ask for
        // about 512 MB of bits.
        functionCount = std::min<std::uint32_t>(functionCount, maxTableEntries);
        nameCount = std::min<std::uint32_t>(nameCount, maxTableEntries);
        std::uint64_t namesAt = 0, ordinalsAt = 0, functionsAt = 0;
        if (nameCount != 0 && (!fileOffset(names, namesAt) || !fileOffset(ordinals, ordinalsAt)))
            return;
        std::vector<bool> named(functionCount, false);
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            std::uint32_t nameRva = 0;
            std::uint16_t ordinal = 0;
            std::string name;
            if (!b_.u32(namesAt + 4ull * i, nameRva) || !b_.u16(ordinalsAt + 2ull * i, ordinal))
                return;
            if (textAt(nameRva, name) && !name.empty()) info_.exports.push_back(name);
            // The ordinal comes from the file, so it is checked before it is used as an index.
            if (ordinal < functionCount) named[ordinal] = true;
        }
        info_.exportsKnown = true;
        if (functionCount != 0 && fileOffset(functions, functionsAt)) {
            for (std::uint32_t i = 0; i < functionCount; ++i) {
                std::uint32_t address = 0;
                if (!b_.u32(functionsAt + 4ull * i, address)) break;
                // Counts functions reachable by ordinal only. An address of 0 is an unused slot:
                // of 5 slots with names for 0, 1 and 3 and a zero address in 4, only slot 2 is
                // counted.
                if (address != 0 && !named[i]) ++info_.unnamedExports;
            }
        }
        sortUnique(info_.exports);
    }

    const Bytes& b_;
    ImageInfo& info_;
    std::vector<PeSection> sections_;
};

// Judges by the first 4096 bytes: a control character other than tab, newline, carriage return or
// form feed rules text out. Bytes from 0x80 up are accepted, so UTF-8 passes. firstLine is written
// only on success and holds at most 80 bytes.
bool looksLikeText(const std::uint8_t* data, std::size_t size, std::string& firstLine) {
    const std::size_t sample = std::min<std::size_t>(size, 4096);
    for (std::size_t i = 0; i < sample; ++i) {
        const std::uint8_t c = data[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
        if (c == 0x7f) return false;
    }
    std::size_t end = 0;
    while (end < sample && end < 80 && data[end] != '\n' && data[end] != '\r') ++end;
    firstLine.assign(reinterpret_cast<const char*>(data), end);
    return true;
}

// "a" or "an", as the phrase is spoken ("an x86", "an ARM", "a 64-bit").
std::string withArticle(const std::string& phrase) {
    const char first = phrase.empty() ? 'a' : phrase[0];
    // The letters matter only when the phrase has no word size in front: "64-bit x86-64 ELF
    // program" starts with a digit and gets "a".
    const bool vowel = std::string("AEIOUaeiouXx").find(first) != std::string::npos ||
                       phrase.compare(0, 4, "MIPS") == 0;
    return (vowel ? "an " : "a ") + phrase;
}

}  // namespace

// Tests size before touching data, so an empty file is never dereferenced. The order matters for
// text too: "MZ" is printable and would otherwise pass as text.
ImageInfo inspectImage(const std::uint8_t* data, std::size_t size) {
    ImageInfo info;
    info.fileSize = size;
    Bytes bytes(data, size);
    if (size == 0) {
        info.kind.format = ImageFormat::empty;
    } else if (size >= 4 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') {
        ElfReader(bytes, info).read();
    } else if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        PeReader(bytes, info).read();
    } else {
        std::uint32_t magic = 0;
        // Two magic numbers, each in both byte orders, because bytes reads little-endian here
        // whichever order the file uses. A file shorter than 4 bytes fails the read and goes on to
        // the text check.
        if (bytes.u32(0, magic) && (magic == 0xfeedface || magic == 0xfeedfacf ||
                                    magic == 0xcefaedfe || magic == 0xcffaedfe))
            info.kind.format = ImageFormat::machO;
        else if (looksLikeText(data, size, info.firstLine))
            info.kind.format = ImageFormat::text;
    }
    info.truncated = info.describedSize > size;
    return info;
}

// Settled at compile time, so it describes the build of this code: a 32-bit build on a 64-bit
// system reports 32 bits. The machine numbers are those of machineName's table for the same
// format, so they compare directly with numbers read from a file.
ImageKind hostImageKind() {
    ImageKind kind;
#if defined(_WIN32)
    kind.format = ImageFormat::pe;
#if defined(__x86_64__) || defined(_M_X64)
    kind.machine = 0x8664;
#elif defined(__aarch64__) || defined(_M_ARM64)
    kind.machine = 0xaa64;
#else
    kind.machine = 0x14c;
#endif
#else
    kind.format = ImageFormat::elf;
#if defined(__x86_64__)
    kind.machine = 62;
#elif defined(__i386__)
    kind.machine = 3;
#elif defined(__aarch64__)
    kind.machine = 183;
#elif defined(__arm__)
    kind.machine = 40;
#elif defined(__riscv)
    kind.machine = 243;
#endif
#endif
    kind.bits = sizeof(void*) * 8;
    return kind;
}

// Each format numbers machines in its own way, x86-64 being 62 in ELF and 0x8664 in PE, so the
// format picks the table. A number not in the table comes out in hexadecimal: 42 in an ELF file
// gives "machine 0x2a".
std::string machineName(ImageFormat format, unsigned machine) {
    struct Name {
        unsigned machine;
        const char* name;
    };
    static const Name elfNames[] = {{3, "x86"},      {62, "x86-64"},    {183, "AArch64"},
                                    {40, "ARM"},     {243, "RISC-V"},   {8, "MIPS"},
                                    {20, "PowerPC"}, {21, "PowerPC64"}, {43, "SPARC V9"}};
    static const Name peNames[] = {
        {0x14c, "x86"}, {0x8664, "x86-64"}, {0xaa64, "ARM64"}, {0x1c4, "ARM"}, {0x200, "IA-64"}};
    if (format == ImageFormat::elf)
        for (const Name& n : elfNames)
            if (n.machine == machine) return n.name;
    if (format == ImageFormat::pe)
        for (const Name& n : peNames)
            if (n.machine == machine) return n.name;
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%x", machine);
    return text;
}

// Joins word size, machine and role, for example "a 64-bit x86-64 ELF shared object" or "a 32-bit
// x86 Windows DLL (PE32)". The word size is left out when the reader did not get far enough to set
// it.
std::string describeImage(const ImageInfo& info) {
    const ImageKind& k = info.kind;
    const std::string bits = k.bits != 0 ? std::to_string(k.bits) + "-bit " : std::string();
    const std::string machine = machineName(k.format, k.machine) + " ";
    switch (k.format) {
        case ImageFormat::empty:
            return "an empty file";
        case ImageFormat::text:
            return "a text file";
        case ImageFormat::machO:
            return "a macOS (Mach-O) image";
        case ImageFormat::msDos:
            return "an MS-DOS program";
        case ImageFormat::unknown:
            return "a file of no library format";
        case ImageFormat::elf: {
            const char* role = info.role == ImageRole::library   ? "ELF shared object"
                               : info.role == ImageRole::program ? "ELF program"
                               : info.role == ImageRole::object  ? "ELF object file (.o)"
                                                                 : "ELF file";
            return withArticle(bits + machine + role);
        }
        case ImageFormat::pe: {
            const char* role = info.role == ImageRole::library   ? "Windows DLL"
                               : info.role == ImageRole::program ? "Windows program (.exe)"
                                                                 : "Windows image";
            const char* variant = k.bits == 64 ? " (PE32+)" : k.bits == 32 ? " (PE32)" : "";
            return withArticle(bits + machine + role + variant);
        }
    }
    // Reached only for a format value that no case above lists.
    return "a file";
}

}  // namespace probe

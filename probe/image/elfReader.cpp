// The ELF half of the image reader: headers, the dynamic section (needed
// libraries, run paths) and the dynamic symbol table.
#include "image/imageBytes.h"

namespace probe {
namespace image {
namespace {

// Turns an ELF image into the fields of an ImageInfo, in one run that readElf starts on a
// short-lived reader. The first bytes settle word width and byte order, on which every later
// offset and read depends. The header tables then fill an index of loaded segments and a list of
// sections, through which the dynamic section and the symbol table are found. The order of steps
// matters: readDynamic() leaves addresses, the string table and flags in members that
// readExports() and setRole() use. Failed reads do not throw; they end the step at hand and what
// was already stored in info stays.
std::vector<std::string> splitPath(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive so that the last part is handled like the others, and empty parts are
    // dropped. For "a::b", start goes 0, 2, 3, 5: "a" is kept, the empty part at 2 is skipped, "b"
    // ends at the text's size, and 5 ends the loop.
    while (start <= text.size()) {
        const std::size_t colon = std::min(text.find(':', start), text.size());
        if (colon > start) parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return parts;
}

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

    void read() {
        info_.kind.format = ImageFormat::elf;
        // Recorded before the bytes are read, so that a file cut short still reports how long its
        // headers say it should be.
        need(info_, 0, 16);
        std::uint8_t elfClass = 0, encoding = 0;
        if (!b_.u8(4, elfClass) || !b_.u8(5, encoding)) return;
        if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2)) return;
        wide_ = elfClass == 2;
        info_.kind.bits = wide_ ? 64 : 32;
        // Must come before the first read of more than one byte; the single-byte reads above do
        // not depend on it.
        b_.setBigEndian(encoding == 2);
        need(info_, 0, wide_ ? 64 : 52);
        std::uint16_t type = 0, machine = 0;
        if (!b_.u16(16, type) || !b_.u16(18, machine)) return;
        info_.kind.machine = machine;
        if (!readHeaderTables()) {
            // A role is still given when the failure came with a stated reason; if the header
            // itself could not be read, the role is left as it was.
            if (!info_.unreadable.empty()) setRole(type);
            return;
        }
        readDynamic();
        readExports();
        setRole(type);
    }

private:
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
        // The cast keeps the product out of int, which 65535 * 65535 would overflow.
        if (phnum != 0) need(info_, phoff, std::uint64_t(phnum) * phentsize);
        if (shnum != 0) need(info_, shoff, std::uint64_t(shnum) * shentsize);
        // These are the smallest entries that hold the fields read below. Larger ones are
        // accepted, because both loops step by the size that the header gives.
        const unsigned minPh = wide_ ? 56 : 32, minSh = wide_ ? 64 : 40;
        if (phnum != 0 && phentsize < minPh) {
            // The loader refuses such a file: no segment can be read from it.
            info_.unreadable = "its program headers are " + std::to_string(phentsize) +
                               " bytes each, fewer than the " + std::to_string(minPh) +
                               " of one entry";
            return false;
        }
        for (unsigned i = 0; i < phnum; ++i) {
            const std::uint64_t at = phoff + std::uint64_t(i) * phentsize;
            ElfSegment s{};
            std::uint64_t filesz = 0;
            // A table that runs past the end of the file keeps the segments read so far.
            if (!b_.u32(at, s.type)) break;
            const bool ok = wide_ ? b_.u64(at + 8, s.offset) && b_.u64(at + 16, s.vaddr) &&
                                        b_.u64(at + 32, filesz)
                                  : b_.word(at + 4, false, s.offset) &&
                                        b_.word(at + 8, false, s.vaddr) &&
                                        b_.word(at + 16, false, filesz);
            if (!ok) break;
            s.filesz = filesz;
            need(info_, s.offset, s.filesz);
            if (s.type == 1 /* PT_LOAD */) loaded_.add(s.vaddr, s.filesz, s.offset);
            // If several such segments exist, the last one wins.
            if (s.type == 2 /* PT_DYNAMIC */) dynamic_ = s, haveDynamic_ = true;
        }
        // Lookups by address need the sorted index, so this follows the last add and precedes any
        // fileOffset() call.
        loaded_.build();
        // Section entries that are too small are not an error, unlike program headers: the list
        // stays empty and readExports() falls back on the dynamic entries.
        for (unsigned i = 0; i < shnum && shentsize >= minSh; ++i) {
            const std::uint64_t at = shoff + std::uint64_t(i) * shentsize;
            ElfSection s{};
            const bool ok = b_.u32(at + 4, s.type) &&
                            b_.word(at + (wide_ ? 24 : 16), wide_, s.offset) &&
                            b_.word(at + (wide_ ? 32 : 20), wide_, s.size) &&
                            b_.u32(at + (wide_ ? 40 : 24), s.link) &&
                            b_.word(at + (wide_ ? 56 : 36), wide_, s.entsize);
            if (!ok) break;
            // A NOBITS section takes up no bytes in the file, so its size must not count.
            if (s.type != 8 /* SHT_NOBITS */) need(info_, s.offset, s.size);
            // Sections of every type are kept, because link fields refer to them by their position
            // in the table.
            sections_.push_back(s);
        }
        return true;
    }

    // The file offset of a virtual address inside a loaded segment.
    bool fileOffset(std::uint64_t address, std::uint64_t& out) const {
        return loaded_.fileOffset(address, out);
    }

    // Calls visit(tag, value) for each entry of the dynamic section up to
    // DT_NULL; false when there is none.
    template <typename Visit>
    bool forEachDynamic(Visit visit) const {
        if (!haveDynamic_) return false;
        const unsigned entry = wide_ ? 16 : 8;
        // The size comes from the file, so the cap bounds the walk whatever it claims. A partial
        // entry at the end is ignored: 40 bytes hold two 16-byte entries.
        for (std::uint64_t i = 0; i < dynamic_.filesz / entry && i < kMaxTableEntries; ++i) {
            std::uint64_t tag = 0, value = 0;
            const std::uint64_t at = dynamic_.offset + i * entry;
            if (!b_.word(at, wide_, tag) || !b_.word(at + entry / 2, wide_, value)) break;
            if (tag == 0) break;
            // A visitor that stops early does not change the result, which says only that a
            // dynamic section exists.
            if (!visit(tag, value)) break;
        }
        return true;
    }

    void readDynamic() {
        // UINT64_MAX stands for an absent entry, since 0 is a possible offset into the string
        // table.
        std::uint64_t strtab = 0, strsz = 0, rpath = UINT64_MAX, runpath = UINT64_MAX;
        bool haveStrtab = false;
        // The needed names point into the string table, which entries after
        // them may name: the entries are walked twice.
        const bool found = forEachDynamic([&](std::uint64_t tag, std::uint64_t value) {
            switch (tag) {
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
            return true;
        });
        std::uint64_t strtabOffset = 0;
        if (!found) return;
        // The entry holds a virtual address, so it has to be mapped to a file offset. Without that
        // no name can be read, and haveDynstr_ stays false, which also rules out the fallback in
        // readExports().
        if (!haveStrtab || !fileOffset(strtab, strtabOffset)) return;
        dynstrOffset_ = strtabOffset;
        dynstrSize_ = strsz;
        haveDynstr_ = true;
        auto text = [&](std::uint64_t offset, std::string& out) {
            // The comparison comes first so that the subtraction cannot wrap. With strsz 100 and
            // offset 90, the terminator must lie within the next 10 bytes, or the name is
            // rejected.
            return offset < strsz &&
                   b_.cString(strtabOffset + offset, std::min(strsz - offset, kMaxNameLength), out);
        };
        NameList needed;
        forEachDynamic([&](std::uint64_t tag, std::uint64_t value) {
            if (tag == 1 /* DT_NEEDED */) needed.addAt(value, text);
            // Stops the walk once the list has refused a name for lack of room.
            return !needed.full();
        });
        info_.needed = needed.inOrder();
        info_.namesCut |= needed.full();
        std::string path;
        if (rpath != UINT64_MAX && text(rpath, path)) info_.rpath = splitPath(path);
        if (runpath != UINT64_MAX && text(runpath, path)) info_.runpath = splitPath(path);
    }

    void readExports() {
        // The dynamic symbol table, from the section headers or, when the
        // file has none, from the dynamic entries and the symbol hash table.
        std::uint64_t symOffset = 0, symCount = 0, strOffset = 0, strSize = 0;
        bool found = false;
        const unsigned symSize = wide_ ? 24 : 16;
        for (const ElfSection& s : sections_) {
            // The link is checked against the sections actually read, which may be fewer than the
            // header announced.
            if (s.type != 11 /* SHT_DYNSYM */ || s.link >= sections_.size()) continue;
            const ElfSection& strings = sections_[s.link];
            symOffset = s.offset;
            symCount = s.size / symSize;
            strOffset = strings.offset;
            strSize = strings.size;
            found = true;
        }
        // Relies on readDynamic() having run: both tables and the strings are known only from its
        // entries.
        if (!found && haveSymtab_ && haveHash_ && haveDynstr_) {
            std::uint64_t hashOffset = 0;
            std::uint32_t nchain = 0;
            if (fileOffset(symtabAddress_, symOffset) && fileOffset(hashAddress_, hashOffset) &&
                b_.u32(hashOffset + 4, nchain)) {
                // The section size that would give the number of symbols is missing here, so the
                // hash table's chain count, its second 4-byte word, takes its place.
                symCount = nchain;
                strOffset = dynstrOffset_;
                strSize = dynstrSize_;
                found = true;
            }
        }
        // Leaves exportsKnown unset, which tells "could not find out" apart from a table that
        // exports nothing.
        if (!found) return;
        info_.exportsKnown = true;
        NameList exports;
        auto text = [&](std::uint64_t nameOffset, std::string& name) {
            return nameOffset < strSize &&
                   b_.cString(strOffset + nameOffset,
                              std::min<std::uint64_t>(strSize - nameOffset, kMaxNameLength), name);
        };
        for (std::uint64_t i = 0; i < symCount && i < kMaxTableEntries && !exports.full(); ++i) {
            const std::uint64_t at = symOffset + i * symSize;
            std::uint32_t nameOffset = 0;
            std::uint8_t symInfo = 0, other = 0;
            std::uint16_t section = 0;
            // The two layouts order the fields differently: the narrow one has the info,
            // visibility and section fields after the value and size, the wide one right after the
            // name.
            const bool ok = b_.u32(at, nameOffset) && b_.u8(at + (wide_ ? 4 : 12), symInfo) &&
                            b_.u8(at + (wide_ ? 5 : 13), other) &&
                            b_.u16(at + (wide_ ? 6 : 14), section);
            if (!ok) {
                // The names found before the failed read are still stored below, but the list no
                // longer counts as complete.
                info_.exportsKnown = false;
                break;
            }
            // Two values share the info byte: 0x12 gives binding 1 and type 2, which passes both
            // tests below.
            const unsigned binding = symInfo >> 4, type = symInfo & 0xf, visibility = other & 3;
            const bool global = binding == 1 || binding == 2 || binding == 10;
            const bool function = type == 2 /* FUNC */ || type == 10 /* IFUNC */;
            const bool visible = visibility == 0 || visibility == 3;
            // Section 0 marks a symbol that is defined elsewhere, so imports are left out.
            if (section != 0 && global && function && visible) exports.addAt(nameOffset, text);
        }
        info_.exports = exports.sorted();
        // Combined with |= because readDynamic() may already have recorded a cut in the needed
        // names.
        info_.namesCut |= exports.full();
    }

    void setRole(std::uint16_t type) {
        // Without a flags entry flags1_ is 0, so a shared object counts as a library. This is why
        // read() calls setRole() after readDynamic().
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

    // A copy, so setting the byte order here leaves the caller's object alone; both still share
    // one block cache.
    Bytes b_;
    ImageInfo& info_;
    bool wide_ = false;
    RegionIndex loaded_;
    // Meaningful only while haveDynamic_ is true; its offset is a file offset and needs no address
    // lookup.
    ElfSegment dynamic_{};
    bool haveDynamic_ = false;
    std::vector<ElfSection> sections_;
    std::uint64_t flags1_ = 0;
    // Virtual addresses, to be mapped through loaded_ before use, whereas dynstrOffset_ is already
    // a file offset.
    std::uint64_t hashAddress_ = 0, symtabAddress_ = 0;
    bool haveHash_ = false, haveSymtab_ = false;
    std::uint64_t dynstrOffset_ = 0, dynstrSize_ = 0;
    bool haveDynstr_ = false;
};

}  // namespace

void readElf(const Bytes& bytes, ImageInfo& info) { ElfReader(bytes, info).read(); }

}  // namespace image
}  // namespace probe

// Reads what a file is from its bytes: an ELF or PE image (which machine,
// 32 or 64 bits, library or program, which libraries it needs, which
// functions it exports), or something else. Every read is bounds-checked;
// a damaged or truncated file gives a partial answer, never a crash. Only
// the byte ranges that the headers name are read, through a small cache, and
// what is collected from any table is capped, so that neither the size of a
// file nor the counts its headers claim decide the memory used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace probe {

enum class ImageFormat {
    empty,    // a file of 0 bytes
    elf,      // ELF, the format of Linux shared objects
    pe,       // PE, the format of Windows DLLs and programs
    msDos,    // an MZ header without a PE header behind it
    machO,    // a macOS image
    text,     // printable text
    unknown,  // bytes of no format the probe knows
};

enum class ImageRole {
    library,  // an ELF shared object or a PE DLL
    program,  // an executable (ELF executable or PIE, PE without the DLL flag)
    object,   // an ELF relocatable object file
    other,    // core files and anything else
};

// The machine, word size and format of an image, or of the running host.
struct ImageKind {
    ImageFormat format = ImageFormat::unknown;
    unsigned bits = 0;     // 32 or 64; 0 when not known
    unsigned machine = 0;  // ELF e_machine or PE FILE_HEADER.Machine
};

struct ImageInfo {
    ImageKind kind;
    ImageRole role = ImageRole::other;
    // True when the headers describe more bytes than the file holds.
    bool truncated = false;
    // The number of bytes the headers describe (at least the headers).
    std::uint64_t describedSize = 0;
    std::uint64_t fileSize = 0;
    // The libraries the image needs, in the order its headers list them
    // (ELF DT_NEEDED entries, PE import table; delay-loaded DLLs excluded).
    std::vector<std::string> needed;
    // ELF search paths of the image itself, split at ':'.
    std::vector<std::string> rpath;
    std::vector<std::string> runpath;
    // True when the export table or dynamic symbol table could be read.
    bool exportsKnown = false;
    // The functions the image exports by name, sorted, without duplicates.
    std::vector<std::string> exports;
    // PE exports that have an ordinal only.
    unsigned unnamedExports = 0;
    // True when a table held more names or name bytes than the probe
    // collects, so that needed or exports lists only the first of them.
    bool namesCut = false;
    // Why the image cannot be read for what it is, when its headers describe
    // an impossible layout or reading it ran out of memory; empty otherwise.
    std::string unreadable;
    // For text: the first line, at most 80 bytes.
    std::string firstLine;
};

// Where the reader takes an image's bytes from: a file read in ranges, or
// bytes in memory.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads count bytes at offset, which lie inside the file; false when the
    // system fails to read them.
    virtual bool read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const = 0;
};

class MemoryImage : public ImageSource {
public:
    MemoryImage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Inspects an image, reading only the ranges its headers name.
ImageInfo inspectImage(const ImageSource& source);

inline ImageInfo inspectImage(const std::uint8_t* data, std::size_t size) {
    return inspectImage(MemoryImage(data, size));
}

inline ImageInfo inspectImage(const std::vector<std::uint8_t>& bytes) {
    return inspectImage(bytes.data(), bytes.size());
}

// The kind of image this program itself is, and so the kind of library it
// can load.
ImageKind hostImageKind();

// "x86-64", "x86", "AArch64", ... or "machine 0x1234".
std::string machineName(ImageFormat format, unsigned machine);

// A phrase such as "a 64-bit x86-64 Windows DLL (PE32+)", "a 32-bit x86 ELF
// shared object", "a text file" or "an empty file".
std::string describeImage(const ImageInfo& info);

}  // namespace probe

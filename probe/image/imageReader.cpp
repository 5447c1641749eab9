/*
 * Tells what kind of image a byte source holds and turns the answer into a phrase. inspectImage
 * reads the first bytes, picks a format from their magic numbers and hands ELF and PE images to
 * readElf and readPe, which fill the same ImageInfo. Truncation is worked out last, from what
 * those readers described. describeImage then words the record, with help from machineName and
 * withArticle, and hostImageKind gives the running build's own kind in the same terms.
 */
#include "image/imageReader.h"

#include "image/imageBytes.h"

#include <cstdio>
#include <new>

namespace probe {
namespace {

// Judges by the first 4096 bytes only. Control characters other than tab, newline, carriage return
// and form feed rule text out, while bytes from 0x80 up pass, so UTF-8 counts as text. firstLine
// is written only when the answer is true.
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
    const bool vowel = std::string("AEIOUaeiouXx").find(first) != std::string::npos ||
                       phrase.compare(0, 4, "MIPS") == 0;
    return (vowel ? "an " : "a ") + phrase;
}

}  // namespace

bool MemoryImage::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
    // The offset is tested first so that the subtraction cannot wrap, and offset + count is not
    // formed in the test because it could overflow. With size_ 10 and offset 8, a count of 2
    // passes and 3 fails.
    if (offset > size_ || count > size_ - offset) return false;
    std::copy(data_ + offset, data_ + offset + count, out);
    return true;
}

ImageInfo inspectImage(const ImageSource& source) {
    ImageInfo info;
    const std::uint64_t size = source.size();
    info.fileSize = size;
    std::uint8_t head[4096];
    const std::size_t sample = std::size_t(std::min<std::uint64_t>(size, sizeof head));
    if (!source.read(0, sample, head)) {
        info.unreadable = "the system failed to read its first bytes";
        return info;
    }
    try {
        image::BlockCache cache(source);
        const image::Bytes bytes(cache, size);
        if (size == 0) {
            info.kind.format = ImageFormat::empty;
        } else if (sample >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' &&
                   head[3] == 'F') {
            image::readElf(bytes, info);
        } else if (sample >= 2 && head[0] == 'M' && head[1] == 'Z') {
            // PE images and plain MS-DOS programs both start with MZ; readPe decides which of the
            // two this is.
            image::readPe(bytes, info);
        } else {
            std::uint32_t magic = 0;
            // The four values are the 32-bit and 64-bit Mach-O magics in either byte order. A file
            // under 4 bytes fails the u32 read and goes on to the text test.
            if (bytes.u32(0, magic) && (magic == 0xfeedface || magic == 0xfeedfacf ||
                                        magic == 0xcefaedfe || magic == 0xcffaedfe))
                info.kind.format = ImageFormat::machO;
            else if (looksLikeText(head, sample, info.firstLine))
                info.kind.format = ImageFormat::text;
        }
        // A reason that a format reader already gave is more exact, so it is kept.
        if (bytes.readFailed() && info.unreadable.empty())
            info.unreadable = "the system failed to read a part of it that its headers name";
    } catch (const std::bad_alloc&) {
        // What was collected may be partial: only the kind stays.
        info.needed.clear();
        info.rpath.clear();
        info.runpath.clear();
        info.exports.clear();
        info.exportsKnown = false;
        info.unreadable = "its tables need more memory than the probe could have";
    }
    // This also runs after the memory failure above. The test is strict: a file that ends exactly
    // where its headers say is whole.
    info.truncated = info.describedSize > size;
    return info;
}

// The answer is settled when the program is built, so a 32-bit build on a 64-bit system reports 32
// bits. The machine numbers are those of ELF and PE headers, so they compare directly with an
// inspected file's. On a non-Windows processor not listed, machine stays 0.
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

// The format picks the table because ELF and PE number machines separately: x86 is 3 in one and
// 0x14c in the other. A number absent from its table gives the hexadecimal text.
std::string machineName(ImageFormat format, unsigned machine) {
    struct Name {
        unsigned machine;
        const char* name;
    };
    static const Name kElfNames[] = {{3, "x86"},      {62, "x86-64"},    {183, "AArch64"},
                                     {40, "ARM"},     {243, "RISC-V"},   {8, "MIPS"},
                                     {20, "PowerPC"}, {21, "PowerPC64"}, {43, "SPARC V9"}};
    static const Name kPeNames[] = {
        {0x14c, "x86"}, {0x8664, "x86-64"}, {0xaa64, "ARM64"}, {0x1c4, "ARM"}, {0x200, "IA-64"}};
    if (format == ImageFormat::elf)
        for (const Name& n : kElfNames)
            if (n.machine == machine) return n.name;
    if (format == ImageFormat::pe)
        for (const Name& n : kPeNames)
            if (n.machine == machine) return n.name;
    char text[32];
    // At most 18 characters: the formatting cannot fail or be cut short.
    (void)std::snprintf(text, sizeof text, "machine 0x%x", machine);
    return text;
}

std::string describeImage(const ImageInfo& info) {
    const ImageKind& k = info.kind;
    // Unknown bits leave no gap in the phrase: ELF machine 3 with bits 0 and no known role gives
    // "an x86 ELF file".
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
    // Reached only by a value outside the enumeration.
    return "a file";
}

}  // namespace probe

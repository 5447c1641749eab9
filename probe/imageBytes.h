// The pieces that the ELF and PE readers share: bounds-checked reads of a
// file's bytes and the bookkeeping of how many bytes the headers describe.
// Internal to the image reader.
#pragma once

#include "imageReader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace probe {
namespace image {

// Bounds-checked little- or big-endian reads from the file's bytes.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void setBigEndian(bool big) { big_ = big; }
    std::size_t size() const { return size_; }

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
        const std::uint64_t end =
            std::min<std::uint64_t>(size_, offset + std::min<std::uint64_t>(limit, size_ - offset));
        for (std::uint64_t i = offset; i < end; ++i) {
            if (data_[i] == 0) {
                out.assign(reinterpret_cast<const char*>(data_ + offset), i - offset);
                return true;
            }
        }
        return false;
    }

private:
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

constexpr std::uint64_t kMaxNameLength = 4096;
constexpr std::uint64_t kMaxTableEntries = 1u << 20;

// Records that the headers describe count bytes at offset.
inline void need(ImageInfo& info, std::uint64_t offset, std::uint64_t count) {
    // Saturate: damaged headers may hold offsets near 2^64.
    const std::uint64_t end = offset + count < offset ? UINT64_MAX : offset + count;
    info.describedSize = std::max(info.describedSize, end);
}

inline void sortUnique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Fill info from an image that starts with the ELF magic, or with "MZ".
void readElf(const Bytes& bytes, ImageInfo& info);
void readPe(const Bytes& bytes, ImageInfo& info);

}  // namespace image
}  // namespace probe

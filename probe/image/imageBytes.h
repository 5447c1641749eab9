// The pieces that the ELF and PE readers share: bounds-checked reads of a
// file's bytes through a cache of blocks, the capped lists of names, the
// index of where regions lie, and the bookkeeping of how many bytes the
// headers describe.
// Internal to the image reader.
#pragma once

#include "image/imageReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace probe {
namespace image {

// The blocks of an image that were read last. A table that the reader walks
// entry by entry is read once per block, and the names it points to, which
// mostly lie together, are read from the same few blocks.
class BlockCache {
public:
    explicit BlockCache(const ImageSource& source) : source_(source) {}

    // The bytes from offset to the end of its block, or null when the system
    // failed to read them (failed() is then true); available is how many.
    const std::uint8_t* at(std::uint64_t offset, std::size_t& available);
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kBlockSize = std::size_t{16} * 1024;
    static constexpr std::size_t kBlocks = 32;
    struct Block {
        std::uint64_t index = UINT64_MAX;
        std::uint64_t lastUse = 0;
        std::size_t size = 0;
        std::vector<std::uint8_t> bytes;
    };
    const ImageSource& source_;
    Block blocks_[kBlocks];
    std::size_t recent_ = 0;
    std::uint64_t uses_ = 0;
    bool failed_ = false;
};

inline const std::uint8_t* BlockCache::at(std::uint64_t offset, std::size_t& available) {
    const std::uint64_t index = offset / kBlockSize;
    std::size_t slot = recent_;
    if (blocks_[slot].index != index) {
        std::size_t oldest = 0;
        slot = kBlocks;
        for (std::size_t i = 0; i < kBlocks && slot == kBlocks; ++i) {
            if (blocks_[i].index == index) slot = i;
            if (blocks_[i].lastUse < blocks_[oldest].lastUse) oldest = i;
        }
        if (slot == kBlocks) {
            Block& block = blocks_[oldest];
            const std::uint64_t start = index * kBlockSize;
            block.index = UINT64_MAX;
            block.size = std::size_t(std::min<std::uint64_t>(kBlockSize, source_.size() - start));
            block.bytes.resize(kBlockSize);
            if (!source_.read(start, block.size, block.bytes.data())) {
                failed_ = true;
                return nullptr;
            }
            block.index = index;
            slot = oldest;
        }
    }
    Block& block = blocks_[slot];
    block.lastUse = ++uses_;
    recent_ = slot;
    const std::size_t inside = std::size_t(offset - block.index * kBlockSize);
    available = block.size - inside;
    return block.bytes.data() + inside;
}

// Bounds-checked little- or big-endian reads from the file's bytes.
class Bytes {
public:
    Bytes(BlockCache& cache, std::uint64_t size) : cache_(&cache), size_(size) {}

    void setBigEndian(bool big) { big_ = big; }
    std::uint64_t size() const { return size_; }

    bool has(std::uint64_t offset, std::uint64_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }

    bool u8(std::uint64_t offset, std::uint8_t& out) const {
        std::uint64_t value;
        if (!read(offset, 1, value)) return false;
        out = static_cast<std::uint8_t>(value);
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
        const std::uint64_t end = offset + std::min<std::uint64_t>(limit, size_ - offset);
        out.clear();
        for (std::uint64_t at = offset; at < end;) {
            std::size_t available = 0;
            const std::uint8_t* bytes = cache_->at(at, available);
            if (bytes == nullptr) return false;
            const std::size_t count = std::size_t(std::min<std::uint64_t>(available, end - at));
            const void* zero = std::memchr(bytes, 0, count);
            const std::size_t length =
                zero != nullptr ? std::size_t(static_cast<const std::uint8_t*>(zero) - bytes)
                                : count;
            out.append(reinterpret_cast<const char*>(bytes), length);
            if (zero != nullptr) return true;
            at += count;
        }
        out.clear();
        return false;
    }

    // True when the system failed to read a range that lies inside the file.
    bool readFailed() const { return cache_->failed(); }

private:
    bool read(std::uint64_t offset, unsigned count, std::uint64_t& out) const {
        if (!has(offset, count)) return false;
        std::uint8_t raw[8];
        for (unsigned done = 0; done < count;) {
            std::size_t available = 0;
            const std::uint8_t* bytes = cache_->at(offset + done, available);
            if (bytes == nullptr) return false;
            const std::size_t take = std::min<std::size_t>(available, count - done);
            std::memcpy(raw + done, bytes, take);
            done += unsigned(take);
        }
        out = 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned shift = big_ ? 8 * (count - 1 - i) : 8 * i;
            out |= static_cast<std::uint64_t>(raw[i]) << shift;
        }
        return true;
    }

    BlockCache* cache_;
    std::uint64_t size_;
    bool big_ = false;
};

constexpr std::uint64_t kMaxNameLength = 4096;
constexpr std::uint64_t kMaxTableEntries = 1u << 20;
// What one list of names (needed libraries, exports) holds at most.
constexpr std::size_t kMaxNames = 65536;
constexpr std::size_t kMaxNameBytes = std::size_t{4} * 1024 * 1024;

// The distinct names that the entries of a table point to, each read once:
// an offset seen before is not read again, a name seen before is not kept
// again, and once the list holds kMaxNames names or kMaxNameBytes bytes it
// takes no more (full() is then true and the reader stops walking).
class NameList {
public:
    // Adds the name that read(offset, name) finds, unless that offset was
    // read before.
    template <typename Read>
    void addAt(std::uint64_t offset, Read read) {
        if (full_) return;
        if (offsets_.size() < kMaxNames && !offsets_.insert(offset).second) return;
        std::string name;
        if (!read(offset, name) || name.empty()) return;
        add(std::move(name));
    }
    void add(std::string name) {
        if (full_) return;
        if (names_.size() >= kMaxNames || bytes_ + name.size() > kMaxNameBytes) {
            full_ = true;
            return;
        }
        const std::size_t size = name.size();
        const auto added = names_.insert(std::move(name));
        if (!added.second) return;
        bytes_ += size;
        order_.push_back(&*added.first);
    }
    bool full() const { return full_; }
    // The names in the order they were first added.
    std::vector<std::string> inOrder() const {
        std::vector<std::string> names;
        names.reserve(order_.size());
        for (const std::string* name : order_) names.push_back(*name);
        return names;
    }
    std::vector<std::string> sorted() const {
        return std::vector<std::string>(names_.begin(), names_.end());
    }

private:
    std::unordered_set<std::uint64_t> offsets_;
    std::set<std::string> names_;
    std::vector<const std::string*> order_;
    std::size_t bytes_ = 0;
    bool full_ = false;
};

// The places of a file's regions in an image's address space (ELF loadable
// segments, PE sections), for finding the file offset of an address in
// logarithmic time. When regions overlap, the one that starts last at or
// before the address is taken if it holds the address, else the one that
// reaches furthest among those that start before it.
class RegionIndex {
public:
    void add(std::uint64_t address, std::uint64_t size, std::uint64_t fileOffset) {
        if (size != 0) regions_.push_back({address, size, fileOffset});
    }
    void build() {
        std::stable_sort(regions_.begin(), regions_.end(),
                         [](const Region& a, const Region& b) { return a.address < b.address; });
        furthest_.resize(regions_.size());
        for (std::size_t i = 0; i < regions_.size(); ++i)
            furthest_[i] = i == 0 || endOf(regions_[i]) > endOf(regions_[furthest_[i - 1]])
                               ? i
                               : furthest_[i - 1];
    }
    bool fileOffset(std::uint64_t address, std::uint64_t& out) const {
        auto after =
            std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](std::uint64_t a, const Region& r) { return a < r.address; });
        if (after == regions_.begin()) return false;
        const std::size_t last = std::size_t(after - regions_.begin()) - 1;
        for (std::size_t i : {last, furthest_[last]}) {
            const Region& r = regions_[i];
            if (address - r.address < r.size) {
                out = r.fileOffset + (address - r.address);
                return true;
            }
        }
        return false;
    }

private:
    struct Region {
        std::uint64_t address, size, fileOffset;
    };
    static std::uint64_t endOf(const Region& r) {
        return r.address + r.size < r.address ? UINT64_MAX : r.address + r.size;
    }
    std::vector<Region> regions_;
    std::vector<std::size_t> furthest_;
};

// Records that the headers describe count bytes at offset.
inline void need(ImageInfo& info, std::uint64_t offset, std::uint64_t count) {
    // Saturate: damaged headers may hold offsets near 2^64.
    const std::uint64_t end = offset + count < offset ? UINT64_MAX : offset + count;
    info.describedSize = std::max(info.describedSize, end);
}

// Fill info from an image that starts with the ELF magic, or with "MZ".
void readElf(const Bytes& bytes, ImageInfo& info);
void readPe(const Bytes& bytes, ImageInfo& info);

}  // namespace image
}  // namespace probe

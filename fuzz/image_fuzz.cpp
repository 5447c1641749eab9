// Reads each input as an ELF image (elf_fuzz) or a PE image (pe_fuzz): the
// first bytes are overwritten with the format's magic, so that every input
// reaches that reader. Checks what the probe relies on: the format found,
// the truncation flag agreeing with the size the headers describe, and the
// lists of names capped, each name once, none empty or longer than the
// longest name read; exports sorted.
#include "fuzzChecks.h"
#include "image/imageReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

#if defined(IMAGE_FUZZ_PE)
const std::uint8_t kMagic[] = {'M', 'Z'};
#else
const std::uint8_t kMagic[] = {0x7f, 'E', 'L', 'F'};
#endif

// The reader's caps, as its callers may count on them.
constexpr std::size_t kMaxNames = 65536;
constexpr std::size_t kMaxNameBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxNameLength = 4096;

void checkNames(const std::vector<std::string>& names) {
    OVTRELON_FUZZ_CHECK(names.size() <= kMaxNames);
    std::set<std::string> seen;
    std::size_t bytes = 0;
    for (const std::string& name : names) {
        OVTRELON_FUZZ_CHECK(!name.empty() && name.size() < kMaxNameLength);
        OVTRELON_FUZZ_CHECK(name.find('\0') == std::string::npos);
        OVTRELON_FUZZ_CHECK(seen.insert(name).second);
        bytes += name.size();
    }
    OVTRELON_FUZZ_CHECK(bytes <= kMaxNameBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() < sizeof kMagic) bytes.resize(sizeof kMagic, 0);
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);

    const probe::ImageInfo info = probe::inspectImage(bytes);
#if defined(IMAGE_FUZZ_PE)
    OVTRELON_FUZZ_CHECK(info.kind.format == probe::ImageFormat::pe ||
                        info.kind.format == probe::ImageFormat::msDos);
#else
    OVTRELON_FUZZ_CHECK(info.kind.format == probe::ImageFormat::elf);
#endif
    OVTRELON_FUZZ_CHECK(info.fileSize == bytes.size());
    OVTRELON_FUZZ_CHECK(info.truncated == (info.describedSize > bytes.size()));
    checkNames(info.needed);
    checkNames(info.exports);
    OVTRELON_FUZZ_CHECK(std::is_sorted(info.exports.begin(), info.exports.end()));
    for (const std::vector<std::string>* paths : {&info.rpath, &info.runpath})
        for (const std::string& folder : *paths)
            OVTRELON_FUZZ_CHECK(!folder.empty() && folder.find(':') == std::string::npos);
    OVTRELON_FUZZ_CHECK(!probe::describeImage(info).empty());
    return 0;
}

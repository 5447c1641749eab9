#include "probeTestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace probetest {

std::string programFolder() {
#if defined(_WIN32)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length)).parent_path().u8string();
#else
    return fs::read_symlink("/proc/self/exe").parent_path().u8string();
#endif
}

std::string builtFile(const std::string& name) {
    return (fs::u8path(programFolder()) / fs::u8path(name)).u8string();
}

std::string hiddenFolder() { return builtFile("probe-hidden"); }

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
#endif
    const fs::path folder =
        fs::temp_directory_path() / ("ovtrelon-probe-" + std::to_string(process) + "-" +
                                     std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(folder);
    path_ = folder.u8string();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(fs::u8path(path_), ignored);
}

std::string TempFolder::file(const std::string& name) const {
    return (fs::u8path(path_) / fs::u8path(name)).make_preferred().u8string();
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void makeFolder(const std::string& path) { fs::create_directories(fs::u8path(path)); }

std::string joined(const std::vector<std::string>& paragraphs) {
    std::string text;
    for (const std::string& paragraph : paragraphs) text += paragraph + "\n";
    return text;
}

probe::RegistryRead TableRegistrySystem::readRegistry(const std::string& key,
                                                      const std::string& value) const {
    probe::RegistryRead read;
    read.result = probe::RegistryRead::keyMissing;
    for (const auto& entry : values) {
        if (entry.first.first != key) continue;
        read.result = probe::RegistryRead::valueMissing;
        if (entry.first.second == value) {
            read.result = probe::RegistryRead::found;
            read.text = entry.second;
            return read;
        }
    }
    return read;
}

}  // namespace probetest

// Writes small ELF and PE images from a description, for the probe's tests:
// libraries of any machine and word size, programs, and damaged copies.
// The images carry the headers and tables that the probe reads; they hold no
// code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace probetest {

struct ElfLayout {
    unsigned bits = 64;
    unsigned machine = 62;   // x86-64
    std::uint16_t type = 3;  // ET_DYN
    bool pie = false;        // DF_1_PIE: a position-independent program
    bool sectionHeaders = true;
    std::vector<std::string> needed;
    // How many times the dynamic section lists each needed name; its text
    // is stored once.
    std::size_t neededRepeats = 1;
    std::string runpath;
    std::vector<std::string> exports;  // functions
    // Empty sections before the ones the reader looks at.
    unsigned extraSections = 0;
};

struct PeLayout {
    unsigned bits = 32;
    unsigned machine = 0x14c;  // x86
    bool dll = true;
    std::vector<std::string> imports;  // DLL names, one function each
    // How many import descriptors name each DLL; its name and its function
    // are stored once.
    std::size_t importRepeats = 1;
    std::vector<std::string> exports;
    // Sections without file data listed before the one that holds the
    // tables, so that every look-up passes them.
    unsigned extraSections = 0;
};

std::vector<std::uint8_t> writeElf(const ElfLayout& layout);
std::vector<std::uint8_t> writePe(const PeLayout& layout);

// An ELF shared object of the host's own kind (Linux builds), or a PE DLL of
// the host's kind (Windows builds).
std::vector<std::uint8_t> writeHostLibrary(const std::vector<std::string>& needed,
                                           const std::string& runpath = std::string());

}  // namespace probetest

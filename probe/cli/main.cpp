// ovtrelon-probe: creates translators as a host would and explains failures.
#include "cli/probeRun.h"

#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <shellapi.h>

// The arguments as UTF-8, whatever the console's code page.
static std::vector<std::string> commandLineArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Index 0 is the program's own name; when the split fails, wide is null and the list stays
    // empty.
    for (int i = 1; wide != nullptr && i < count; ++i) {
        // The length -1 makes the size count the ending null: "demo" gives 5, so the string gets 4
        // characters.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 0 ? size - 1 : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &argument[0], size, nullptr, nullptr);
        // An empty argument, size 1, is kept too, so the later ones hold their positions.
        arguments.push_back(argument);
    }
    LocalFree(wide);
    // Without this the console would read the UTF-8 output in its own code page.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
}
#else
static std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

int main(int argc, char** argv) {
    return probe::runProbe(commandLineArguments(argc, argv), std::cout, std::cerr);
}

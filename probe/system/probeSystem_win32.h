// What the Windows files of the probe's system share: texts between UTF-8
// and the system's UTF-16.
#pragma once

#include <windows.h>
// after windows.h

#include <string>

namespace probe {

inline std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(count, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &result[0], count);
    return result;
}

inline std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return std::string();
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string result(count, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), &result[0], count, nullptr, nullptr);
    return result;
}

inline std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

}  // namespace probe

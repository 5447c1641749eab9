// The steps of creating a translator, in the order ovtrelonmgr_createTrelon
// takes them. Each throws an overr::Exception (or a standard exception) on
// failure and leaves nothing behind.
#pragma once

#include "ovctk/StatusString.h"
#include "ovtrelonmgr/registrationPath.h"
#include "ovtrelonmgr/session.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

// Storage that a read fills: it grows without writing the new elements.
template <typename T>
struct FillLaterAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = FillLaterAllocator<U>;
    };
    FillLaterAllocator() = default;
    template <typename U>
    FillLaterAllocator(const FillLaterAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* element) noexcept {
        ::new (static_cast<void*>(element)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* element, Arguments&&... arguments) {
        ::new (static_cast<void*>(element)) U(std::forward<Arguments>(arguments)...);
    }
};

// The text of a registration file, followed by one zero byte.
using RegistrationBuffer = std::vector<char, FillLaterAllocator<char>>;

// Reads <directory>\<name>.json whole into buffer, followed by one zero
// byte, and checks that it is one JSON value. A null directory stands for
// the first directory of the registration path that holds the file
// (registrationPath.h), used as if it had been given, and else for the
// shared directory followed by "\ovtrelon\plugins"; any other directory,
// the empty one included, is used as it is. An unreadable file raises the
// standard stream failure; an empty file or invalid JSON an Exception whose
// description names the file or the error.
void readRegistrationFile(const char* name, const char* directory, RegistrationBuffer& buffer);

// Returns the decoded string value of the top-level member
// "ovtrelon_lib_win32" of the registration text, cut at an escaped zero
// character. Throws when the member is missing, not a string or empty.
StatusString getLibraryPath(const char* registrationInfo);

// Reads the registration file into buffer, expands its library path, loads
// the library and calls its entry point. Returns the new entry, in no list,
// which holds the loaded library and the translator; on failure the library
// is unloaded again and the plug-in's own failure is what is thrown.
TrelonEntry* createTrelonEntry(const char* name, const char* directory, RegistrationBuffer& buffer);

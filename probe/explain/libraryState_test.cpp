/*
 * Checks how a registration's library path is judged: present, missing, or not checked with a
 * reason. A table runs paths through libraryState with and without a known shared directory, and
 * compares the kind together with the path looked up or the reason given. A second test covers
 * relative paths with a folder, which Linux and Windows treat differently.
 */
#include "explain/libraryState.h"

#include "testing/probeTestSupport.h"

#include <gtest/gtest.h>

using probe::LibraryState;
using probetest::TempFolder;

namespace {

// Each kind of library path a listing meets, with and without the shared
// directory that the manager's trace gave.
TEST(LibraryState, MarksWhatItCanCheckAndSaysWhyNotOtherwise) {
    TempFolder folder;
    // The one library that exists; the content does not matter, as its presence alone is judged.
    probetest::writeFile(folder / "x.lib", "x");
    const probe::System system;
    // Stands in for the traced shared directory, so "$_ovSharedDir/x.lib" leads to the file above
    // and "none.lib" to nothing.
    const std::string shared = folder.path();
    const struct {
        const char* what;
        std::string written;
        std::string sharedDir;
        LibraryState::Kind kind;
        std::string checked;  // the path checked, or why it was not
    } cases[] = {
        {"absolute, present", folder / "x.lib", "", LibraryState::Kind::present, folder / "x.lib"},
        {"absolute, missing", folder / "none.lib", "", LibraryState::Kind::missing,
         folder / "none.lib"},
        {"a folder is no library", folder.path(), "", LibraryState::Kind::missing, folder.path()},
        {"shared directory traced, present", "$_ovSharedDir/x.lib", shared,
         LibraryState::Kind::present, system.osPath(shared + "\\x.lib")},
        {"32-bit shared directory traced, missing", "$_ovShared32Dir\\none.lib", shared,
         LibraryState::Kind::missing, system.osPath(shared + "\\none.lib")},
        {"shared directory not traced", "$_ovSharedDir/x.lib", "", LibraryState::Kind::notChecked,
         "the path uses $_ovSharedDir\\, whose value the manager's trace has not given"},
        {"built-in variable never traced", "$_tempDir\\x.lib", shared,
         LibraryState::Kind::notChecked,
         "the path uses $_tempDir\\, whose value the manager's trace has not given"},
        {"registry variable", "$libDir\\x.lib", shared, LibraryState::Kind::notChecked,
         "the path uses registry variables"},
        {"registry variable after a built-in one", "$_ovSharedDir\\$libDir\\x.lib", shared,
         LibraryState::Kind::notChecked, "the path uses registry variables"},
        {"a name no backslash ends", "$_ovSharedDir", shared, LibraryState::Kind::notChecked,
         "the path does not expand: no backslash ends the name of its last path variable"},
        {"a bare name", "x.lib", "", LibraryState::Kind::notChecked,
         "the system looks for the library in its library search order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryState state = probe::libraryState(system, c.written, c.sharedDir);
        // Compares the names instead of the kinds so that a mismatch is printed in words.
        EXPECT_EQ(probe::libraryStateName(state.kind), probe::libraryStateName(c.kind));
        // The last column is read by kind: the reason for a path not checked, the expanded path
        // otherwise.
        EXPECT_EQ(c.kind == LibraryState::Kind::notChecked ? state.reason : state.path, c.checked);
    }
}

// Linux takes a relative path with a folder from the host's current folder.
TEST(LibraryState, LeavesARelativePathToTheHostsCurrentFolder) {
    const probe::System system;
    // Where each relative path goes through the search order, libraryState returns before it
    // reaches the reason tested here.
    if (system.usesSearchOrder("plugins/x.so"))
        GTEST_SKIP() << "Windows searches for every relative path";
    // Written with a backslash, as in a registration; the folder in it is what keeps it out of the
    // Linux search order.
    const LibraryState state = probe::libraryState(system, "plugins\\x.so", "");
    EXPECT_EQ(state.kind, LibraryState::Kind::notChecked);
    EXPECT_EQ(state.reason, "the path is relative to the host's current folder");
}

}  // namespace

/*
 * Turns a failed library load or a missing entry point into a list of plain sentences, working
 * from the file's headers and the system's search rules without loading anything itself. The load
 * explanation resolves the path, settles which file was meant, reads its image and then names the
 * first cause that fits. Only an image that passes the checks of its own headers goes on to the
 * dependency walk, whose problems are then worded in order, with extra advice for compiler
 * runtimes. The entry point explanation starts from a library that did load and compares its
 * exported names with the expected one. Both append to a vector of lines in reading order, so
 * early returns leave a complete, shorter explanation.
 */
#include "explain/libraryCheck.h"

#include "ovtrelonmgr.h"
#include "reading/trace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace probe {
namespace {

// Bounds the recursion of the dependency walk: the plug-in is depth 0 and the deepest library
// whose needs are read is depth 7. What a depth 7 library needs is still looked for, but not
// opened in turn.
constexpr unsigned kMaxDependencyDepth = 8;
// Limits only the printed list of exports; the search for a near match of the entry point's name
// goes through every name that was read.
constexpr std::size_t kMaxListedExports = 30;
// What fixes every kind of missing entry point: the name, the linkage, the
// export and the calling convention come from the header's macro.
constexpr char kEntryPointRemedy[] =
    "Define the entry point with OVTRELON_DEFINE_CREATE from ovtrelonmgr.h, which exports it "
    "under the exact name, with C linkage and the right calling convention, whatever the "
    "compiler's default visibility (see docs/writing-a-translator.md, \"What happens without "
    "the macro\").";

// The items in order, each once.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& items) {
    // The first occurrence keeps its place, so {a, b, a} gives {a, b}. A set would lose the search
    // order, which the printed folder lists are meant to show.
    std::vector<std::string> result;
    for (const std::string& item : items)
        if (std::find(result.begin(), result.end(), item) == result.end()) result.push_back(item);
    return result;
}

// The separator goes in only once some text is there, so an empty list gives "" and a single item
// stands alone.
std::string joinList(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Built from the kind of the running program, so the text follows the build of the probe and not
// the machine's widest mode.
std::string hostDescription() {
    const ImageKind host = hostImageKind();
    return std::to_string(host.bits) + "-bit " + machineName(host.format, host.machine);
}

// Where the system finds a library named by a relative path, or "" when no
// folder of its search order holds one. Files found on the way that the
// system would pass over are added to skipped.
std::string searchLibrary(const System& system, const std::vector<std::string>& folders,
                          const std::string& name, std::vector<std::string>* skipped) {
    // The order of the folders decides the result: the first acceptable file ends the search, as a
    // later one would never be reached.
    for (const std::string& folder : folders) {
        std::string candidate = system.join(folder, name);
        if (system.pathState(candidate) != PathState::file) continue;
        // With no skipped list, the first file of that name wins whatever it is. That serves the
        // plug-in itself, where the caller goes on to explain why that very file is unsuitable.
        if (skipped == nullptr) return candidate;
        ImageInfo info;
        // A file that cannot be opened is passed over without an entry in skipped, since nothing
        // can be said of what it is.
        if (!inspectFile(candidate, info)) continue;
        if (loadableHere(info)) return candidate;
        skipped->push_back(candidate + " is " + describeImage(info));
    }
    return std::string();
}

// Caps the report. The walk tests it before each needed name at every level, so once 32 problems
// are held the whole recursion unwinds without adding another.
constexpr std::size_t kMaxMissingDependencies = 32;

// A depth-first walk over the libraries that a library needs. One object serves one walk: its sets
// grow as it goes and are never cleared, which is what keeps shared or circular dependencies from
// being reported or followed repeatedly.
class DependencyWalk {
public:
    // Only a reference is kept, so the System must outlive the walk.
    explicit DependencyWalk(const System& system) : system_(system) {}

    // Adds the missing libraries that the library at path needs, directly
    // or through the ones it finds, to problems_.
    void walk(const std::string& path, const std::string& origin, const ImageInfo& info,
              std::vector<std::string> chain, unsigned depth) {
        // chain is passed by value, so each branch extends its own copy and siblings do not see
        // each other's entries. The plug-in stands in it with its full path and deeper libraries
        // with their bare names, as in {"/opt/p/plug.so", "liba.so", "libb.so"}.
        chain.push_back(depth == 0 ? path : system_.lastComponent(path));
        // Worked out again for each library, from that library's own origin and image, because the
        // folders may differ from those of the library that needed it.
        const std::vector<std::string> folders = system_.dependencySearchPath(origin, info);
        for (const std::string& name : info.needed) {
            if (problems_.size() >= kMaxMissingDependencies) return;
            // Names that the system reports as provided need no file, so looking for one would
            // produce false problems.
            if (system_.isProvided(name)) continue;
            DependencyProblem problem;
            std::string found;
            // A name with a slash is checked as a path in its own right, without trying the
            // folders; other names go through the search, which also notes the files it had to
            // pass over.
            if (name.find('/') != std::string::npos) {
                found = system_.pathState(name) == PathState::file ? name : std::string();
            } else {
                found = searchLibrary(system_, folders, name, &problem.unusable);
            }
            if (found.empty()) {
                // Keyed by the needed name, so a library that several others need is reported
                // once, with the chain that reached it first. The insertion comes before the
                // problem is filled in, so repeats cost no further file checks.
                if (!missing_.insert(name).second) continue;
                problem.chain = chain;
                problem.chain.push_back(name);
                problem.searched = withoutRepeats(folders);
                // The requester's own folder is checked separately because people often put
                // libraries side by side and expect that to be enough. The find is only recorded
                // as a hint; the library still counts as missing.
                const std::string folder = system_.parentOf(path);
                const std::string beside = system_.join(folder, name);
                if (!folder.empty() && system_.pathState(beside) == PathState::file) {
                    problem.besideRequester = beside;
                }
                problems_.push_back(problem);
                continue;
            }
            // The depth test comes first, so a library met at the limit is not marked as visited
            // and can still be walked if a shorter chain reaches it later. The insertion fails for
            // a library already walked, which ends cycles such as a needing b and b needing a.
            if (depth + 1 >= kMaxDependencyDepth || !visited_.insert(found).second) continue;
            ImageInfo deeper;
            // The library was found, so it is not missing; if it cannot be read, its own needs
            // simply stay unknown.
            if (!inspectFile(found, deeper)) continue;
            walk(found, system_.loaderOrigin(found), deeper, chain, depth + 1);
        }
    }

    // The result, in the order of discovery: what a found library lacks comes before the later
    // needs of the library that asked for it. It is read once the outermost walk has returned.
    std::vector<DependencyProblem> problems_;

private:
    const System& system_;
    // Paths of the found libraries whose needs were followed; a path and not a name, since the
    // same name can be found in different folders.
    std::set<std::string> visited_;
    // Names already reported as missing, whatever library asked for them.
    std::set<std::string> missing_;
};

// Compiler runtimes that a plug-in can link in instead of needing them as
// libraries of their own, and how.
struct Runtime {
    const char* prefix;  // the start of the name, compared without case
    const char* remedy;
};
// Prefixes must be in lower case, because they are compared with a lowered name. They stop before
// the version, so "msvcp1" covers msvcp140.dll and "vcruntime1" covers VCRUNTIME140_1.dll. No
// prefix begins another, so the order of the rows does not matter.
const Runtime kRuntimes[] = {
    {"libstdc++", "-static-libstdc++"},
    {"libgcc_s", "-static-libgcc"},
    {"libwinpthread", "-static"},
    {"libc++", "-static-libstdc++"},
    {"libunwind", "-static-libgcc"},
    {"msvcp1", "/MT"},
    {"vcruntime1", "/MT"},
    {"msvcr1", "/MT"},
};

// The returned pointer refers to the static table and stays valid; null means that the name is not
// a known runtime. A name shorter than a prefix cannot match, since compare stops at the end of
// the name and finds the lengths unequal.
const Runtime* compilerRuntime(const std::string& name) {
    const std::string lower = lowered(name);
    for (const Runtime& runtime : kRuntimes)
        if (lower.compare(0, std::strlen(runtime.prefix), runtime.prefix) == 0) return &runtime;
    return nullptr;
}

// What to do about missing compiler runtimes: link them into the plug-in.
void explainMissingRuntimes(const std::vector<DependencyProblem>& problems,
                            std::vector<std::string>& lines) {
    std::vector<std::string> names, remedies;
    for (const DependencyProblem& problem : problems) {
        // The last entry of a chain is the missing library itself. The chain is never empty here,
        // because the walk puts at least the plug-in and the missing name in it.
        const Runtime* runtime = compilerRuntime(problem.chain.back());
        if (runtime == nullptr) continue;
        names.push_back(problem.chain.back());
        remedies.push_back(runtime->remedy);
    }
    if (names.empty()) return;
    // Different runtimes can share a remedy, as libstdc++ and libc++ do, and the option should be
    // printed once.
    remedies = withoutRepeats(remedies);
    // "/MT" is the one remedy for the Microsoft compiler, so it alone sorts the options into the
    // two toolchains. Missing libstdc++-6.dll and vcruntime140.dll together give "link with
    // -static-libstdc++ (GCC, MinGW, clang); compile with /MT (MSVC)".
    std::vector<std::string> gnu, microsoft;
    for (const std::string& remedy : remedies)
        (remedy == "/MT" ? microsoft : gnu).push_back(remedy);
    std::string how;
    if (!gnu.empty()) how = "link with " + joinList(gnu, " ") + " (GCC, MinGW, clang)";
    if (!microsoft.empty()) how += std::string(how.empty() ? "" : "; ") + "compile with /MT (MSVC)";
    lines.push_back(joinList(names, ", ") + (names.size() == 1 ? " is" : " are") +
                    " the compiler's runtime, which the plug-in can carry inside itself: " + how +
                    ", so that it needs no copy of " + (names.size() == 1 ? "it" : "them") +
                    " (see docs/writing-a-translator.md, \"Building\").");
}

void explainMissingDependencies(const std::string& what,
                                const std::vector<DependencyProblem>& problems,
                                std::vector<std::string>& lines) {
    // The lines come in three passes: first what is missing, then where it was looked for, then
    // the files that exist but do not help. Only the first line describes the plug-in; the others
    // continue it with "It also needs".
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const DependencyProblem& problem = problems[i];
        // Drops the plug-in's own path, which every chain starts with. A direct need leaves one
        // name and no parenthesis; {plug, a, b} leaves {a, b} and reads "needs b, which the system
        // cannot find (the library needs a, which needs b)".
        std::vector<std::string> chain(problem.chain.begin() + 1, problem.chain.end());
        std::string line = (i == 0 ? "It is " + what + ", which this host can load, but it needs "
                                   : std::string("It also needs ")) +
                           problem.chain.back() + ", which the system cannot find";
        if (chain.size() > 1)
            line += " (the library needs " + joinList(chain, ", which needs ") + ")";
        lines.push_back(line + ".");
    }
    if (problems.size() >= kMaxMissingDependencies)
        lines.push_back("The probe stopped looking after " +
                        std::to_string(kMaxMissingDependencies) + " missing libraries.");
    // The folders once for the libraries that were looked for in the same
    // ones.
    for (std::size_t i = 0; i < problems.size(); ++i) {
        // Each distinct folder list is printed at its first holder, together with every later
        // library that shares it. Lists A, B, A give two lines: the first and third library under
        // A, the second under B. The nested loops stay small because the walk caps the number of
        // problems.
        if (problems[i].searched.empty()) continue;
        bool shown = false;
        for (std::size_t j = 0; j < i && !shown; ++j)
            shown = problems[j].searched == problems[i].searched;
        if (shown) continue;
        std::vector<std::string> names;
        for (std::size_t j = i; j < problems.size(); ++j)
            if (problems[j].searched == problems[i].searched)
                names.push_back(problems[j].chain.back());
        lines.push_back("Folders searched for " + joinList(names, ", ") + ": " +
                        joinList(problems[i].searched, ", ") + ".");
    }
    for (const DependencyProblem& problem : problems) {
        for (const std::string& skipped : problem.unusable)
            lines.push_back("Passed over: " + skipped + ", which this host cannot load.");
        if (problem.besideRequester.empty()) continue;
        lines.push_back(problem.besideRequester +
                        " exists, but the system does not look in that folder for the "
                        "libraries a library needs.");
    }
}

// The nearest folder above path that exists, or "".
std::string nearestExistingFolder(const System& system, std::string path) {
    // The path gets shorter with each turn, and the search ends with "" when there is no parent or
    // the parent is the path itself, as at a root. The fixed count guarantees an end whatever
    // parentOf returns.
    for (unsigned i = 0; i < 256; ++i) {
        std::string parent = system.parentOf(path);
        if (parent.empty() || parent == path) return std::string();
        if (system.pathState(parent) == PathState::directory) return parent;
        path = parent;
    }
    return std::string();
}

void explainMissingFile(const System& system, const std::string& path,
                        std::vector<std::string>& lines) {
    // With no parent there is no folder to speak of, so only the bare fact is stated. Otherwise
    // the message separates a wrong file name in an existing folder from a wrong folder, where the
    // nearest existing one shows at which part the path goes astray.
    const std::string parent = system.parentOf(path);
    if (parent.empty()) {
        lines.push_back("That file does not exist.");
    } else if (system.pathState(parent) == PathState::directory) {
        lines.push_back("That file does not exist: the folder " + parent +
                        " exists but holds no file named " + system.lastComponent(path) + ".");
    } else {
        const std::string nearest = nearestExistingFolder(system, parent);
        lines.push_back(
            "That file does not exist, and neither does its folder " + parent +
            (nearest.empty() ? "." : "; the nearest folder that exists is " + nearest + "."));
    }
}

// Adds the first cause that fits, so the order of the branches matters: problems of reading the
// file come first, then the wrong platform, the wrong kind of file, the wrong architecture and the
// wrong role, and last the libraries it needs. Each later branch relies on the earlier ones having
// been ruled out.
void explainImage(const System& system, const std::string& file, const ImageInfo& info,
                  const std::string& systemMessage, std::vector<std::string>& lines) {
    const ImageKind host = hostImageKind();
    const std::string what = describeImage(info);
    // Tells real program images from text and other files, so that a size described by headers is
    // only compared where there are such headers.
    const bool image = info.kind.format == ImageFormat::elf || info.kind.format == ImageFormat::pe;
    if (!info.unreadable.empty()) {
        lines.push_back("It is " + what + ", but the probe cannot read it: unreadable image: " +
                        info.unreadable + ".");
    } else if (image && info.truncated) {
        lines.push_back("It is " + what + ", but the file is truncated: its headers describe " +
                        std::to_string(info.describedSize) + " bytes and it holds only " +
                        std::to_string(info.fileSize) + ". Copy or install it again.");
    } else if (info.kind.format == ImageFormat::pe && host.format == ImageFormat::elf) {
        // The two cross-platform cases come before the comparison of bits and machine, so a 64-bit
        // Windows DLL on 64-bit Linux is explained by its platform.
        lines.push_back("It is " + what +
                        ": Linux cannot load Windows libraries. The registration must name the "
                        "Linux build of the plug-in, an ELF shared object (.so).");
    } else if (info.kind.format == ImageFormat::elf && host.format == ImageFormat::pe) {
        lines.push_back("It is " + what +
                        ": Windows cannot load Linux libraries. The registration must name the "
                        "Windows build of the plug-in, a " +
                        hostDescription() + " DLL.");
    } else if (!image) {
        std::string line = "It is " + what + ", not a library.";
        // The first line often shows what a text file really is, such as a script or a page saved
        // in place of the library.
        if (info.kind.format == ImageFormat::text && !info.firstLine.empty())
            line += " Its first line reads: " + info.firstLine;
        lines.push_back(line);
    } else if (info.kind.bits != host.bits || info.kind.machine != host.machine) {
        lines.push_back("It is " + what + ", but this host is a " + hostDescription() +
                        " program and loads only " + hostDescription() +
                        " libraries: install the " + std::to_string(host.bits) +
                        "-bit build of the plug-in.");
    } else if (info.role != ImageRole::library) {
        // Reached with the right format and architecture, so what remains is an image of another
        // role, such as a program. The wording follows the host's format.
        lines.push_back("It is " + what + ", not a " +
                        (host.format == ImageFormat::pe ? "DLL." : "shared library."));
    } else if (const auto problems = findMissingDependencies(system, file, info);
               !problems.empty()) {
        explainMissingDependencies(what, problems, lines);
        explainMissingRuntimes(problems, lines);
    } else {
        // Nothing visible in the files explains the failure here, so the system's message, when
        // there is one, is passed on as the best remaining clue.
        std::string line =
            "It is " + what + ", which this host can load, and every library it needs is found.";
        if (!systemMessage.empty())
            line += " The system's own message names the cause: " + systemMessage;
        lines.push_back(line);
    }
}

// The cast keeps isspace defined for bytes above 127. Trimming matters because the message becomes
// the end of an output line and system messages may carry a line end.
std::string trimEnd(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

// Judges the file by its headers alone: format, word size, machine, role and completeness must all
// fit. The libraries it needs are not considered, so true does not promise that a load succeeds.
bool loadableHere(const ImageInfo& info) {
    const ImageKind host = hostImageKind();
    return info.kind.format == host.format && info.kind.bits == host.bits &&
           info.kind.machine == host.machine && info.role == ImageRole::library && !info.truncated;
}

std::vector<DependencyProblem> findMissingDependencies(const System& system,
                                                       const std::string& libraryPath,
                                                       const ImageInfo& info) {
    // A new walk for each call, so nothing found for one library hides a problem of the next. It
    // starts with an empty chain at depth 0, which makes the walk record the full path as the
    // first entry.
    DependencyWalk walk(system);
    walk.walk(libraryPath, system.loaderOrigin(libraryPath), info, {}, 0);
    return walk.problems_;
}

// info is written only on success; after false it still holds what the caller put there. True
// means that the file could be opened, while damage in the image is told through info.unreadable.
bool inspectFile(const std::string& osPath, ImageInfo& info) {
    ImageFile file(osPath);
    if (!file.isOpen()) return false;
    info = inspectImage(file);
    return true;
}

// Narrows the failure step by step: path, search, kind of directory entry, readability, image.
// Each step that finds a cause returns at once, and the lines already added say how far the path
// was followed.
std::vector<std::string> explainLibraryLoad(const System& system, const std::string& path,
                                            const std::string& systemMessage) {
    std::vector<std::string> lines;
    // Handled before any path function is called, because an empty path names nothing to convert
    // or look for.
    if (path.empty()) {
        lines.push_back(
            "The library path is empty (the registration's \"ovtrelon_lib_win32\" decodes to "
            "nothing, as when it starts with an escaped zero character): there is no file to "
            "load.");
        return lines;
    }
    const std::string file = system.osPath(path);
    lines.push_back("The library was tried as " + shown(file) + ".");
    // Stays the path as given unless the search order applies; the later checks all work on found,
    // so both ways share them.
    std::string found = file;
    // Being relative and being searched for are separate questions: a relative path that does not
    // use the search order is taken from the current folder, and the advice on absolute paths goes
    // to both.
    const bool searched = system.usesSearchOrder(file);
    if (!system.isAbsolute(file)) {
        lines.push_back(std::string(searched ? "The path is relative, so the system looks for it "
                                               "in its default library search order."
                                             : "The path is relative, so the system takes it "
                                               "from the host's current folder.") +
                        " Registration files should give an absolute path or start it with a "
                        "path variable such as $_ovSharedDir\\.");
    }
    if (searched) {
        const std::vector<std::string> folders = system.librarySearchPath();
        // Null for skipped makes the search stop at the first file of that name even if it cannot
        // be loaded here, so that the image check below can say what is wrong with it.
        found = searchLibrary(system, folders, file, nullptr);
        if (found.empty()) {
            lines.push_back("No folder of the search order holds it: " +
                            joinList(withoutRepeats(folders), ", ") + ".");
            return lines;
        }
        lines.push_back("The search finds " + found + ".");
    }
    // After a successful search this has already been seen to be a file, so the other cases mainly
    // concern paths that were not searched for.
    switch (system.pathState(found)) {
        case PathState::missing:
            explainMissingFile(system, found, lines);
            return lines;
        case PathState::directory:
            lines.push_back("That path is a folder, not a file.");
            return lines;
        case PathState::other:
            lines.push_back("That path is not a regular file.");
            return lines;
        case PathState::file:
            break;
    }
    ImageInfo info;
    if (!inspectFile(found, info)) {
        lines.push_back("The file exists, but the probe cannot read it (check its permissions).");
        return lines;
    }
    explainImage(system, found, info, trimEnd(systemMessage), lines);
    return lines;
}

std::vector<std::string> explainMissingEntryPoint(const System& system,
                                                  const std::string& libraryPath) {
    std::vector<std::string> lines;
    std::string file = system.osPath(libraryPath);
    // A relative path is looked up in the search folders, so that the exports are read from the
    // file found there. If no folder holds it, the path stays as given.
    if (!system.isAbsolute(file)) {
        const std::string found = searchLibrary(system, system.librarySearchPath(), file, nullptr);
        if (!found.empty()) file = found;
    }
    lines.push_back("The library " + file +
                    " loads, but it does not export \"ovtrelon_exported_create\", the entry "
                    "point of every translator plug-in.");
    ImageInfo info;
    if (!inspectFile(file, info)) {
        lines.push_back("The probe cannot read that file to list what it exports.");
        return lines;
    }
    if (!info.unreadable.empty()) {
        lines.push_back(
            "The probe cannot read its table of exported functions: unreadable "
            "image: " +
            info.unreadable + ".");
        return lines;
    }
    // An unknown table is kept apart from an empty one: saying that nothing is exported would be a
    // false finding when the table could not be read.
    if (!info.exportsKnown) {
        lines.push_back("The probe cannot read its table of exported functions.");
        return lines;
    }
    // Exports without a name cannot match the entry point, but their number shows that the library
    // does export something. The text stays empty when there are none and fits both sentences
    // below.
    std::string unnamed;
    if (info.unnamedExports != 0)
        unnamed = " (and " + std::to_string(info.unnamedExports) + " by ordinal only)";
    if (info.exports.empty()) {
        lines.push_back("It exports no functions by name" + unnamed + ".");
        lines.push_back(kEntryPointRemedy);
        return lines;
    }
    // Copies at most the first 30 names. With 42 exports the line lists 30 and ends in "and 12
    // more"; the minimum keeps the end iterator within a shorter vector.
    std::vector<std::string> listed(
        info.exports.begin(), info.exports.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         info.exports.size(), kMaxListedExports)));
    std::string line = "It exports " + std::string(info.namesCut ? "at least " : "") +
                       std::to_string(info.exports.size()) +
                       (info.exports.size() == 1 ? " function" : " functions") + unnamed + ": " +
                       joinList(listed, ", ");
    if (listed.size() < info.exports.size())
        line += ", and " + std::to_string(info.exports.size() - listed.size()) + " more";
    lines.push_back(line + ".");
    // Looks for names that contain the entry point's name in any letter case, which catches
    // decorated or differently spelt forms. The exact name is skipped, as it needs no renaming.
    // Only the export is lowered, so the constant must itself be in lower case for a match.
    for (const std::string& name : info.exports) {
        if (name == OVTRELON_ENTRY_POINT_NAME ||
            lowered(name).find(OVTRELON_ENTRY_POINT_NAME) == std::string::npos)
            continue;
        lines.push_back(name +
                        " looks like the entry point under another name: export it exactly as "
                        "\"ovtrelon_exported_create\", as a C function (extern \"C\", no "
                        "decoration; on 32-bit Windows __cdecl).");
    }
    // Closes every explanation for which the export table was read, whether or not a similar name
    // turned up; the earlier returns for unreadable files leave it out.
    lines.push_back(kEntryPointRemedy);
    return lines;
}

}  // namespace probe

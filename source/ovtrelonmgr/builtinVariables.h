// The built-in path variables: the one list that the path expansion looks
// names up in and that readers of a library path (the probe) name.
#pragma once

// OVTRELON_BUILTIN_VARIABLES(X) calls X(name, lookUp) for each built-in
// variable, in the order the expansion searches them; names compare
// case-sensitively. lookUp is a statement, for the expansion only, that puts
// the variable's value into the StatusString value or records its failure in
// the Status* status, and the facts of a system failure in the
// ovhosk::SystemFacts* facts (the functions of ovhosk/stdpath.h). Readers
// that need the names only leave lookUp out of their X.
#define OVTRELON_BUILTIN_VARIABLES(X)                                                          \
    X("_ovShared32Dir", getSharedDir(value, status, facts))                                    \
    X("_ovSharedDir", getSharedDir(value, status, facts))                                      \
    X("_commonAppDataDir",                                                                     \
      getKnownFolder(ovhosk::platform::kCsidlCommonAppData, "\\Orvane", value, status, facts)) \
    X("_tempDir", getTempDir(value, status, facts))

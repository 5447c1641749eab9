// The sandbox of the registration target: a temporary directory, made once
// per process and removed when it exits, that holds the registration file,
// the registry stand-in's tree and the folders that the built-in path
// variables name, each with links to the test plug-ins.
//
// Registry values of the translator's key ("SOFTWARE\Orvane\OV-Trelon\
// plugins\fuzz"):
//   (default)  the shared directory
//   libDir     "$_tempDir\"
//   sharedDir  "$\", the default value in its turn
//   loop       "$loop\", a variable that refers to itself
//   unicode    a directory whose name is not ASCII, missing
//
// Once the sandbox exists, the library's calls of dlopen load nothing but
// the test plug-ins and its calls of open reach nothing outside the sandbox
// and the plug-ins' folder: any other path fails as a missing file does, so
// no input can make the target load or open what lies elsewhere on the
// machine.
#pragma once

#include <string>

namespace fuzz {

// The translator whose registration the target writes.
inline constexpr char kTranslatorName[] = "fuzz";

// The test plug-ins, as built beside the target.
inline constexpr const char* kPlugins[] = {"plugin_ok.so", "plugin_nosym.so", "plugin_fails.so",
                                           "plugin_warns.so", "plugin_null.so"};

// Makes the sandbox on the first call and points the registry stand-in, the
// application data folder and the temporary directory (TMPDIR) at it.
// Returns the path of the translator's registration file in the default
// registration directory. Aborts when the sandbox cannot be made.
const std::string& setUp();

}  // namespace fuzz

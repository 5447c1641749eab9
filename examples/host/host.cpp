// A host in C++17, with the owners of ovtrelonmgr.hpp: creates the
// translator NAME, from the registration NAME.json of DIRECTORY or, without
// one, of the default registration directory.
//
//   host_cpp NAME [DIRECTORY]
//
// Prints what it created, or the failure, and exits with 0 or 1.
#include <cstdio>
#include <ovtrelonmgr.hpp>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: host_cpp NAME [DIRECTORY]\n");
        return 2;
    }
    try {
        ovtrelon::SessionHandle session;
        // argv[2] is null without a DIRECTORY: the default directory.
        ovtrelon::TranslatorHandle translator = session.create(argv[1], argv[2]);
        std::printf("host_cpp: created translator \"%s\"\n", argv[1]);
        return 0;  // the translator, then the session, end here
    } catch (const ovtrelon::Error& error) {
        // One line that says what to run next, then the description.
        std::printf("host_cpp: %s\n%s\n", error.what(), error.description().c_str());
        return 1;
    }
}

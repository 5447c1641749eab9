// A C++17 host of the install test, written with ovtrelonmgr.hpp:
//
//   host_cpp NAME DIRECTORY
//
// A missing translator throws, and fails without throwing; the translator
// NAME of DIRECTORY is created both ways. Exits with 0 when all holds.
#include <cstdio>
#include <exception>
#include <ovtrelonmgr.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* directory = argv[2];
    bool ok = true;
    try {
        ovtrelon::SessionHandle session;
        try {
            (void)session.create("ovtrelon-absent", directory);
            ok = false;
        } catch (const ovtrelon::Error& error) {
            ok = ok && error.code() == ovplexerr_resourceNotFound &&
                 error.description().find("\"ovplexerr_resourceNotFound\"") != std::string::npos;
        }
        ovtrelon::HostStatus status;
        ok = ok && !session.tryCreate("ovtrelon-absent", status, directory) && status.failed();
        status.clear();
        ovtrelon::TranslatorHandle first = session.tryCreate(argv[1], status, directory);
        ovtrelon::TranslatorHandle second = session.create(argv[1], directory);
        ok = ok && first && second && first.get() != second.get() && status.code() == 0;
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        ok = false;
    }
    std::printf("c++ host: %s\n", ok ? "checks passed" : "checks failed");
    return ok ? 0 : 1;
}

// What the step trace costs beside the same requests untraced: a create and
// a destroy of a translator whose library path names a built-in and a
// registry variable (17 lines in all), with standard error on /dev/null, on a
// file and on a pipe that a thread of its own drains. Each iteration runs a
// batch of requests untraced and then a batch traced, each in a session of
// its own created under the switch it runs with, and the counters give the
// time of each and their ratio: a change in the machine's load falls on both
// batches of a pair alike.
#include "ovhosk/platform/platform_posix_testing.h"
#include "ovtrelonmgr.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kBatch = 16;

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The registration, its library and the registry stand-in's tree in a
// temporary folder.
struct Setup {
    Setup() {
        char pattern[] = "/tmp/ovtrelon-trace-bench-XXXXXX";
        root = mkdtemp(pattern);
        const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
        fs::create_directories(root / "libs");
        fs::copy_file(bin / "plugin_ok.so", root / "libs" / "plugin_ok.so");
        const fs::path registry = root / "registry";
        writeText(registry / "SOFTWARE/Orvane/Common/Installer/OVSHAREDDIR", root.string() + "\n");
        writeText(registry / "SOFTWARE/Orvane/OV-Trelon/plugins/bench/libDir", "libs\n");
        writeText(root / "bench.json",
                  "{\"name\":\"bench\",\"ovtrelon_lib_win32\":\"$_ovSharedDir\\\\$libDir\\\\"
                  "plugin_ok.so\",\"settings\":{\"a\":[1,2,3]}}");
        ovhosk::platform::testing::setRegistryRoot(registry.c_str());
    }
    ~Setup() {
        ovhosk::platform::testing::setRegistryRoot(nullptr);
        fs::remove_all(root);
    }

    fs::path root;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Where standard error points while a benchmark runs.
enum class Output { devNull, file, drainedPipe };

// Points descriptor 2 at the output for the object's life.
class Redirect {
public:
    explicit Redirect(Output output) {
        std::fflush(stderr);
        saved_ = dup(2);
        int target = -1;
        switch (output) {
            case Output::devNull:
                target = open("/dev/null", O_WRONLY | O_CLOEXEC);
                break;
            case Output::file:
                target = open((setup().root / "trace.log").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                break;
            case Output::drainedPipe: {
                int ends[2];
                if (pipe(ends) != 0) break;
                target = ends[1];
                reader_ = ends[0];
                drain_ = std::thread([this] {
                    static char buffer[65536];
                    while (read(reader_, buffer, sizeof buffer) > 0) {
                    }
                });
                break;
            }
        }
        dup2(target, 2);
        close(target);
    }
    ~Redirect() {
        dup2(saved_, 2);
        close(saved_);
        if (drain_.joinable()) drain_.join();
        if (reader_ >= 0) close(reader_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int saved_ = -1;
    int reader_ = -1;
    std::thread drain_;
};

// Seconds that kBatch creates and destroys take in a session created with
// OVTRELON_DEBUG as mode (null: unset), which stays so for the batch.
double batch(const char* mode) {
    if (mode != nullptr) {
        setenv("OVTRELON_DEBUG", mode, 1);
    } else {
        unsetenv("OVTRELON_DEBUG");
    }
    const std::string directory = setup().root.string();
    Status status{0, 0, nullptr, nullptr};
    const auto start = std::chrono::steady_clock::now();
    Session* session = ovtrelonmgr_createSession(&status);
    for (int i = 0; i < kBatch; ++i) {
        Trelon* translator = ovtrelonmgr_createTrelon(session, "bench", &status, directory.c_str());
        ovtrelonmgr_destroyTrelon(session, translator);
    }
    ovtrelonmgr_destroySession(session);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    unsetenv("OVTRELON_DEBUG");
    return status.code == 0 ? took.count() : -1.0;
}

void BM_traceAgainstOff(benchmark::State& state, Output output, const char* mode) {
    setup();
    Redirect redirect(output);
    double off = 0;
    double on = 0;
    for (auto _ : state) {
        const double untraced = batch(nullptr);
        const double traced = batch(mode);
        if (untraced < 0 || traced < 0) {
            state.SkipWithError("create failed");
            break;
        }
        off += untraced;
        on += traced;
    }
    const double cycles = static_cast<double>(state.iterations()) * kBatch;
    state.counters["off_us"] = off / cycles * 1e6;
    state.counters["on_us"] = on / cycles * 1e6;
    state.counters["ratio"] = off > 0 ? on / off : 0;
}

BENCHMARK_CAPTURE(BM_traceAgainstOff, devNullText, Output::devNull, "text");
BENCHMARK_CAPTURE(BM_traceAgainstOff, devNullJson, Output::devNull, "json");
BENCHMARK_CAPTURE(BM_traceAgainstOff, fileText, Output::file, "text");
BENCHMARK_CAPTURE(BM_traceAgainstOff, fileJson, Output::file, "json");
BENCHMARK_CAPTURE(BM_traceAgainstOff, pipeText, Output::drainedPipe, "text");
BENCHMARK_CAPTURE(BM_traceAgainstOff, pipeJson, Output::drainedPipe, "json");

}  // namespace

BENCHMARK_MAIN();

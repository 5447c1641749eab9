// The peer benchmark in one process: the manager creating and destroying one
// translator in each of the four ways it finds a registration, the floor of
// each (the same work done by hand), and the Vulkan loader and the OpenCL
// ICD loader finding, loading and calling one fake driver from its manifest.
// It runs on the fixture that bench/peers/pairs.py lays out, which names it
// in the environment (OVTRELON_PEER_FIXTURE, OVTRELON_PEER_NAME,
// OVTRELON_PEER_REGISTRY); `tools/bench.sh peers inprocess` runs it.
#include "ovtrelonmgr.h"
#include "peerCases.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

enum class Lookup { absolutePath, registryVariables, defaultDirectory, registrationPath };

struct Fixture {
    std::string root;
    std::string name;
    std::string registry;
};

// The fixture named in the environment; null when a variable is missing.
const Fixture* fixture() {
    static const Fixture* const kFixture = []() -> const Fixture* {
        const char* root = std::getenv("OVTRELON_PEER_FIXTURE");
        const char* name = std::getenv("OVTRELON_PEER_NAME");
        const char* registry = std::getenv("OVTRELON_PEER_REGISTRY");
        if (root == nullptr || name == nullptr || registry == nullptr) return nullptr;
        return new Fixture{root, name, registry};
    }();
    return kFixture;
}

// Sets OVTRELON_REGISTRATION_PATH for the registration-path lookup and
// clears it for the others, as long as the scope lasts.
class RegistrationPath {
public:
    RegistrationPath(const Fixture& f, Lookup lookup) {
        if (lookup == Lookup::registrationPath)
            setenv("OVTRELON_REGISTRATION_PATH", (f.root + "/search").c_str(), 1);
        else
            unsetenv("OVTRELON_REGISTRATION_PATH");
    }
    ~RegistrationPath() { unsetenv("OVTRELON_REGISTRATION_PATH"); }
};

void BM_manager(benchmark::State& state, Lookup lookup) {
    const Fixture* f = fixture();
    if (f == nullptr) return state.SkipWithError("run through tools/bench.sh peers");
    unsetenv("OVTRELON_DEBUG");
    const RegistrationPath path(*f, lookup);
    const std::string folder =
        f->root + (lookup == Lookup::absolutePath ? "/absolute" : "/variables");
    const bool given = lookup == Lookup::absolutePath || lookup == Lookup::registryVariables;
    Status status{0, 0, nullptr, nullptr};
    Session* session = ovtrelonmgr_createSession(&status);
    for (auto _ : state) {
        if (peerManagerRound(session, f->name.c_str(), given ? folder.c_str() : nullptr) != 0) {
            state.SkipWithError("create failed");
            break;
        }
    }
    ovtrelonmgr_destroySession(session);
}
BENCHMARK_CAPTURE(BM_manager, absolutePath, Lookup::absolutePath);
BENCHMARK_CAPTURE(BM_manager, registryVariables, Lookup::registryVariables);
BENCHMARK_CAPTURE(BM_manager, defaultDirectory, Lookup::defaultDirectory);
BENCHMARK_CAPTURE(BM_manager, registrationPath, Lookup::registrationPath);

void BM_floor(benchmark::State& state, Lookup lookup) {
    const Fixture* f = fixture();
    if (f == nullptr) return state.SkipWithError("run through tools/bench.sh peers");
    const RegistrationPath path(*f, lookup);
    const std::string library = f->root + "/libs/plugin_ok.so";
    const std::string absolute = f->root + "/absolute/" + f->name + ".json";
    const std::string variables = f->root + "/variables/" + f->name + ".json";
    const std::string sharedValue = f->registry + "/SOFTWARE/Orvane/Common/Installer/OVSHAREDDIR";
    const std::string libDirValue =
        f->registry + "/SOFTWARE/Orvane/OV-Trelon/plugins/" + f->name + "/libDir";
    PeerFloor floor{kPeerFloorAbsolute, f->name.c_str(), nullptr,
                    library.c_str(),    nullptr,         nullptr};
    switch (lookup) {
        case Lookup::absolutePath:
            floor.registration = absolute.c_str();
            break;
        case Lookup::registryVariables:
            floor = {kPeerFloorRegistryValues, f->name.c_str(),    variables.c_str(), nullptr,
                     sharedValue.c_str(),      libDirValue.c_str()};
            break;
        case Lookup::defaultDirectory:
            floor.kind = kPeerFloorDefaultDirectory;
            floor.sharedValue = sharedValue.c_str();
            break;
        case Lookup::registrationPath:
            floor.kind = kPeerFloorRegistrationPath;
            break;
    }
    for (auto _ : state) {
        if (peerFloorRound(&floor) != 0) {
            state.SkipWithError("floor failed");
            break;
        }
    }
}
BENCHMARK_CAPTURE(BM_floor, absolutePath, Lookup::absolutePath);
BENCHMARK_CAPTURE(BM_floor, registryVariables, Lookup::registryVariables);
BENCHMARK_CAPTURE(BM_floor, defaultDirectory, Lookup::defaultDirectory);
BENCHMARK_CAPTURE(BM_floor, registrationPath, Lookup::registrationPath);

// Every call reads the manifest, loads the driver, calls it and unloads it.
void BM_vulkanLoader(benchmark::State& state) {
    const Fixture* f = fixture();
    if (f == nullptr) return state.SkipWithError("run through tools/bench.sh peers");
    setenv("VK_DRIVER_FILES", (f->root + "/vulkan/driver.json").c_str(), 1);
    for (auto _ : state) {
        if (peerVulkanRound() != 0) {
            state.SkipWithError("the Vulkan loader failed");
            break;
        }
    }
}
BENCHMARK(BM_vulkanLoader);

// The OpenCL ICD loader looks for its drivers once per load of itself and
// never unloads one, so each iteration loads the loader, lists the vendor
// folder, reads the vendor file and calls the driver, and unloads the
// loader; the driver itself is loaded from the file only in the first.
void BM_openclLoader(benchmark::State& state) {
    const Fixture* f = fixture();
    if (f == nullptr) return state.SkipWithError("run through tools/bench.sh peers");
    setenv("OCL_ICD_VENDORS", (f->root + "/opencl").c_str(), 1);
    using GetPlatformIds = int (*)(unsigned entries, void** platforms, unsigned* count);
    for (auto _ : state) {
        void* loader = dlopen(OVTRELON_OPENCL_LOADER, RTLD_NOW | RTLD_LOCAL);
        auto get = loader != nullptr
                       ? reinterpret_cast<GetPlatformIds>(dlsym(loader, "clGetPlatformIDs"))
                       : nullptr;
        void* platform = nullptr;
        unsigned count = 0;
        const bool found = get != nullptr && get(1, &platform, &count) == 0 && count == 1;
        if (loader != nullptr) dlclose(loader);
        if (!found) {
            state.SkipWithError("the OpenCL ICD loader failed");
            break;
        }
    }
}
BENCHMARK(BM_openclLoader);

}  // namespace

BENCHMARK_MAIN();

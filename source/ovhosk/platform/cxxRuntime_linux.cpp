// Linked into the shared library alone, and only where the library carries
// its own copy of the C++ runtime (cmake/system/Linux.cmake). That copy sets
// aside a block for exceptions thrown when the heap is exhausted as the
// library is loaded; the runtime never releases it, since a runtime of its
// own lives as long as the process. A copy inside a library goes when the
// library is unloaded, and without this the block would be lost with every
// unload.
// The runtime's release of what it keeps for the process's life, which its
// headers do not declare.
namespace __gnu_cxx {       // NOLINT(bugprone-reserved-identifier): the runtime's own namespace
void __freeres() noexcept;  // NOLINT(bugprone-reserved-identifier): the runtime's own name
}  // namespace __gnu_cxx

namespace {

__attribute__((destructor)) void releaseRuntimeReserve() { __gnu_cxx::__freeres(); }

}  // namespace

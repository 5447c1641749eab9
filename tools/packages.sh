# The Debian packages that the scripts need, and the function that installs
# those that are missing. Sourced by the other scripts.
#
# The demo builds the library, the probe and the demo translator natively:
# a build system, a C and C++ compiler and pkg-config.
OVTRELON_DEMO_PACKAGES=(cmake make g++ pkg-config)
# The test command builds and tests everything: both builds (the Windows one
# cross-built and run under Wine), the sanitizers, valgrind, the fuzz
# targets, the benchmarks and the document checks.
OVTRELON_TEST_PACKAGES=(
    "${OVTRELON_DEMO_PACKAGES[@]}" googletest libbenchmark-dev libvulkan-dev ocl-icd-opencl-dev strace
    nlohmann-json3-dev rapidjson-dev libsimdjson-dev clang clang-format clang-tidy libclang-rt-14-dev lld llvm
    g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 wine64 valgrind python3
    python3-jsonschema
)

# The packages of the list given by name (OVTRELON_DEMO_PACKAGES or
# OVTRELON_TEST_PACKAGES) that are not installed.
ovtrelon_missing_packages() {
    local -n wanted=$1
    local package missing=()
    for package in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    echo "${missing[@]}"
}

# Installs the missing packages of the list given by name when run as root;
# otherwise prints the line that installs them and fails.
ovtrelon_ensure_packages() {
    local missing architecture=""
    missing=$(ovtrelon_missing_packages "$1")
    [ -z "$missing" ] && return 0
    # Wine's 32-bit half comes from the i386 architecture.
    [[ " $missing" == *:i386* ]] && architecture="dpkg --add-architecture i386 && "
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run as root:" >&2
        echo "  ${architecture}apt-get update && apt-get install -y $missing" >&2
        return 1
    fi
    echo "Installing: $missing"
    [ -n "$architecture" ] && dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

# Installs the Debian packages that the build, the tests, the benchmarks and
# the demo need, when they are missing. Sourced by the other scripts.

OVTRELON_PACKAGES=(
    cmake make g++ pkg-config googletest libbenchmark-dev libvulkan-dev ocl-icd-opencl-dev strace
    nlohmann-json3-dev rapidjson-dev libsimdjson-dev clang clang-format libclang-rt-14-dev lld llvm
    g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 wine64 valgrind python3
)

ovtrelon_missing_packages() {
    local package missing=()
    for package in "${OVTRELON_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    echo "${missing[@]}"
}

ovtrelon_ensure_packages() {
    local missing
    missing=$(ovtrelon_missing_packages)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run as root:" >&2
        echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y $missing" >&2
        return 1
    fi
    echo "Installing: $missing"
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

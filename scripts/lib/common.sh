# shellcheck shell=bash
# The package lists and LINUX_PROGRAM are for the scripts that source this file:
# shellcheck disable=SC2034
# Shared by scripts/run, scripts/test and the other scripts: installing what is missing and
# building. Source it; it sets ROOT to the project folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build"

# Debian packages by purpose.
PKGS_BUILD=(cmake ninja-build g++ libgtest-dev pkg-config)
PKGS_TEST=(clang clang-format libclang-rt-14-dev libbenchmark-dev curl
           g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 xvfb x11-apps imagemagick
           chromium fonts-dejavu-core zbar-tools zip unzip tmux
           python3 file qemu-user iproute2 util-linux)
# scripts/package: the cross compilers (Windows, and 64-bit ARM for the Linux archive) and
# the archiver (unzip for the archive's check).
PKGS_PACKAGE=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 g++-aarch64-linux-gnu zip unzip)
PKGS_BENCH=(wrk nginx-light python3)
# scripts/bench only: the other servers it measures beside the program, and callgrind. (Their
# packages would start lighttpd and h2o as services where the system starts services; on the
# project's machines it does not.)
PKGS_BENCH_PEERS=(lighttpd h2o valgrind)
# scripts/format: the C++, Python and shell tools (the JavaScript one comes from npm).
PKGS_FORMAT=(clang-format black shellcheck)

log() { printf '\n== %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Node.js and npm, from Debian unless the machine already has them.
ensure_node() {
    if command -v node >/dev/null && command -v npm >/dev/null; then return 0; fi
    ensure_packages nodejs npm
}

# Installs the npm packages of the package.json in DIR, exactly as its package-lock.json
# pins them, unless node_modules there is already up to date with the lock.
ensure_npm_packages() {
    local dir="$1"
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund)
    fi
}

# Configures and builds one CMake tree: build_tree NAME [cmake options...]
# With BUILD_TARGET set, only that target is built.
build_tree() {
    local name="$1"; shift
    log "building $name"
    cmake -S "$ROOT" -B "$BUILD/$name" -G Ninja "$@" >/dev/null
    cmake --build "$BUILD/$name" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}

# Its options are optional: most callers pass none.
# shellcheck disable=SC2120
build_linux() {
    build_tree linux -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

LINUX_PROGRAM="$BUILD/linux/app/posix/corvanel"


#!/bin/sh
# Prepares a fresh Debian bookworm machine (as root) to build Tarvik's Windows
# programs with MinGW-w64 and to run them under Wine. Quiet and quick when
# everything is already in place.
set -eu

packages="g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools wine wine64
  wine32:i386 cmake ninja-build python3 googletest libbenchmark-dev clang-14 libclang-rt-14-dev
  clang-format-14 clang-tidy-14 mono-mcs"

missing() {
    for p in $packages qemu-user; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || return 0
    done
    # Debian's qemu 7.2 is far too slow for Wine; the backported one is needed.
    case "$(dpkg-query -W -f='${Version}' qemu-user)" in 1:[0-7].*) return 0 ;; esac
    return 1
}

if missing; then
    echo "setup: installing build and test packages" >&2
    export DEBIAN_FRONTEND=noninteractive
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$sources" ] && ! grep -q 'bookworm-backports' "$sources"; then
        sed -i 's/^Suites: bookworm bookworm-updates$/Suites: bookworm bookworm-updates bookworm-backports/' "$sources"
    fi
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $packages >/dev/null
    apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null
fi

# The kernel runs no 32-bit code itself; hand i386 ELF files (Wine's 32-bit
# loader) to qemu.
binfmt=/proc/sys/fs/binfmt_misc
mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -e "$binfmt/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' > "$binfmt/register"
fi

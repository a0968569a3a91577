#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test VEK. Idempotent: installs only
# the packages that are missing, and nothing when all are there.
set -euo pipefail
packages=(cmake g++ make libgtest-dev googletest gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
          clang libclang-rt-dev valgrind clang-format qemu-user gdb-multiarch libpng-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that the given groups need, when missing.
#   scripts/install-deps.sh build [test] [python] [fuzz] [bench] [browser]
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    build) packages+=(g++ make cmake libcli11-dev libfmt-dev libzstd-dev zlib1g-dev) ;;
    test) packages+=(catch2 nlohmann-json3-dev binutils) ;;
    python) packages+=(python3-dev pybind11-dev python3-pandas python3-distributed python3-pytest) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    bench) packages+=(libbenchmark-dev time) ;;
    browser) packages+=(chromium fonts-dejavu-core) ;;
    *) echo "install-deps.sh: unknown group '$group' (build, test, python, fuzz, bench, browser)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

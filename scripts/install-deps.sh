#!/usr/bin/env bash
# Installs the Debian packages that the given groups need, when missing.
#   scripts/install-deps.sh build [test] [python] [fuzz] [bench] [browser]
# The bench group also installs bench/duckdb's npm packages (the SQL
# comparison), from its lock file, when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
for group in "$@"; do
  case "$group" in
    build) packages+=(g++ make cmake libcli11-dev libfmt-dev libzstd-dev zlib1g-dev libboost-dev) ;;
    test) packages+=(catch2 nlohmann-json3-dev libcpp-httplib-dev binutils clang-format-14) ;;
    python) packages+=(python3-dev pybind11-dev python3-pandas python3-distributed python3-pytest) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    bench)
      packages+=(libbenchmark-dev time nodejs)
      # Debian's npm, unless the installed nodejs brings its own.
      command -v npm >/dev/null || packages+=(npm)
      npm_packages=1
      ;;
    browser) packages+=(chromium fonts-dejavu-core) ;;
    *) echo "install-deps.sh: unknown group '$group' (build, test, python, fuzz, bench, browser)" >&2; exit 2 ;;
  esac
done

# Installs bench/duckdb's npm packages as its lock file names them.
install_npm_packages() {
  if [ -n "${npm_packages:-}" ] && [ ! -d bench/duckdb/node_modules/@duckdb/node-api ]; then
    echo "Installing bench/duckdb's npm packages" >&2
    npm ci --prefix bench/duckdb --no-audit --no-fund >&2
  fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
install_npm_packages

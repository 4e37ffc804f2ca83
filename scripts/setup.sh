# Sourced by the project's commands: installs the Debian packages the build
# and the tests need (when missing), then configures and builds incrementally.
set -euo pipefail

VORN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VORN_BUILD=${VORN_BUILD:-$VORN_ROOT/build}
VORN_PYTHON=${VORN_PYTHON:-/usr/bin/python3}

# One package a line; keep in step with what the build and tests use.
VORN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  python3 python3-dev python3-pytest python3-pytest-xdist python3-exceptiongroup python3-tomli python3-mypy
  python3-jedi
  libgtest-dev libsqlite3-dev
  python3-pyqt5 python3-pyqt5.sip pyqt5-dev qtbase5-dev python3-sipbuild sip-tools
)

vorn_install_packages() {
  local missing=()
  for pkg in "${VORN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

vorn_build() {
  cmake -S "$VORN_ROOT" -B "$VORN_BUILD" -G Ninja -DPython3_EXECUTABLE="$VORN_PYTHON" "$@" >/dev/null
  # Only a build that did something is shown: nothing when all is up to date.
  cmake --build "$VORN_BUILD" -j "$(nproc)" \
    | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true; }
}

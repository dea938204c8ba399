#!/usr/bin/env bash
# palvo developer entry point.
#   ./dev.sh run    install what is missing, build, start the local test service and the program
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh build  build only
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${PALVO_BUILD_DIR:-$ROOT/build}
JOBS=$(nproc)

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 nodejs node-jsdom
  libgtest-dev libgmock-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libjsoncpp-dev libcurl4-openssl-dev libminiupnpc-dev libsecret-1-dev
  libminizip-dev zlib1g-dev libogg-dev libvorbis-dev libvpx-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpulse-dev
  libjs-jquery fonts-wqy-microhei
  xvfb xauth x11-utils imagemagick xcompmgr libxtst-dev
  clang libclang-rt-14-dev
  gnome-keyring libsecret-tools dbus dbus-x11
  iproute2 nftables miniupnpd miniupnpd-nftables
)

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  # miniupnpd asks questions when installed; answer with the defaults.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # miniupnpd's package starts a daemon on the host; tests run their own in namespaces.
  if command -v systemctl >/dev/null 2>&1; then $sudo systemctl disable --now miniupnpd >/dev/null 2>&1 || true; fi
  $sudo pkill -x miniupnpd >/dev/null 2>&1 || true
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}

run_tests() {
  mkdir -p "$ROOT/tests/artifacts"
  # Window tests need a display: give the whole run one Xvfb unless one exists.
  if [ -z "${DISPLAY:-}" ]; then
    exec_under=(xvfb-run -a -s "-screen 0 1280x800x24")
  else
    exec_under=()
  fi
  local rc=0
  # The receive-loop fuzzer gets a short fixed budget on every run.
  local fuzz_out="$ROOT/tests/artifacts/fuzz.log"
  if tests/fuzz/run.sh "$BUILD-fuzz" "${PALVO_FUZZ_SECONDS:-30}" >"$fuzz_out" 2>&1; then
    echo "fuzz: dispatch_fuzz ran ${PALVO_FUZZ_SECONDS:-30} s without a finding"
  else
    echo "fuzz: dispatch_fuzz FAILED; see $fuzz_out"; tail -40 "$fuzz_out"; rc=1
  fi
  "${exec_under[@]}" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 || rc=$?
  return $rc
}

run_program() {
  local svc_pid="" xvfb_pid=""
  local service="$ROOT/tests/service/palvo_service.py"
  if [ -f "$service" ]; then
    python3 "$service" &
    svc_pid=$!
    trap '[ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
    sleep 0.5
  fi
  if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:87
    Xvfb "$DISPLAY" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    export PALVO_SCREENSHOT_DIR="$ROOT/out/screenshots"
    mkdir -p "$PALVO_SCREENSHOT_DIR"
    echo "No display: running under Xvfb on $DISPLAY; screenshots go to $PALVO_SCREENSHOT_DIR"
    sleep 0.5
  fi
  if [ -x "$BUILD/app/palvo" ]; then
    "$BUILD/app/palvo"
  else
    echo "The program has no window yet; the local test service runs until Ctrl-C."
    wait "$svc_pid"
  fi
}

case "${1:-}" in
  run)   install_deps; build; run_program ;;
  test)  install_deps; build; run_tests ;;
  build) install_deps; build ;;
  *) echo "usage: $0 run|test|build" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# palvo developer entry point.
#   ./dev.sh run    install what is missing, build, start the local test service and the program
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh client NAME  another client (own data folder) against the running service
#   ./dev.sh build  build only
#   ./dev.sh asan   build and run only the assertion stage of ./dev.sh test
#   ./dev.sh bench calls [LOAD_SECONDS] [REPEATS]  build, then run the calls benchmark
#   ./dev.sh bench conference [LOAD_SECONDS]  build, then run the four-client conference benchmark
#   ./dev.sh bench program-calls [LOAD_SECONDS] [REPEATS] [video,loopback,lossy]  the calls benchmark on two app/palvo
#   ./dev.sh bench program-conference [LOAD_SECONDS]  the conference benchmark on three and four app/palvo
#   ./dev.sh bench soak [MINUTES]  three app/palvo under openbox used for MINUTES (30): answer times, texts lost
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${PALVO_BUILD_DIR:-$ROOT/build}
# PALVO_JOBS caps the build and test parallelism (several work trees on one machine).
JOBS=${PALVO_JOBS:-$(nproc)}
# A CI run (CI=true) builds with warnings as errors; a local build keeps
# building through them, so work in progress compiles. Passed to every
# configure (fuzz builds too, through tests/fuzz/run.sh), so that a build
# folder once configured for CI does not keep it afterwards. PALVO_WERROR=ON
# or OFF chooses either way.
if [ -z "${PALVO_WERROR:-}" ]; then
  if [ "${CI:-}" = true ]; then PALVO_WERROR=ON; else PALVO_WERROR=OFF; fi
fi
export PALVO_WERROR
# Tests, benches and the service run on Debian's python3 (python3-gi is built
# for it). A version manager's shim ahead of it in PATH cost seconds per start
# on a busy machine, and the tests start hundreds.
PYBIN="$BUILD/python-bin"
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$PYBIN" && ln -sf /usr/bin/python3 "$PYBIN/python3"
  export PATH="$PYBIN:$PATH"
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 nodejs node-jsdom
  libgtest-dev libgmock-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libjsoncpp-dev libcurl4-openssl-dev libminiupnpc-dev libsecret-1-dev
  libminizip-dev zlib1g-dev libogg-dev libvorbis-dev libvpx-dev libsodium-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpulse-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good pulseaudio pulseaudio-utils
  libjs-jquery fonts-wqy-microhei fonts-noto-color-emoji
  xvfb xauth x11-utils imagemagick xcompmgr libxtst-dev xdotool openbox x11vnc strace python3-gi gir1.2-gtk-3.0
  libayatana-appindicator3-dev trayer libxss-dev
  clang libclang-rt-14-dev ccache
  gnome-keyring libsecret-tools dbus dbus-x11
  iproute2 nftables miniupnpd miniupnpd-nftables
  dosfstools fusefat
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

# A compiler cache, where installed, keeps rebuilds of other work trees short.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# with_build_lock CMD...: one build at a time in $BUILD (a `run` started while
# the test stage builds its benchmarks there waits for that build).
with_build_lock() {
  mkdir -p "$BUILD"
  ( flock 9 && "$@" ) 9>"$BUILD/.build.lock"
}

# build [--target T...]: the default targets, or those named.
build() {
  with_build_lock build_unlocked "$@"
}
build_unlocked() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
    -DPALVO_WERROR="$PALVO_WERROR" -DPython3_EXECUTABLE="$(command -v python3)" >/dev/null
  cmake --build "$BUILD" -j "$JOBS" "$@"
}

# The display-free test binaries once more, each sanitizer in a build folder
# of its own; any report fails the run. Only the binaries whose tests
# run_checked_tests runs are built (the benches, the device layer and the
# crash handler's tests are not run there).
CHECKED_TARGETS=(util_tests platform_tests model_tests net_tests mainwnd_core_tests chat_core_tests media_tests)
# Test binaries of those builds left unbuilt on purpose: none of their tests
# carries a label run_checked_tests takes.
CHECKED_UNBUILT='^(crash_tests|devices_tests|media_e2e_tests)_NOT_BUILT$'
# build_checked DIR CMAKE_ARGS...
build_checked() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
    -DPALVO_GUI=OFF -DPALVO_WERROR="$PALVO_WERROR" -DPython3_EXECUTABLE="$(command -v python3)" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "${CHECKED_TARGETS[@]}"
  # A test binary added later and missing from CHECKED_TARGETS would otherwise
  # drop its tests from these runs without a word (an unbuilt gtest binary
  # stands as one unlabelled X_NOT_BUILT test).
  local unbuilt
  unbuilt=$(ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: //p' | grep '_NOT_BUILT$' \
    | grep -Ev "$CHECKED_UNBUILT" || true)
  if [ -n "$unbuilt" ]; then
    echo "$dir: test binaries not built; add them to CHECKED_TARGETS in dev.sh: $unbuilt" >&2
    return 1
  fi
}

build_tsan() { build_checked "$BUILD-tsan" -DPALVO_TSAN=ON; }

# The assertion build: the asserts the other builds compile out (NDEBUG),
# under AddressSanitizer and UndefinedBehaviorSanitizer. -O1, as the
# sanitizers' own guides suggest: their reports keep their lines, and the
# build and run stay short on a small machine.
build_asan() {
  build_checked "$BUILD-asan" -DPALVO_ASAN=ON -DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1
}

# run_checked_tests DIR [CTEST_ARGS...]: the tests of the display-free areas.
# The crash handler's tests raise real faults, which the sanitizers' own
# signal handling turns into reports.
run_checked_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600 \
    -L '^(util|platform|model|net|mainwnd|chat|media)$' -LE netns "$@"
}

# The keyring run of the credential tests and the sleep and lock watches'
# private-bus tests (and the screen saver inhibit's) are left out: GLib's D-Bus threads synchronise through futex locks
# that ThreadSanitizer cannot see. So is the
# two-process test that kills a receiver half-way: under ThreadSanitizer the
# transfer is too slow to reach half-way within its wait, and the same roads
# run in the file tests that stay. So is the count of a file's repeated
# pieces: it holds while no part of the road stalls for the sender's 5 s
# silence, which a loaded ThreadSanitizer run can; the other file road tests
# there take the same locks.
run_tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" run_checked_tests "$BUILD-tsan" \
    -E '^(model_tests[.]secret_service|PrivateBus[.].*|DesktopLock[.].*|IdleInhibitTest[.].*|FileTransfer[.]ReceiverGoneHalfWayIsAFailure|FileRoadsTest[.]APieceIsSentAgainOnlyWhenItWasLost)$'
}

# Any report stops the test with a failure (-fno-sanitize-recover for the
# undefined-behaviour checks); a leak at a test's end is one too. The file of
# over 4 GiB is left out: AddressSanitizer keeps freed blocks aside a while,
# so the bound on the receiver's resident memory cannot hold there (and the
# file's road runs in the other file tests). A failed assert prints its
# caller's stack (handle_abort).
run_asan_tests() {
  ASAN_OPTIONS="halt_on_error=1 exitcode=67 detect_leaks=1 strict_string_checks=1 check_initialization_order=1 handle_abort=1" \
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" run_checked_tests "$BUILD-asan" \
      -E '^FileTransfer[.]FileOverFourGibArrivesWholeWithoutGrowingMemory$'
}

# Tests whose time is mostly a protocol time-out waited out, the processors
# idle meanwhile; each with what it waits for.
WAITING_TESTS=(
  program_call_unanswered_request_times_out                # the call request's 90 s time-out
  program_call_hang_ups_refusal_withdrawal_and_a_peer_gone # the call's silence time-out (a peer gone)
  app_lifecycle.NoRouterDiscoveryTest                      # the router discovery's time-outs
  FileTransfer.ReceiverGoneHalfWayIsAFailure               # the transfer's silence time-out
  offline_road_e2e.next_login                              # the heartbeats' silence
  mainwnd_login_e2e.second_client                          # the heartbeats' silence
  windows_login_again_e2e                                  # the heartbeats' silence
  session_road_e2e                                         # the owner's heartbeats stopping
  program_call_lossy                                       # the call's silence time-out (a peer killed)
  program_call_unseen_a_side_that_stood_still_half_a_minute_says_so # a program stopped for 32 s
  conn_road_e2e.outage                                     # the address-change road after the outage
  FileTransferNetns.FileBetweenTwoNatsGoesThroughTheUserRouterAndTheRouterIsNoOpenRelay # hole punching given up
)
waiting_tests_regex() {
  local IFS='|'
  echo "^(${WAITING_TESTS[*]//./[.]})\$"
}

# ctest orders a run by each test's COST, else by its average time kept in
# Testing/Temporary/CTestCostData.txt. A `ctest --schedule-random` run writes
# random numbers (up to 2^31 s) there as the times, and later runs average
# them away only slowly: every test without a COST then starts before the
# long ones that carry one, and the run ends on a tail of long tests. No
# test runs longer than its time-out (at most 900 s), so a time above an hour
# is such a number, and is dropped: ctest times that test afresh.
drop_random_costs() {
  local f="$1/Testing/Temporary/CTestCostData.txt"
  [ -f "$f" ] || return 0
  awk 'NF != 3 || $3 <= 3600' "$f" >"$f.new" && mv "$f.new" "$f"
}

# The waiting tests, half as many at once as the main run has slots (their
# program start-ups still take the processors a while). A folder of their own
# takes in the whole tree's tests, so this ctest keeps its own logs and
# timings in $BUILD/waiting/Testing beside the main run's.
run_waiting_tests() {
  printf 'subdirs("%s")\n' "$BUILD" >"$BUILD/waiting/CTestTestfile.cmake"
  drop_random_costs "$BUILD/waiting"
  local jobs=$(( JOBS / 2 ))
  [ "$jobs" -ge 1 ] || jobs=1
  ctest --test-dir "$BUILD/waiting" --output-on-failure -j "$jobs" --timeout 600 \
    -R "$(waiting_tests_regex)"
}

# The ThreadSanitizer, fuzz and assertion builds run beside the main test stage, at the
# processors' idle priority: the window and call tests leave a quarter of the
# processors idle while they wait on programs and time-outs (seen on two
# cores), and the builds fill that instead of running before the tests. The
# tests keep the processors whenever they want them.
side_builds() {
  renice -n 19 -p $$ >/dev/null 2>&1 || true
  chrt --idle -p 0 $$ >/dev/null 2>&1 || true
  build --target palvo_benches
  build_tsan
  tests/fuzz/run.sh --build-only "$BUILD-fuzz"
  build_asan
}

# In a process group of its own, so that an interrupted run ends the
# compilers too.
start_side_builds() {
  setsid "$ROOT/dev.sh" _side-builds >"$BUILD/side-builds.log" 2>&1 &
  side_pid=$!
}

finish_side_builds() {
  local rc=0
  wait "$side_pid" || rc=$?
  side_pid=""
  if [ "$rc" -ne 0 ]; then
    echo "side builds (ThreadSanitizer, fuzz, assertions) FAILED; see $BUILD/side-builds.log"
    tail -40 "$BUILD/side-builds.log"
  fi
  return $rc
}

run_tests() {
  mkdir -p "$ROOT/tests/artifacts"
  # UI-thread code reached from another thread stops the test at once.
  export PALVO_THREAD_CHECKS=1
  # Every window test starts a display of its own (tests/support/own_display.sh),
  # so the run needs none and the tests run side by side.
  local rc=0
  side_pid="" waiting_pid=""
  trap '[ -n "$waiting_pid" ] && kill "$waiting_pid" 2>/dev/null; [ -n "$side_pid" ] && kill -- "-$side_pid" 2>/dev/null; true' EXIT
  start_side_builds
  # The tests that mostly wait out a time-out run beside the rest in a ctest
  # of their own, so they hold none of its JOBS slots; its log is shown after.
  local waiting_log="$BUILD/waiting/ctest.log"
  mkdir -p "$BUILD/waiting"
  run_waiting_tests >"$waiting_log" 2>&1 &
  waiting_pid=$!
  drop_random_costs "$BUILD"
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 \
    -E "$(waiting_tests_regex)" || rc=$?
  wait "$waiting_pid" || rc=$?
  waiting_pid=""
  echo "waiting: the tests that wait out time-outs (run beside the others)"
  cat "$waiting_log"
  local side_ok=1
  finish_side_builds || { rc=1; side_ok=""; }
  if [ -n "$side_ok" ]; then
    # The fuzzers share a short fixed budget on every run (their build is done).
    local fuzz_out="$ROOT/tests/artifacts/fuzz.log"
    if tests/fuzz/run.sh "$BUILD-fuzz" "${PALVO_FUZZ_SECONDS:-30}" >"$fuzz_out" 2>&1; then
      echo "fuzz: six targets ran ${PALVO_FUZZ_SECONDS:-30} s in all without a finding"
    else
      echo "fuzz: a fuzz target FAILED; see $fuzz_out"; tail -40 "$fuzz_out"; rc=1
    fi
    echo "tsan: display-free tests under ThreadSanitizer"
    run_tsan_tests || rc=$?
    echo "asan: display-free tests with asserts under AddressSanitizer and UndefinedBehaviorSanitizer"
    run_asan_tests || rc=$?
  fi
  return $rc
}

# A demo client's data folder: its own settings.ini points it at the local
# test service and keeps its traffic on loopback (no router discovery).
demo_home() {
  local home="$DEMO/demo/$1" system
  system="$home/tarevo/system"
  mkdir -p "$system"
  chmod 700 "$home" "$home/tarevo" "$system"
  if [ ! -f "$system/settings.ini" ]; then
    printf '[Service]\nHost=127.0.0.1:18080\n[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n' \
      > "$system/settings.ini"
    chmod 600 "$system/settings.ini"
  fi
  echo "$home"
}

# Where `run` keeps its demo clients' data folders and the display it started.
DEMO=${PALVO_DEMO_DIR:-$ROOT/out}

# A display for a client: the caller's, else the one `run` started.
demo_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local d
  d=$(cat "$DEMO/display" 2>/dev/null || true)
  if [ -z "$d" ] || ! xdpyinfo -display "$d" >/dev/null 2>&1; then
    echo "No display: start ./dev.sh run first (it starts one), or set DISPLAY." >&2
    return 1
  fi
  export DISPLAY=$d
}

run_client() {
  local name=$1
  demo_display
  XDG_DATA_HOME="$(demo_home "$name")" "$BUILD/app/palvo"
}

run_program() {
  # Not local: the EXIT trap runs after this function has returned.
  svc_pid="" xvfb_pid="" wm_pid="" shot_pid=""
  trap '[ -n "$shot_pid" ] && kill "$shot_pid" 2>/dev/null; [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null; [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; rm -f "$DEMO/display"; }; true' EXIT
  python3 "$ROOT/tests/service/palvo_service.py" &
  svc_pid=$!
  sleep 1
  if [ -z "${DISPLAY:-}" ]; then
    mkdir -p "$DEMO"
    # The server picks a free display number and writes it to fd 3. No reset
    # between clients: a program starting again (another account) as the
    # last client leaves would be dropped and could not open the display.
    local numfile="$DEMO/display.num"
    rm -f "$numfile"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp >/dev/null 2>&1 3>"$numfile" &
    xvfb_pid=$!
    local i
    for i in $(seq 100); do [ -s "$numfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(tr -dc 0-9 <"$numfile")"
    rm -f "$numfile"
    echo "$DISPLAY" >"$DEMO/display"
    # Windows are placed, raised and focused as on a desktop.
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    # To look at the windows and use them: a VNC viewer on this machine.
    local port
    port=$(x11vnc -display "$DISPLAY" -localhost -forever -shared -nopw -quiet -bg -autoport 5900 2>/dev/null \
      | sed -n 's/^PORT=//p')
    local shots="$DEMO/screenshots"
    mkdir -p "$shots"
    echo "No display: running under Xvfb on $DISPLAY with openbox; a screenshot is written every 5 s to $shots/screen.png"
    [ -n "$port" ] && echo "Look at the windows and use them with a VNC viewer on localhost:$port"
    ( while sleep 5; do import -window root "$shots/screen.tmp.png" 2>/dev/null && mv "$shots/screen.tmp.png" "$shots/screen.png"; done ) &
    shot_pid=$!
  fi
  echo "Test accounts: 123456 / test123, 8888888 / test456 (contacts of each other)."
  echo "A second client: ./dev.sh client b   (in another terminal; it finds this display)"
  run_client a
}

# Benchmarks that run the real program; they print their figures.
run_bench() {
  case "${1:-}" in
    calls) python3 "$ROOT/bench/calls/calls_bench.py" "$BUILD" "${@:2}" ;;
    conference) python3 "$ROOT/bench/conference/conference_bench.py" "$BUILD" "${@:2}" ;;
    program-calls) python3 "$ROOT/bench/calls/program_calls_bench.py" "$BUILD" "${@:2}" ;;
    program-conference) python3 "$ROOT/bench/conference/program_conference_bench.py" "$BUILD" "${@:2}" ;;
    soak) python3 "$ROOT/bench/soak/soak_bench.py" "$BUILD" "${@:2}" ;;
    *) echo "usage: $0 bench calls|program-calls [LOAD_SECONDS] [REPEATS] | conference|program-conference [LOAD_SECONDS] | soak [MINUTES]" >&2
       return 2 ;;
  esac
}

case "${1:-}" in
  run)    install_deps; build --target palvo; run_program ;;
  client) run_client "${2:-b}" ;;
  test)  install_deps; build; run_tests ;;
  build) install_deps; build ;;
  _side-builds) side_builds ;;
  asan)  install_deps; build_asan; PALVO_THREAD_CHECKS=1 run_asan_tests ;;
  # The soak runs only the program.
  bench) install_deps
         if [ "${2:-}" = soak ]; then build --target palvo; else build --target all palvo_benches; fi
         run_bench "${@:2}" ;;
  *) echo "usage: $0 run|test|build|asan|client NAME|bench calls|conference|program-calls|program-conference|soak" >&2; exit 2 ;;
esac

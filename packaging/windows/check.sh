#!/usr/bin/env bash
# Proves the Windows build under wine, on a virtual X screen:
#   units      the unit and virtual-time suites (core, link, esc, firmware, upgrade) under wine
#   cli        vestrel-cli.exe against vestrel-emulator.exe over a named pipe: list, info,
#              settings, set with read-back, an upgrade through an interim version, an upgrade cut
#              short in image 2, its record and its recovery, the exit statuses; a catalogue and a
#              settings file in a folder named 用户
#   installer  the NSIS installer installs silently; the installed vestrel.exe shows its window
#              (found with xdotool; a screenshot in English and one in Chinese), Apply changes
#              the emulated ESC; the silent uninstall leaves nothing behind
#   figures    (only when named) the packaged vestrel.exe against the emulator: start-up until
#              its window is shown, processor time while it polls an identified ESC for 30 s,
#              peak memory; printed, for docs/benchmarks.md
# Run after packaging/windows/package.sh (scripts/package --windows). Ends with
# "N passed, N failed" and exits non-zero when anything failed.
#   check.sh [units|cli|installer|figures ...]   only those parts (default: the first three)
#   VESTREL_WIN_BUILD_DIR=DIR            another build folder instead of build-win/
#   VESTREL_WIN_SHOTS=DIR                keep the screenshots there (default: DIR/shots)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(readlink -f "${VESTREL_WIN_BUILD_DIR:-build-win}")
parts=("$@")
[[ ${#parts[@]} -gt 0 ]] || parts=(units cli installer)

if [[ -z ${VESTREL_CHECK_INSIDE_X:-} ]]; then
  export VESTREL_CHECK_INSIDE_X=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${parts[@]}"
fi

# The Windows Qt the folder was configured with (its lib/cmake/Qt6 is Qt6_DIR).
qt=$(sed -n 's/^Qt6_DIR:[A-Z]*=\(.*\)\/lib\/cmake\/Qt6$/\1/p' "$build/CMakeCache.txt" 2>/dev/null)
[[ -f $qt/bin/Qt6Core.dll ]] || { echo "check: $build is not a Windows build folder" >&2; exit 2; }
source packaging/windows/wine-env.sh "$build" "$qt"
wine_prefix
# Chinese texts need a font that has them, in the prefix.
fonts=$WINEPREFIX/drive_c/windows/Fonts
if [[ ! -f $fonts/wqy-microhei.ttc && -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ]]; then
  cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vestrel-wincheck.XXXXXX")
shots=${VESTREL_WIN_SHOTS:-$build/shots}
mkdir -p "$shots"
passed=0
failed=0
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pass() {
  passed=$((passed + 1))
  echo "PASS $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}
# expect WHAT ACTUAL WANTED
expect() {
  if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1: got '$2', wanted '$3'"; fi
}
win() { winepath -w "$1" 2>/dev/null; }
json() { python3 -c "import json,sys; d=json.loads(sys.stdin.read().strip().splitlines()[-1]); print($1)" 2>/dev/null; }

bin=$build/bin
demo=$build/demo

# Starts vestrel-emulator.exe on pipe $1 with the demo catalogue and the options after it.
emulator() {
  local pipe=$1
  shift
  : >"$work/emulator.log"
  wine "$bin/vestrel-emulator.exe" --socket "$pipe" --catalogue "$(win "$demo/settings.db3")" "$@" \
    >"$work/emulator.log" 2>&1 &
  pids+=($!)
  emulator_pid=$!
  for _ in $(seq 100); do
    grep -q "listening at" "$work/emulator.log" && return 0
    sleep 0.2
  done
  echo "check: the emulator did not start:" >&2
  cat "$work/emulator.log" >&2
  return 1
}
# Ending the wine process may leave the Windows one serving a while longer, and Windows lets two
# servers share a pipe name: the next emulator gets a name of its own.
stop_emulator() {
  kill "$emulator_pid" 2>/dev/null
  wait "$emulator_pid" 2>/dev/null
  starts=$((${starts:-0} + 1))
  pipe=${pipe%-r*}-r$starts
}
# vestrel-cli.exe against pipe $pipe and the data folder $data; its output in $out, status in $status.
cli() {
  out=$(VESTREL_EMULATOR=$pipe VESTREL_DATA_DIR=$(win "$data") XDG_STATE_HOME=$(win "$state") \
    wine "$bin/vestrel-cli.exe" "$@" 2>"$work/cli.err")
  status=$?
}

# Each suite in one wine process (a process per test, as ctest starts them, costs seconds each
# under wine); the counts come from GoogleTest's own summary.
units() {
  local suite log tests
  for suite in "$bin"/*_tests.exe; do
    log=$build/$(basename "$suite" .exe)-wine.log
    if wine "$suite" --gtest_brief=1 >"$log" 2>&1; then
      tests=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
      pass "$(basename "$suite") under wine: ${tests:-?} tests"
    else
      fail "$(basename "$suite") under wine (see $log)"
      grep -E '^\[  FAILED  \]|Failure$' "$log" | head -10
    fi
  done
}

cli_checks() {
  pipe=vestrel-check-$$
  # The data folder and the state under a folder named 用户, as a Chinese user's profile would be.
  data=$work/用户/数据
  state=$work/用户/state
  mkdir -p "$data" "$state"
  cp "$demo/settings.db3" "$demo/version_control.ini" "$demo/lang.ini" "$data/"

  cli --json --wait 1 info
  expect "no adaptor: exit status 3" "$status" 3
  cli bogus
  expect "wrong usage: exit status 2" "$status" 2

  emulator "$pipe" --settings 1,0,0,2,2,1,0 || return
  cli --json list
  expect "list: the emulator's adaptor" "$(json "d['adaptors'][0]['product']" <<<"$out")" "Vestrel Adaptor"
  cli --json info
  expect "info: exit status" "$status" 0
  expect "info: controller" "$(json "d['controller']" <<<"$out")" EMU-40A
  expect "info: listed in the catalogue under 用户" "$(json "d['listed']" <<<"$out")" True
  cli --json settings
  expect "settings: brake" "$(json "[s['position'] for s in d['settings'] if s['key']=='brake'][0]" <<<"$out")" 1
  cli --json set brake=0 timing=2
  expect "set: exit status" "$status" 0
  cli --json settings
  expect "set: read back" "$(json "[s['position'] for s in d['settings'] if s['key'] in ('brake','timing')]" <<<"$out")" "[0, 2]"
  cli save "$(win "$data/设置.ini")"
  expect "save a settings file under 用户" "$status" 0
  cli --json set brake=1
  cli load "$(win "$data/设置.ini")"
  expect "load it back: exit status" "$status" 0
  cli --json settings
  expect "load: brake as saved" "$(json "[s['position'] for s in d['settings'] if s['key']=='brake'][0]" <<<"$out")" 0
  cli --json --yes upgrade V3.10
  expect "upgrade through the interim version: exit status" "$status" 0
  expect "upgrade: two steps" "$(json "[s['label'] for s in d['steps']]" <<<"$out")" "['V3.00@', 'V3.10']"
  cli --json info
  expect "upgrade: the ESC runs V3.10" "$(json "d['driver_version']" <<<"$out")" V3.10
  stop_emulator

  # Cut short in the middle of image 2 (V2.20's image 1 is 385 blocks): the ESC refuses one
  # block until the tool gives up, then reports a half-written firmware. The upgrade fails, its
  # record says what to finish, and the recovery programs the recorded release. (Over the pipe
  # an unplugged adaptor plugs back in at once and the transfer goes on, as docs/emulator.md
  # says, so a refused block is what breaks an upgrade off here.)
  local refused=()
  for block in $(seq 400 412); do refused+=(--nak-block "$block"); done
  emulator "$pipe" --interrupted-version BOOT-0.0 "${refused[@]}" || return
  cli --json --yes upgrade V2.20
  expect "an upgrade cut short: exit status" "$status" 1
  cli --json info
  expect "the ESC reports a half-written firmware" "$(json "d['driver_version']" <<<"$out")" BOOT-0.0
  expect "the upgrade cut short is recorded" "$(json "d['unfinished_upgrade']['label']" <<<"$out")" V2.20
  cli --json --yes upgrade --recover
  expect "recover: exit status" "$status" 0
  expect "recover: the ESC runs V2.20" "$(json "d['driver_version']" <<<"$out")" V2.20
  stop_emulator
}

# The window of the program with unix process $1, once it is shown.
window_of() {
  local window=
  for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name "Vestrel" 2>/dev/null | head -1)
    [[ -n $window ]] && break
    sleep 0.2
  done
  echo "$window"
}

figures() {
  local program=$build/stage/vestrel/vestrel.exe
  [[ -f $program ]] || { fail "figures: no $program (run packaging/windows/package.sh)"; return; }
  pipe=vestrel-figures-$$
  local data=$work/figures state=$work/figures-state
  mkdir -p "$data" "$state"
  cp "$demo/settings.db3" "$demo/version_control.ini" "$demo/lang.ini" "$data/"
  emulator "$pipe" || return
  local started shown tool pid ticks before after hz
  started=$(date +%s%N)
  VESTREL_EMULATOR=$pipe VESTREL_DATA_DIR=$(win "$data") XDG_STATE_HOME=$(win "$state") \
    wine "$program" >"$work/figures.log" 2>&1 &
  tool=$!
  pids+=($tool)
  [[ -n $(window_of) ]] || { fail "figures: the window was not shown"; return; }
  shown=$(date +%s%N)
  sleep 5  # identified, settings read; polling from here on
  pid=$(pgrep -n -f 'vestrel\.exe' | head -1)
  ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  hz=$(getconf CLK_TCK)
  before=$(ticks)
  sleep 30
  after=$(ticks)
  echo "figure start-up until the window is shown (0.2 s steps): $(((shown - started) / 1000000)) ms"
  echo "figure processor while polling an identified ESC: $(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / 30 }') % of one core"
  echo "figure peak memory (VmHWM of the program's process): $(awk '/VmHWM/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$pid/status")"
  echo "figure load average during the figures: $(cut -d' ' -f1-3 /proc/loadavg)"
  pass "figures taken"
  kill "$tool" 2>/dev/null
  wineserver -k 2>/dev/null
  stop_emulator
}

installer_checks() {
  local setup installed start_menu
  setup=$(ls "$build"/vestrel-*-setup.exe 2>/dev/null | head -1)
  [[ -n $setup ]] || { fail "installer: no vestrel-*-setup.exe in $build"; return; }
  installed="$WINEPREFIX/drive_c/Program Files/Vestrel"
  start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vestrel"
  wine "$setup" /S
  wineserver -w
  local missing=
  for file in vestrel.exe vestrel-cli.exe vestrel-emulator.exe uninstall.exe lang.ini \
    version_control.ini Qt6Core.dll Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll libstdc++-6.dll libwinpthread-1.dll; do
    [[ -f $installed/$file ]] || missing+=" $file"
  done
  expect "install: the files are in Program Files\\Vestrel" "${missing:-none missing}" "none missing"
  expect "install: no demo catalogue unless chosen" "$([[ -e $installed/demo ]] && echo present || echo absent)" absent
  expect "install: Start-menu entry" "$([[ -f $start_menu/Vestrel.lnk ]] && echo present || echo absent)" present

  pipe=vestrel-window-$$
  state=$work/window-state
  mkdir -p "$state"
  for lang in en zh; do
    data=$work/window-$lang
    mkdir -p "$data"
    cp "$demo/settings.db3" "$demo/version_control.ini" "$data/"
    if [[ $lang == zh ]]; then
      printf '[set]\r\nlang_select=1\r\n' | cat - "$demo/lang.ini" >"$data/lang.ini"
    else
      cp "$demo/lang.ini" "$data/"
    fi
    emulator "$pipe" --settings 1,0,0,2,2,1,0 || return
    VESTREL_EMULATOR=$pipe VESTREL_DATA_DIR=$(win "$data") XDG_STATE_HOME=$(win "$state") \
      wine "$installed/vestrel.exe" >"$work/window.log" 2>&1 &
    local tool=$!
    pids+=($tool)
    local window
    window=$(window_of)
    if [[ -z $window ]]; then
      fail "window ($lang): not shown"
      kill $tool 2>/dev/null
      stop_emulator
      continue
    fi
    pass "window ($lang): shown, found with xdotool"
    sleep 4  # connected to the emulated ESC and painted
    import -window root "$shots/windows-$lang.png"
    if [[ $lang == en ]]; then
      # cbBrake one up (On -> Off, 1 -> 0) with the mouse wheel over it, then Apply (Alt+A).
      # The pointer and keys go through the X server's input (XTEST), as a mouse's and a
      # keyboard's do: wine takes no events sent to a window directly (xdotool --window).
      eval "$(xdotool getwindowgeometry --shell "$window")"
      local menu=$((HEIGHT - 308))
      xdotool mousemove $((X + 160 + 60)) $((Y + menu + 12 + 11))
      sleep 0.3
      xdotool click 4
      sleep 0.5
      # The pointer stays over the window: without a window manager the keyboard goes where
      # the pointer is.
      xdotool key alt+a
      sleep 4
      import -window root "$shots/windows-apply.png"
    fi
    xdotool key --window "$window" alt+F4 2>/dev/null
    for _ in $(seq 50); do
      kill -0 $tool 2>/dev/null || break
      sleep 0.2
    done
    kill $tool 2>/dev/null
    wait $tool 2>/dev/null
    if [[ $lang == en ]]; then
      cli --json settings
      expect "window: Apply wrote the brake setting to the ESC" "$(json "[s['position'] for s in d['settings'] if s['key']=='brake'][0]" <<<"$out")" 0
    fi
    stop_emulator
  done

  wine "$installed/uninstall.exe" /S
  wineserver -w
  sleep 2
  wineserver -w
  local left=
  [[ -e $installed ]] && left+=" $(cd "$installed" && find . | head -5 | tr '\n' ' ')"
  [[ -e $start_menu ]] && left+=" Start-menu folder"
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vestrel' >/dev/null 2>&1 &&
    left+=" uninstall key"
  expect "uninstall: nothing left behind" "${left:-nothing}" nothing
}

for part in "${parts[@]}"; do
  case $part in
    units) units ;;
    cli) cli_checks ;;
    installer) installer_checks ;;
    figures) figures ;;
    *)
      echo "check: unknown part $part" >&2
      exit 2
      ;;
  esac
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]

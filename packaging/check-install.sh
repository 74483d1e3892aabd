#!/usr/bin/env bash
# Checks what `cmake --install` lays out, that the installed tool starts through its launcher, and
# how the udev setup script behaves with udev running, not running and missing.
#   packaging/check-install.sh BUILD_DIR
# Run by ctest (packaging_install) after the build.
set -euo pipefail
build=$(readlink -f "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/vestrel-install.XXXXXX")
first=
cleanup() {
  [[ -n "$first" ]] && kill "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# --- The layout below a prefix other than /usr ----------------------------------------------------
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for file in bin/vestrel bin/vestrel-cli bin/vestrel-emulator bin/vestrel-catalogue \
  bin/vestrel-udev-setup lib/vestrel/vestrel lib/vestrel/vestrel-cli; do
  check "$file is an executable" test -x "$prefix/$file"
done
for file in lib/vestrel/lang.ini lib/vestrel/vestrel-logo.gif lib/vestrel/version_control.ini \
  share/applications/vestrel.desktop share/icons/hicolor/scalable/apps/vestrel.svg \
  share/vestrel/70-vestrel-adaptor.rules share/doc/vestrel/README.md; do
  check "$file is installed" test -f "$prefix/$file"
done
check "the rule stays out of lib/udev below another prefix" test ! -e "$prefix/lib/udev"
check "the demo catalogue is not installed" test ! -e "$prefix/lib/vestrel/settings.db3" -o \
  -f "$(dirname "$0")/../data/settings.db3"
check "nothing else lands in bin/" \
  test "$(ls "$prefix/bin" | tr '\n' ' ')" = "vestrel vestrel-catalogue vestrel-cli vestrel-emulator vestrel-udev-setup "
if command -v desktop-file-validate >/dev/null; then
  check "the desktop file is valid" desktop-file-validate "$prefix/share/applications/vestrel.desktop"
fi
check "the icon is an SVG picture" grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/vestrel.svg"

# The rule and the manual page name the adaptor by the ids the tool itself looks for.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
vid=$(sed -n 's/.*kAdaptorVendorId = 0x\([0-9A-Fa-f]*\);.*/\1/p' "$source_dir/core/Adaptor.h")
pid=$(sed -n 's/.*kAdaptorProductId = 0x\([0-9A-Fa-f]*\);.*/\1/p' "$source_dir/core/Adaptor.h")
check "the rule names the adaptor's ids ($vid:$pid)" grep -qi \
  "ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\"" \
  "$prefix/share/vestrel/70-vestrel-adaptor.rules"
check "the manual page names the adaptor's ids" \
  sh -c "zcat '$prefix/share/man/man1/vestrel.1.gz' | grep -qi 'vendor 0x$vid, product 0x$pid'"

# Every program has a manual page, and the page names every option its --help lists.
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  page="$prefix/share/man/man1/$name.1.gz"
  check "$name has a manual page" test -f "$page"
  [[ -f "$page" && "$name" != vestrel ]] || continue
  zcat "$page" | sed 's/\\-/-/g' >"$work/$name.page"
  missing=$({ "$program" --help 2>&1 || true; } | { grep -oE -- '--[a-z][a-z0-9-]*' || true; } |
    sort -u | while read -r option; do
      grep -qF -- "$option" "$work/$name.page" || echo "$option"
    done)
  check "the page of $name names every option of its --help${missing:+ (missing: ${missing//$'\n'/ })}" \
    test -z "$missing"
done

# The installed README's links, and those between the documents, resolve where they are installed.
doc="$prefix/share/doc/vestrel"
broken=$(for file in "$doc"/README.md "$doc"/docs/*.md; do
  { grep -oE '\]\([^)#[:space:]]+' "$file" || true; } | sed 's/^](//' | { grep -vE '^[a-z]+:' || true; } |
    while read -r target; do
      [[ -e "$(dirname "$file")/$target" ]] || echo "${file#"$doc"/} -> $target"
    done
done)
check "every link of the installed documents resolves${broken:+ (broken: ${broken//$'\n'/, })}" \
  test -z "$broken"
check "the documents are beside the README as its links expect" test -f "$doc/docs/linux-access.md"

# The launcher starts the private binary, also from a moved installation: a first copy comes up,
# a second one asks it to the front, and both end.
mv "$prefix" "$work/moved"
prefix="$work/moved"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
export VESTREL_TRACE_INSTANCE=1
VESTREL_TEST_EXIT_AFTER_RAISE=1 "$prefix/bin/vestrel" 2>"$work/first.err" &
first=$!
for _ in $(seq 100); do
  grep -q 'vestrel-instance: ready' "$work/first.err" && break
  sleep 0.1
done
check "the installed tool starts through bin/vestrel" grep -q 'vestrel-instance: ready' "$work/first.err"
timeout 20 "$prefix/bin/vestrel" 2>"$work/second.err" || true
check "a second copy finds the first" grep -q 'vestrel-instance: second' "$work/second.err"
for _ in $(seq 100); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
check "the first copy ended after coming to the front" bash -c "! kill -0 $first 2>/dev/null"
first=

# The command line starts through its launcher too and reads the texts beside the private binary
# (here switched to Chinese); without an adaptor it ends with status 3.
sed -i 's/^lang_select=.*/lang_select=1/' "$prefix/lib/vestrel/lang.ini"
status=0
VESTREL_EMULATOR= "$prefix/bin/vestrel-cli" --wait 0 info 2>"$work/cli.err" || status=$?
check "the installed vestrel-cli ends with status 3 without an adaptor" test "$status" = 3
check "the installed vestrel-cli reads the lang.ini beside it" grep -q '未找到适配器' "$work/cli.err"
check "vestrel-cli --help runs" bash -c "'$prefix/bin/vestrel-cli' --help | grep -q '^Usage: vestrel-cli'"

# --- /usr puts the rule where udev reads it (staged with DESTDIR) ---------------------------------
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
check "below /usr the rule goes to lib/udev/rules.d" \
  test -f "$work/stage/usr/lib/udev/rules.d/70-vestrel-adaptor.rules"
check "below /usr the tool goes to lib/vestrel" test -x "$work/stage/usr/lib/vestrel/vestrel"
for name in lang.ini version_control.ini; do
  check "below /usr $name is configuration in /etc/vestrel" test -f "$work/stage/etc/vestrel/$name"
  check "and the tool's folder links to it" \
    test "$(readlink "$work/stage/usr/lib/vestrel/$name")" = "/etc/vestrel/$name"
done
check "below /usr the picture is shared data, linked from the tool's folder" \
  test -f "$work/stage/usr/share/vestrel/vestrel-logo.gif" -a \
  "$(readlink -f "$work/stage/usr/lib/vestrel/vestrel-logo.gif")" = \
  "$(readlink -f "$work/stage/usr/share/vestrel/vestrel-logo.gif")"
check "below another prefix the data files lie in the tool's folder itself" \
  test -f "$prefix/lib/vestrel/lang.ini" -a ! -L "$prefix/lib/vestrel/lang.ini" -a \
  ! -e "$prefix/etc"

# --- vestrel-udev-setup ---------------------------------------------------------------------------
setup="$work/moved/bin/vestrel-udev-setup"
rules="$work/rules.d"
fake="$work/fakebin"
mkdir -p "$fake"
# udev running: record the calls.
cat >"$fake/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/udevadm.calls"
EOF
chmod +x "$fake/udevadm"
PATH="$fake:$PATH" "$setup" --rules-dir "$rules" >"$work/setup.out"
check "the setup script installs the rule" cmp -s "$rules/70-vestrel-adaptor.rules" \
  "$build/packaging/70-vestrel-adaptor.rules"
check "it reloads udev's rules" grep -qx 'control --reload-rules' "$work/udevadm.calls"
check "it replays the hidraw devices" \
  grep -qx 'trigger --action=add --subsystem-match=hidraw' "$work/udevadm.calls"
check "it says what it did" grep -q 'udev has reloaded its rules' "$work/setup.out"
check "its --help names it as installed, not the source tree's script" \
  bash -c "'$setup' --help | grep -q '^  sudo vestrel-udev-setup ' && ! '$setup' --help | grep -q scripts/"
# udev not running: the reload fails; the script says so and still succeeds.
printf '#!/bin/sh\nexit 1\n' >"$fake/udevadm"
check "without a running udev it still succeeds" \
  bash -c "PATH='$fake:$PATH' '$setup' --rules-dir '$rules' >'$work/setup2.out'"
check "and says udev is not running" grep -q 'udev is not running here' "$work/setup2.out"
# A folder it may not write: a clear message and a failure.
mkdir -p "$work/locked"
chmod 555 "$work/locked"
if [[ $(id -u) -ne 0 ]]; then
  check "an unwritable rules folder fails with the sudo hint" \
    bash -c "! '$setup' --rules-dir '$work/locked' 2>'$work/setup3.err' && grep -q 'sudo' '$work/setup3.err'"
fi
check "--uninstall removes the rule" \
  bash -c "PATH='$fake:$PATH' '$setup' --rules-dir '$rules' --uninstall >/dev/null && test ! -e '$rules/70-vestrel-adaptor.rules'"

checks_summary

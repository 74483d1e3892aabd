#!/usr/bin/env bash
# Checks the Debian package as dpkg and lintian see it: scripts/package makes it from BUILD_DIR;
# then it is installed, reinstalled and upgraded over changed configuration, removed and purged,
# and lintian reports nothing that debian/lintian-overrides does not explain.
#   packaging/check-deb.sh BUILD_DIR
# Run by ctest (packaging_deb, label package). Needs root, dpkg and an optimised build without
# sanitizers; otherwise it skips (77) and says why.
#
# Nothing is installed on this machine: dpkg works on a throwaway root (--root) whose status file
# holds only the packages this one depends on, copied from this machine's, so dpkg sees its
# dependencies met, runs no other package's triggers, and never touches /var/lib/dpkg here. The
# maintainer scripts run outside a chroot (the throwaway root has no shell) with DPKG_ROOT set,
# which makes them leave this machine's udev alone. What this does not show (the udev rule applied
# by a running udev, the installed tool's window) scripts/check-fresh shows in a clean Debian root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(readlink -f "$1")

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: dpkg installs files as root only (run the tests as root to check the package)"
  exit 77
fi
for tool in dpkg dpkg-deb dpkg-query; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (not a Debian system)"
    exit 77
  fi
done

# A package is made from an optimised build without sanitizers (lintian would rightly find the
# programs of another build unhardened).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if grep -q '^VESTREL_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "skipped: $build is a sanitizer build, which is never packaged"
  exit 77
fi
case "$build_type" in
  Release | RelWithDebInfo | MinSizeRel) ;;
  *)
    echo "skipped: $build is a ${build_type:-unoptimised} build; packages are made from optimised ones"
    exit 77
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vestrel-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# --- The package ----------------------------------------------------------------------------------
deb=$(VESTREL_BUILD_DIR="$build" "$here/../scripts/package")
echo "package: $deb"
version=$(dpkg-deb -f "$deb" Version)
mkdir "$work/control" "$work/content"
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/content"
content=$work/content

check "the configuration files are the package's conffiles" \
  test "$(cat "$work/control/conffiles")" = $'/etc/vestrel/lang.ini\n/etc/vestrel/version_control.ini'
check "the changelog is gzip -9n and its first entry is this version ($version)" bash -c "
  gzip -t '$content/usr/share/doc/vestrel/changelog.Debian.gz' &&
  cmp -s '$content/usr/share/doc/vestrel/changelog.Debian.gz' \
    <(zcat '$content/usr/share/doc/vestrel/changelog.Debian.gz' | gzip -9n) &&
  zcat '$content/usr/share/doc/vestrel/changelog.Debian.gz' | head -n 1 |
    grep -q '^vestrel ($version) '"
check "the copyright file is machine-readable" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$content/usr/share/doc/vestrel/copyright"
check "a Chinese font is recommended" bash -c \
  "dpkg-deb -f '$deb' Recommends | grep -Eq '(^|[ ,|])fonts-(noto-cjk|wqy-microhei)([ ,|]|$)'"

# --- A throwaway root with the dependencies marked installed --------------------------------------
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/available"
# Depends: "a (>= 1), b | c, ...": of each group, the first package installed here.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | while read -r group; do
  [[ -n "$group" ]] || continue
  found=
  IFS='|' read -ra alternatives <<<"$group"
  for alternative in "${alternatives[@]}"; do
    name=$(awk '{print $1}' <<<"$alternative")
    if dpkg-query -s "$name" 2>/dev/null | grep -q '^Status: install ok installed'; then
      dpkg-query -s "$name"
      echo
      # An empty list of files: dpkg knows the package but sees none of its files here.
      dpkg-query -W -f='${binary:Package}\n' "$name" | while read -r package; do
        touch "$admin/info/$package.list"
      done
      found=1
      break
    fi
  done
  [[ -n "$found" ]] || echo "dependency not installed here: $group" >&2
done >"$admin/status"
dpkg_root() {
  dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless "$@" </dev/null \
    >>"$work/dpkg.out" 2>&1 || {
    echo "dpkg $* failed:" >&2
    cat "$work/dpkg.out" >&2
    return 1
  }
}
status() { dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' vestrel 2>/dev/null || true; }
# Everything in the root but dpkg's own records, one path a line.
files() { (cd "$root" && find . -mindepth 1 ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*' \
  ! -path './var/lib' ! -path './var' | sort); }
empty_root=$(files)

# --- Install --------------------------------------------------------------------------------------
dpkg_root -i "$deb"
check "the package installs" test "$(status)" = "ii "
for name in lang.ini version_control.ini; do
  check "/etc/vestrel/$name is installed as shipped" \
    cmp -s "$root/etc/vestrel/$name" "$here/../data/$name"
  check "the tool finds $name in its folder through a link to /etc/vestrel" \
    test "$(readlink "$root/usr/lib/vestrel/$name")" = "/etc/vestrel/$name"
done
check "the picture lies in /usr/share/vestrel, linked from the tool's folder" \
  test "$(readlink -f "$root/usr/lib/vestrel/vestrel-logo.gif")" = \
  "$(readlink -f "$root/usr/share/vestrel/vestrel-logo.gif")"
check "the picture is the shipped one" \
  cmp -s "$root/usr/share/vestrel/vestrel-logo.gif" "$here/../data/vestrel-logo.gif"

# --- Changed configuration survives a reinstall, a remove and an upgrade ---------------------------
printf '\n; changed by the user\n[set]\nlang_select=1\n' >>"$root/etc/vestrel/lang.ini"
printf '\n; changed by the user\n' >>"$root/etc/vestrel/version_control.ini"
cp "$root/etc/vestrel/lang.ini" "$work/lang.ini.changed"
cp "$root/etc/vestrel/version_control.ini" "$work/version_control.ini.changed"
kept() {
  cmp -s "$root/etc/vestrel/lang.ini" "$work/lang.ini.changed" &&
    cmp -s "$root/etc/vestrel/version_control.ini" "$work/version_control.ini.changed"
}

dpkg_root -i "$deb"
check "a reinstall keeps the changed lang.ini and version_control.ini" kept

dpkg_root -r vestrel
check "remove leaves the package's configuration only" test "$(status)" = "rc "
check "remove leaves nothing but the changed configuration" test "$(files)" = "$(
  printf '%s\n' "$empty_root" ./etc ./etc/vestrel ./etc/vestrel/lang.ini \
    ./etc/vestrel/version_control.ini | sed '/^$/d' | sort
)"
check "and that is the user's copy" kept

dpkg_root -i "$deb"
check "installing again after remove keeps the changed configuration" kept

# An upgrade whose lang.ini differs from the one installed before: dpkg would ask, and keeps the
# user's copy when told to (as apt-get does with -o Dpkg::Options::=--force-confold).
mkdir "$work/next"
dpkg-deb -R "$deb" "$work/next/tree"
echo "; a text added in the next version" >>"$work/next/tree/etc/vestrel/lang.ini"
sed -i "s/^Version: .*/Version: $version+next/" "$work/next/tree/DEBIAN/control"
(cd "$work/next/tree" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z |
  xargs -0 md5sum) >"$work/next/tree/DEBIAN/md5sums"
dpkg-deb -Zgzip -z1 --build "$work/next/tree" "$work/next/vestrel.deb" >/dev/null
dpkg_root --force-confold -i "$work/next/vestrel.deb"
check "an upgrade with another lang.ini installs" test "$(status)" = "ii "
check "the upgrade keeps the changed configuration" kept
check "and puts its own lang.ini beside it" \
  cmp -s "$root/etc/vestrel/lang.ini.dpkg-dist" "$work/next/tree/etc/vestrel/lang.ini"

dpkg_root -P vestrel
check "purge forgets the package" test -z "$(status)"
check "purge leaves nothing at all" test "$(files)" = "$empty_root"

# --- lintian --------------------------------------------------------------------------------------
if command -v lintian >/dev/null; then
  if lintian --pedantic --display-info --display-experimental \
    --fail-on error,warning,info,pedantic,experimental "$deb" >"$work/lintian.out" 2>&1; then
    check "lintian reports nothing unexplained" true
  else
    cat "$work/lintian.out" >&2
    check "lintian reports nothing unexplained" false
  fi
else
  echo "FAILED: lintian is not installed (scripts/setup installs it)" >&2
  failures=$((failures + 1))
fi

checks_summary

#!/usr/bin/env bash
# Builds the Windows libraries the tool links (Qt base, hidapi, SQLite, LibTomCrypt, GoogleTest)
# from Debian's own sources with mingw-w64, once per machine, and prints the folder they were
# installed into. The folder is named by a hash of everything that goes into it (this script,
# the toolchain file, the source versions, the compiler), so a change of any of them builds anew
# and an unchanged machine reuses what it built.
#   VESTREL_WIN_CACHE=DIR   where the builds are kept (default /var/cache/vestrel-win as root,
#                           else $XDG_CACHE_HOME/vestrel-win)
#   VESTREL_WIN_JOBS=N      parallel jobs (default: the number of processors)
# The build runs at the lowest scheduling priority: Qt alone is about 1,100 objects.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64.cmake

# Debian 12's versions: Qt's must be that of the host tools (moc, rcc, uic) in qt6-base-dev-tools.
QT_SOURCE=qt6-base=6.4.2+dfsg-10
HIDAPI_SOURCE=hidapi=0.13.1-1
SQLITE_SOURCE=sqlite3=3.40.1-2+deb12u2
TOMCRYPT_SOURCE=libtomcrypt=1.18.2-6
HOST_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  cmake ninja-build dpkg-dev perl tcl xz-utils qt6-base-dev-tools qt6-base-dev googletest
)

if [[ $(id -u) -eq 0 ]]; then
  cache=${VESTREL_WIN_CACHE:-/var/cache/vestrel-win}
else
  cache=${VESTREL_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vestrel-win}
fi
jobs=${VESTREL_WIN_JOBS:-$(nproc)}
log() { echo "windows-deps: $*" >&2; }

missing=()
for package in "${HOST_PACKAGES[@]}"; do
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" == installed ]] || missing+=("$package")
done
if [[ ${#missing[@]} -ne 0 ]]; then
  log "installing ${missing[*]}"
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo -n)
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cxx=x86_64-w64-mingw32-g++-posix
key=$({
  cat "$0" "$toolchain"
  "$cxx" --version | head -1
  dpkg-query -W -f='${Version}\n' qt6-base-dev-tools googletest
} | sha256sum | cut -c1-16)
prefix=$cache/deps-$key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi
work=$cache/work-$key
mkdir -p "$work" "$prefix"
log "building into $prefix (log: $work/build.log)"
exec 3>&2 4>&1 2>>"$work/build.log" 1>&2
trap 'echo "windows-deps: failed; the last lines of $work/build.log:" >&3; tail -30 "$work/build.log" >&3' ERR

# Debian's sources through a private apt configuration: the mirror of the machine's own
# configuration as a deb-src entry, and lists of its own, so /etc/apt is left alone.
fetch_sources() {
  local apt=$work/apt mirror codename
  mirror=$(sed -n 's/^URIs:[[:space:]]*\(\S*\/debian\)\/\{0,1\}$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list)
  fi
  mirror=${mirror:-http://deb.debian.org/debian}
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
  cat >"$apt/sources.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.sources";
Dir::Etc::SourceParts "$apt/parts";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
EOF
  APT_CONFIG=$apt/apt.conf apt-get update -qq
  mkdir -p "$work/src"
  (cd "$work/src" && APT_CONFIG=$apt/apt.conf apt-get source -qq "$@")
}

srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

if [[ ! -f $work/src/.complete ]]; then
  rm -rf "$work/src"
  fetch_sources "$QT_SOURCE" "$HIDAPI_SOURCE" "$SQLITE_SOURCE" "$TOMCRYPT_SOURCE"
  touch "$work/src/.complete"
fi

cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_INSTALL_PREFIX="$prefix")
build() { nice -n 19 cmake --build "$1" -j "$jobs"; }

# hidapi: the Windows backend only, as a static library.
if [[ ! -f $prefix/lib/libhidapi.a ]]; then
  cmake -S "$(srcdir hidapi)" -B "$work/hidapi" "${cmake_cross[@]}" -DBUILD_SHARED_LIBS=OFF
  build "$work/hidapi"
  cmake --install "$work/hidapi"
fi

# SQLite: the amalgamation made from the source tree, then one object.
if [[ ! -f $prefix/lib/libsqlite3.a ]]; then
  sqlite=$(srcdir sqlite3)
  mkdir -p "$work/sqlite"
  if [[ ! -f $work/sqlite/sqlite3.c ]]; then
    (cd "$work/sqlite" && "$sqlite/configure" --disable-tcl >/dev/null && nice -n 19 make sqlite3.c >/dev/null)
  fi
  (cd "$work/sqlite" &&
    nice -n 19 x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o &&
    x86_64-w64-mingw32-gcc-ar-posix rcs libsqlite3.a sqlite3.o)
  install -D -m 644 "$work/sqlite/sqlite3.h" "$prefix/include/sqlite3.h"
  install -D -m 644 "$work/sqlite/libsqlite3.a" "$prefix/lib/libsqlite3.a"
fi

# LibTomCrypt: its own makefile, as a static library.
if [[ ! -f $prefix/lib/libtomcrypt.a ]]; then
  tomcrypt=$(srcdir libtomcrypt)
  rm -rf "$work/tomcrypt" && cp -a "$tomcrypt" "$work/tomcrypt"
  nice -n 19 make -C "$work/tomcrypt" -f makefile -j "$jobs" library \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-gcc-ar-posix RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix \
    CFLAGS="-O2 -DLTC_NO_TEST" >/dev/null
  install -D -m 644 "$work/tomcrypt/libtomcrypt.a" "$prefix/lib/libtomcrypt.a"
  mkdir -p "$prefix/include"
  cp "$work/tomcrypt"/src/headers/*.h "$prefix/include/"
fi

# GoogleTest, from Debian's googletest package.
if [[ ! -f $prefix/lib/libgtest.a ]]; then
  cmake -S /usr/src/googletest -B "$work/gtest" "${cmake_cross[@]}" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  build "$work/gtest"
  cmake --install "$work/gtest"
fi

# Qt base: Core, Gui, Widgets, Network and Test, with Debian's host tools. Debian's tarball has
# no wintab headers, hence no tablet events.
if [[ ! -f $prefix/qt/bin/Qt6Core.dll ]]; then
  qt=$(srcdir qt6-base)
  mkdir -p "$work/qt"
  (cd "$work/qt" && "$qt/configure" -prefix "$prefix/qt" -release -opensource -confirm-license \
    -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests \
    -no-feature-tabletevent -no-opengl -no-dbus -no-icu -no-openssl \
    -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
    -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  build "$work/qt"
  cmake --install "$work/qt"
fi

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix" >&4

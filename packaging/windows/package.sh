#!/usr/bin/env bash
# Cross-builds the tool for 64-bit Windows and makes its installer and a portable zip:
#   build-win/vestrel-<version>-setup.exe   NSIS installer (Program Files, Start menu, uninstaller;
#                                           the demo catalogue as an option)
#   build-win/vestrel-<version>-portable.zip
# and prints their paths. The Windows libraries come from build-deps.sh (built once per machine).
#   VESTREL_WIN_BUILD_DIR=DIR   another build folder instead of build-win/
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VESTREL_WIN_BUILD_DIR:-build-win}
log() { echo "package --windows: $*" >&2; }

packages=(nsis zip wine wine64 xvfb xauth xdotool imagemagick fonts-wqy-microhei)
missing=()
for package in "${packages[@]}"; do
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" == installed ]] || missing+=("$package")
done
if [[ ${#missing[@]} -ne 0 ]]; then
  log "installing ${missing[*]}"
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo -n)
  "${SUDO[@]}" apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

deps=$(packaging/windows/build-deps.sh)
export VESTREL_WIN_PREFIX=$deps
mkdir -p "$build"
source packaging/windows/wine-env.sh "$build" "$deps/qt"
wine_prefix

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESTREL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$deps/qt;$deps" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
fi
nice -n 10 cmake --build "$build" >"$build/build.log" 2>&1 || { tail -40 "$build/build.log" >&2; exit 1; }

version=$(sed -n 's/^project(vestrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$build/stage/vestrel
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" >/dev/null

# Qt's libraries and the plugins the window needs: the platform, the Windows style, the picture
# formats; then the compiler's run-time libraries.
qt=$deps/qt
for lib in Qt6Core Qt6Gui Qt6Widgets Qt6Network; do
  cp "$qt/bin/$lib.dll" "$stage/"
done
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qgif imageformats/qico \
  imageformats/qjpeg; do
  if [[ -f $qt/plugins/$plugin.dll ]]; then
    mkdir -p "$stage/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin.dll" "$stage/$plugin.dll"
  elif [[ $plugin == platforms/* ]]; then
    log "Qt has no $plugin.dll"
    exit 1
  fi
done
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
for dll in "$gcc_dir/libgcc_s_seh-1.dll" "$gcc_dir/libstdc++-6.dll" \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll; do
  cp "$dll" "$stage/"
done
x86_64-w64-mingw32-strip "$stage"/*.exe

# What the uninstaller removes: every staged file, then every staged folder, deepest first.
list=$build/uninstall-list.nsh
(
  cd "$stage"
  find . -type f | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
) >"$list"

rm -f "$build"/vestrel-*-setup.exe "$build"/vestrel-*-portable.zip
setup=$build/vestrel-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$(readlink -f "$stage")" -DUNINSTALL_LIST="$(readlink -f "$list")" \
  -DOUTFILE="$(readlink -f "$setup")" packaging/windows/vestrel.nsi >"$build/nsis.log" 2>&1 ||
  { cat "$build/nsis.log" >&2; exit 1; }
zip=$build/vestrel-$version-portable.zip
(cd "$build/stage" && zip -qr9 "../vestrel-$version-portable.zip" vestrel)
readlink -f "$setup"
readlink -f "$zip"

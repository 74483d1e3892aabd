# Sourced by the Windows scripts: wine quiet and on its own prefix in the build folder, without
# the .NET and browser add-ons that a new prefix would offer to download, and finding the
# libraries of the programs in the build folder (Qt's and the compiler's) by WINEPATH.
#   $1  the build folder (build-win)
#   $2  the Windows Qt (the folder with bin/Qt6Core.dll)
export WINEPREFIX=${VESTREL_WINEPREFIX:-$(realpath -m "$1")/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

# Makes the prefix once; wineboot waits until it is ready.
wine_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
}

if [[ -n ${2:-} ]]; then
  _gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  # Wine's own spelling of a Linux folder: the drive Z: is the root.
  _win() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }
  export WINEPATH="$(_win "$2/bin");$(_win "$_gcc_dir");$(_win /usr/x86_64-w64-mingw32/lib)"
  unset -f _win
  unset _gcc_dir
fi

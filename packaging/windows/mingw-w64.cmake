# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). Used for Qt, the libraries below it and the tool itself.
#   VESTREL_WIN_PREFIX   the folder the Windows libraries were installed into (searched first)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(DEFINED ENV{VESTREL_WIN_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{VESTREL_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under wine from the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The Windows builds of hidapi, LibTomCrypt and SQLite, static, from the folder build-deps.sh
# installed them into (on the toolchain's search path). They take the names that pkg-config gives
# the same libraries on Linux, so the layers link them the same way on both.
function(vestrel_windows_library name header library)
  find_path(${name}_INCLUDE_DIR ${header} REQUIRED)
  find_library(${name}_LIBRARY ${library} REQUIRED)
  add_library(PkgConfig::${name} INTERFACE IMPORTED)
  target_include_directories(PkgConfig::${name} INTERFACE ${${name}_INCLUDE_DIR})
  target_link_libraries(PkgConfig::${name} INTERFACE ${${name}_LIBRARY} ${ARGN})
endfunction()

# hidapi's Windows backend reaches devices through the configuration manager and SetupAPI.
vestrel_windows_library(HIDAPI hidapi/hidapi.h libhidapi.a cfgmgr32 setupapi)
target_include_directories(PkgConfig::HIDAPI INTERFACE ${HIDAPI_INCLUDE_DIR}/hidapi)
vestrel_windows_library(TOMCRYPT tomcrypt.h libtomcrypt.a)
vestrel_windows_library(SQLITE3 sqlite3.h libsqlite3.a)

# Windows 10 (the UTF-8 code page and SetThreadExecutionState's flags), Unicode system calls,
# and the C library's gmtime_r and localtime_r.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN _POSIX_THREAD_SAFE_FUNCTIONS)

# Every program gets the manifest of utf8.rc; called once all targets exist.
enable_language(RC)
function(vestrel_windows_manifests directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/packaging/windows/utf8.rc)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vestrel_windows_manifests(${subdirectory})
  endforeach()
endfunction()

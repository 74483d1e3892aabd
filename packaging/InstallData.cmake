# Installs the tool's data files; run by cmake --install (packaging/CMakeLists.txt sets):
#   VESTREL_CONFIG_FILES  lang.ini and version_control.ini (source paths)
#   VESTREL_SHARED_DATA   the picture, and the catalogue when one is shipped (source paths)
#   VESTREL_PRIVATE_DIR   the tool's own folder below the prefix (lib/vestrel)
# The tool looks for every data file in its own folder. Below /usr the files lie where Debian
# wants them, and the tool's folder holds links to them:
#   configuration the user may change   /etc/vestrel, the package's conffiles (an upgrade keeps a
#                                       changed copy); absolute links, as Debian wants them from
#                                       one top-level folder into another
#   data the same on every architecture /usr/share/vestrel; relative links
# Below any other prefix the files themselves lie in the tool's folder.
set(vestrel_private "${CMAKE_INSTALL_PREFIX}/${VESTREL_PRIVATE_DIR}")
set(vestrel_mode PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(vestrel_link target link)
  set(path "$ENV{DESTDIR}${link}")
  message(STATUS "Installing: ${path} -> ${target}")
  file(REMOVE "${path}")
  file(CREATE_LINK "${target}" "${path}" SYMBOLIC)
endfunction()

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(INSTALL DESTINATION /etc/vestrel TYPE FILE ${vestrel_mode} FILES ${VESTREL_CONFIG_FILES})
  file(INSTALL DESTINATION /usr/share/vestrel TYPE FILE ${vestrel_mode}
       FILES ${VESTREL_SHARED_DATA})
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${vestrel_private}")
  foreach(file IN LISTS VESTREL_CONFIG_FILES)
    get_filename_component(name "${file}" NAME)
    vestrel_link("/etc/vestrel/${name}" "${vestrel_private}/${name}")
  endforeach()
  foreach(file IN LISTS VESTREL_SHARED_DATA)
    get_filename_component(name "${file}" NAME)
    vestrel_link("../../share/vestrel/${name}" "${vestrel_private}/${name}")
  endforeach()
else()
  file(INSTALL DESTINATION "${vestrel_private}" TYPE FILE ${vestrel_mode}
       FILES ${VESTREL_CONFIG_FILES} ${VESTREL_SHARED_DATA})
endif()

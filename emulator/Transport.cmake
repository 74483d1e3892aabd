# The emulator's transports: in-process for tests (virtual time) and the local socket of the
# vestrel-emulator program. Included from emulator/CMakeLists.txt.
add_library(vestrel_emulator_inprocess STATIC
  ${CMAKE_CURRENT_LIST_DIR}/InProcessHid.cpp ${CMAKE_CURRENT_LIST_DIR}/InProcessHid.h)
target_link_libraries(vestrel_emulator_inprocess PUBLIC vestrel_emulator vestrel_hid
  PRIVATE vestrel_warnings)

add_library(vestrel_emulator_socket STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SocketServer.cpp ${CMAKE_CURRENT_LIST_DIR}/SocketServer.h)
target_link_libraries(vestrel_emulator_socket PUBLIC vestrel_emulator vestrel_hid Qt6::Core
  Qt6::Network PRIVATE vestrel_warnings)

add_executable(vestrel-emulator ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(vestrel-emulator PRIVATE vestrel_emulator_socket vestrel_emulator_cli
  vestrel_warnings)

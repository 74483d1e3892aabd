# Tests of the emulator's transports (in-process HID, the socket server, vestrel-emulator).
# Included from tests/emulator/CMakeLists.txt; they join the folder's test program.
target_sources(emulator_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QtApplicationEnvironment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InProcessHidTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketTransportTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmulatorProgramTest.cpp)
target_link_libraries(emulator_tests PRIVATE vestrel_emulator_inprocess vestrel_emulator_socket
  vestrel_hid_backends Qt6::Network)
target_compile_definitions(emulator_tests PRIVATE
  VESTREL_EMULATOR_PROGRAM="$<TARGET_FILE:vestrel-emulator>")
add_dependencies(emulator_tests vestrel-emulator)

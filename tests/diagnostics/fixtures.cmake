# Guest programs of the diagnostics tests, the core tests' power-on and program helpers that run
# them through the interpreter, and the controller-port tests' guest driver for card transfers.
add_guest_program(NAME bios_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/bios_calls.S)
set(_core_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core)
set(extra_helpers ${_core_helpers}/exc_testlib.cpp ${_core_helpers}/interp_testlib.cpp
  ${_core_helpers}/translated_fixture_testlib.cpp ${_core_helpers}/bus_testlib.cpp ${_core_helpers}/clock_testlib.cpp)
list(APPEND extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/devices/sio_testlib.cpp)

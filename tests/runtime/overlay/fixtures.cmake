# Guest code of the overlay tests: functions that shards written by the tests translate, run in
# the interpreter through the core's shared bring-up.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/interp_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/translated_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/bus_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/clock_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/diagnostics/json_check_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/diagnostics/debug_cmd_testlib.cpp)
add_guest_program(NAME ovl_funcs SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/ovl_funcs.S BASE 0x80100000)
add_guest_program(NAME ovl_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/ovl_dispatch.S BASE 0x80110000)

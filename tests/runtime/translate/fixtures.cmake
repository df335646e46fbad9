# Guest programs of the translation tests, and the core and GPU tests' machine set-up they share.
add_guest_program(NAME xlate_print SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/xlate_print.S)
set(extra_helpers
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/interp_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/translated_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/bus_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/clock_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/gpu/soft_setup_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/gpu/soft_reference_testlib.cpp)

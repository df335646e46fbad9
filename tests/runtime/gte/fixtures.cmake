# Guest programs of the GTE and precision tests; they run in the interpreter through the core's
# shared bring-up. The widescreen tests send GPU packets to the GPU tests' recording backend.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/interp_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/gpu/backend_double_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/translated_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/bus_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/clock_testlib.cpp)
add_guest_program(NAME pgxp_vertex SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/pgxp_vertex.S
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/fixtures)
add_guest_program(NAME ws_sites SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/ws_sites.S
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/fixtures)
add_guest_program(NAME ws_backdrop SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/ws_backdrop.S
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/fixtures)

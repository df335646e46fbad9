# Guest programs of the runtime/core tests (one add_guest_program per program).
add_guest_program(NAME bus_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/bus_program.S EXE)
include(${CMAKE_CURRENT_LIST_DIR}/interp_fixtures.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/exc_fixtures.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/timing_fixtures.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lockstep_fixtures.cmake)

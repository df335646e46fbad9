# Guest routines the render-pass tests run inside passes, and the interpreter bring-up they share
# with the core tests.
set(_pass_fx ${CMAKE_CURRENT_LIST_DIR}/fixtures)
foreach(p pass_store pass_gpu_ports pass_loop pass_cdread stereo_eye)
  add_guest_program(NAME ${p} SOURCES ${_pass_fx}/${p}.S)
endforeach()
add_guest_program(NAME pass_fill SOURCES ${_pass_fx}/pass_fill.S)
set(_core_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core)
set(extra_helpers ${_core_helpers}/interp_testlib.cpp ${_core_helpers}/translated_fixture_testlib.cpp
  ${_core_helpers}/bus_testlib.cpp ${_core_helpers}/clock_testlib.cpp)

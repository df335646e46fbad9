# Guest programs of the overclock, idle-skip, precise-slice and VSync-query tests.
set(_timing_fx ${CMAKE_CURRENT_LIST_DIR}/fixtures)
add_guest_program(NAME idle_loops SOURCES ${_timing_fx}/idle_loops.S)
add_guest_program(NAME vblank_flag_handler SOURCES ${_timing_fx}/vblank_flag_handler.S BASE 0x80000080)
add_guest_program(NAME vsync_query_routine SOURCES ${_timing_fx}/vsync_query_routine.S BASE 0x80019000)

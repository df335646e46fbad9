# Guest routines of the lockstep and data-shard tests.
add_guest_program(NAME lockstep_routines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/lockstep_routines.S BASE 0x80030000)

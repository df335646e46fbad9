# Guest programs of the exception, run-loop and guest-thread tests.
set(_exc_fx ${CMAKE_CURRENT_LIST_DIR}/fixtures)
add_guest_program(NAME exc_threads SOURCES ${_exc_fx}/exc_threads.S)

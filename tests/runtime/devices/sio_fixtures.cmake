# Guest programs of the controller-port tests.
add_guest_program(NAME sio_pad_poll SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio_fixtures/pad_poll.S)

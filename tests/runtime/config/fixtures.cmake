# A small PS-X EXE made by the fixture tool chain, read back by the EXE reader tests.
add_guest_program(NAME config_exe_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/guest/exe_probe.S EXE)

# The demo ROM also runs on the OpenGL backend, brought up on the render tests' hidden window.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/render/gl_testlib.cpp
  # Replies of the debug server are checked with the diagnostics tests' JSON checker.
  ${CMAKE_CURRENT_SOURCE_DIR}/diagnostics/json_check_testlib.cpp
  # Command handlers run outside the server where a test drives the renderer itself.
  ${CMAKE_CURRENT_SOURCE_DIR}/diagnostics/debug_cmd_testlib.cpp)
# The program the ROM's disc boot starts from the discs its test makes.
add_guest_program(NAME disc_boot_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/disc_boot_probe.S EXE)
# A self-looping GPU list with a whole-VRAM fill in its node, as a ROM and as a disc program.
add_guest_program(NAME gpu_fill_loop_rom SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/gpu_fill_loop.S BASE 0xBFC00000 ROM)
add_guest_program(NAME gpu_fill_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/gpu_fill_loop.S EXE)

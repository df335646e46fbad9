# The window test runs the demo ROM through the same bring-up as the end-to-end tests.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/e2e/rom_demo_testlib.cpp
  # The BIOS check builds modules from a player's image with the overlay tests' stand-in builder.
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/overlay/bios_module_testlib.cpp)

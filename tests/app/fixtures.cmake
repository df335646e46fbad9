# The window test runs the demo ROM through the same bring-up as the end-to-end tests.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/e2e/rom_demo_testlib.cpp)

# The snapshot tests save and load the demo ROM's machine, brought up by the end-to-end helper.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/e2e/rom_demo_testlib.cpp)

# The demo ROM also runs on the OpenGL backend, brought up on the render tests' hidden window.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/render/gl_testlib.cpp)
# The debug command tests check every reply with the diagnostics tests' JSON checker.
list(APPEND extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/diagnostics/json_check_testlib.cpp)

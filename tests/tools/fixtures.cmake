# The demo asset generators are tested in place: their source builds into test_tools. The
# melody is played through the SPU with the SPU tests' helpers (one bring-up, not a copy).
set(extra_helpers
  ${PROJECT_SOURCE_DIR}/tools/demo_assets_gen.cpp
  ${PROJECT_SOURCE_DIR}/tests/runtime/devices/spu_testlib.cpp)

# The demo asset generators are tested in place: their source builds into test_tools.
set(extra_helpers ${PROJECT_SOURCE_DIR}/tools/demo_assets_gen.cpp)

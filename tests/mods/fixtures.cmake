# The donor-media tests make their discs with the CD-ROM tests' fixture helpers; the mod-plan
# patch tests run a small game of their own on the core tests' machine set-up.
add_guest_program(NAME mod_boot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/mod_boot.S)
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/disc_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/chd/cd_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/resident_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/interp_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/translated_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/bus_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/clock_testlib.cpp)

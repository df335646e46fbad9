# The donor-media tests make their discs with the CD-ROM tests' fixture helpers; the mod-plan
# patch tests and the hook tests run small games of their own on the core tests' machine set-up.
add_guest_program(NAME mod_boot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/mod_boot.S)
add_guest_program(NAME mod_hooks SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/mod_hooks.S)
add_guest_program(NAME mod_host_call SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/mod_host_call.S BASE 0x80030000)
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/disc_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/chd/cd_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/resident_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/interp_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/exc_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/translated_fixture_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/bus_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/core/clock_testlib.cpp)

# The donor-media tests make their discs with the CD-ROM tests' fixture helpers.
set(extra_helpers ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/disc_testlib.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/cdrom/chd/cd_fixture_testlib.cpp)

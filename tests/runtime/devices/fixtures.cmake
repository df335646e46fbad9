# Guest programs of the device tests. Each device's tests keep their own list in a file
# <device>_fixtures.cmake beside this one.
file(GLOB _device_fixture_lists ${CMAKE_CURRENT_LIST_DIR}/*_fixtures.cmake)
foreach(_list IN LISTS _device_fixture_lists)
  include(${_list})
endforeach()

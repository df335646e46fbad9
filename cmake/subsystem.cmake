# Each subsystem is a static library built from every .cpp in its folder (not recursively
# unless SUBDIRS names sub-folders). Libraries call across subsystems through seams, so
# everything that links the runtime uses the target psx_all, which groups all of them.
set_property(GLOBAL PROPERTY TANVELISK_LIBS "")

function(tanvelisk_subsystem name)
  cmake_parse_arguments(S "" "" "SUBDIRS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(d IN LISTS S_SUBDIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    # An empty folder still gets a target so that the link group is stable.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${S_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TANVELISK_LIBS ${name})
endfunction()

# Called once after every subsystem has been added.
function(tanvelisk_link_group)
  get_property(libs GLOBAL PROPERTY TANVELISK_LIBS)
  add_library(psx_all INTERFACE)
  string(REPLACE ";" "," joined "${libs}")
  target_link_libraries(psx_all INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  target_include_directories(psx_all INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endfunction()

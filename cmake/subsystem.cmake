# The libraries, one layer on another:
#
#   psx_platform <- psx_runtime <- psx_render, psx_mods <- psx_diagnostics <- psx_app
#
# Each folder is a static library built from every .cpp in it (not recursively unless SUBDIRS
# names sub-folders). The folder's first path component says its layer. The runtime's folders
# (core, gte, devices, gpu, cdrom, ...) and generated/ call each other freely, so psx_runtime is
# their group ($<LINK_GROUP:RESCAN>); every other layer is one library. render and mods are
# siblings: neither links the other. tools/check_layers.py refuses the includes that would cross.
#
# Each layer links only the layers below it (the table below), so a call up or sideways does
# not link. psx_all is the top of the libraries below the program (psx_diagnostics).

# The layers each layer links.
set(TANVELISK_BELOW_platform "")
set(TANVELISK_BELOW_runtime psx_platform)
set(TANVELISK_BELOW_render psx_runtime)
set(TANVELISK_BELOW_mods psx_runtime)
set(TANVELISK_BELOW_diagnostics psx_render psx_mods)
set(TANVELISK_BELOW_app psx_diagnostics)

set_property(GLOBAL PROPERTY TANVELISK_LIBS "")
set_property(GLOBAL PROPERTY TANVELISK_RUNTIME_LIBS "")

# The layer of the folder being configured: the first component of its path in the tree
# (generated/ belongs to the runtime).
function(tanvelisk_folder_layer out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(top STREQUAL "generated")
    set(top runtime)
  endif()
  set(${out} ${top} PARENT_SCOPE)
endfunction()

# Links target with the layers below the folder's layer.
function(tanvelisk_link_layers_below target)
  tanvelisk_folder_layer(layer)
  if(TANVELISK_BELOW_${layer})
    target_link_libraries(${target} PUBLIC ${TANVELISK_BELOW_${layer}})
  endif()
endfunction()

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
  tanvelisk_folder_layer(layer)
  if(layer STREQUAL "runtime")
    set_property(GLOBAL APPEND PROPERTY TANVELISK_RUNTIME_LIBS ${name})
  endif()
  tanvelisk_link_layers_below(${name})
endfunction()

# Called once after every subsystem has been added: psx_runtime and psx_all.
function(tanvelisk_link_group)
  get_property(runtime_libs GLOBAL PROPERTY TANVELISK_RUNTIME_LIBS)
  add_library(psx_all INTERFACE)
  add_library(psx_runtime INTERFACE)
  string(REPLACE ";" "," joined "${runtime_libs}")
  target_link_libraries(psx_runtime INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  target_link_libraries(psx_all INTERFACE psx_diagnostics)
  target_include_directories(psx_all INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_include_directories(psx_runtime INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endfunction()

# Disc images of guest programs: an ISO9660 data track made from a folder, an optional CD-DA
# track, as cue/bin and as CHD.
#
#   add_psx_disc(NAME <name> ROOT <dir> [DEPENDS <targets...>] [CDDA <raw pcm file>])
#
# Writes ${GUEST_OUTPUT_DIR}/<name>.cue, <name>.bin and <name>.chd. Track 1 is MODE2/2352: the
# files of ROOT (8.3 names with ";1") as raw Mode 2 Form 1 sectors. Track 2, with CDDA, is AUDIO:
# raw 16-bit little-endian stereo PCM at 44.1 kHz, padded to whole 2352-byte sectors (four
# seconds at least), after a 2-second pregap that the cue declares and the .bin does not hold.
# Target disc_<name> (in ALL) depends on DEPENDS; it runs on every build, looks at what the
# folder and the PCM hold now, and makes the images again only when that changed (the targets
# that fill ROOT are custom targets, whose outputs CMake cannot name here).
find_program(GENISOIMAGE genisoimage REQUIRED)
find_program(CHDMAN chdman REQUIRED)

set(PSX_DISC_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/psx_disc_build.cmake CACHE INTERNAL "")

function(add_psx_disc)
  cmake_parse_arguments(D "" "NAME;ROOT;CDDA;VOLUME" "DEPENDS" ${ARGN})
  if(NOT D_NAME OR NOT D_ROOT)
    message(FATAL_ERROR "add_psx_disc: NAME and ROOT are required")
  endif()
  if(NOT D_NAME MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "add_psx_disc: NAME '${D_NAME}' must be letters, digits and '_'")
  endif()
  # The volume name; a title's serial there is what the disc identity check looks for.
  if(D_VOLUME)
    set(volume ${D_VOLUME})
  else()
    string(TOUPPER ${D_NAME} volume)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/disc_${D_NAME})
  file(MAKE_DIRECTORY ${work})
  add_custom_target(disc_${D_NAME} ALL
    COMMAND ${CMAKE_COMMAND}
      -DROOT=${D_ROOT} -DCDDA=${D_CDDA} -DWORK=${work} -DVOLUME=${volume}
      -DOUT_DIR=${GUEST_OUTPUT_DIR} -DNAME=${D_NAME}
      -DGENISOIMAGE=${GENISOIMAGE} -DCHDMAN=${CHDMAN} -DPSXFIX=$<TARGET_FILE:psxfix>
      -P ${PSX_DISC_SCRIPT}
    BYPRODUCTS ${GUEST_OUTPUT_DIR}/${D_NAME}.cue ${GUEST_OUTPUT_DIR}/${D_NAME}.bin ${GUEST_OUTPUT_DIR}/${D_NAME}.chd
    COMMENT "Disc ${D_NAME}: ${D_ROOT}"
    VERBATIM)
  add_dependencies(disc_${D_NAME} psxfix)
  if(D_DEPENDS)
    add_dependencies(disc_${D_NAME} ${D_DEPENDS})
  endif()
  # The test programs wait for the discs as they wait for the guest programs.
  set_property(GLOBAL APPEND PROPERTY TANVELISK_GUEST_TARGETS disc_${D_NAME})
endfunction()

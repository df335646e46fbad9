# Guest fixture tool chain: MIPS assembly (or C) built into raw binaries, PS-X EXE files and
# 512 KB ROM images with Debian's mipsel cross binutils and our psxfix tool.
#
#   add_guest_program(NAME name SOURCES a.S [b.S ...] [BASE 0x80010000] [EXE] [ROM] [SP addr])
#
# Produces ${GUEST_OUTPUT_DIR}/<name>.bin always, <name>.exe with EXE and <name>.rom with ROM,
# and a custom target guest_<name> that every guest output hangs off (all are part of ALL).
find_program(MIPS_AS mipsel-linux-gnu-as REQUIRED)
find_program(MIPS_LD mipsel-linux-gnu-ld REQUIRED)
find_program(MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)

set(GUEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/guest CACHE INTERNAL "")
file(MAKE_DIRECTORY ${GUEST_OUTPUT_DIR})

function(add_guest_program)
  cmake_parse_arguments(G "EXE;ROM" "NAME;BASE;SP" "SOURCES;INCLUDES" ${ARGN})
  if(NOT G_BASE)
    set(G_BASE 0x80010000)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/guest_${G_NAME})
  file(MAKE_DIRECTORY ${work})
  set(objs "")
  set(incflags "-I${CMAKE_CURRENT_SOURCE_DIR}" "-I${PROJECT_SOURCE_DIR}/guest/include")
  foreach(d IN LISTS G_INCLUDES)
    list(APPEND incflags "-I${d}")
  endforeach()
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${work}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${MIPS_AS} -EL -march=r3000 -mno-shared -O0 ${incflags} -o ${obj} ${abs}
      DEPENDS ${abs}
      IMPLICIT_DEPENDS ASM ${abs}
      COMMENT "Assembling guest ${G_NAME}: ${src}" VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${work}/${G_NAME}.elf)
  set(bin ${GUEST_OUTPUT_DIR}/${G_NAME}.bin)
  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${MIPS_LD} -EL -N -e _start -Ttext=${G_BASE} -o ${elf} ${objs}
    COMMAND ${MIPS_OBJCOPY} -O binary -j .text -j .data -j .rodata ${elf} ${bin}
    DEPENDS ${objs}
    COMMENT "Linking guest ${G_NAME}" VERBATIM)
  set(outputs ${bin})
  if(G_EXE)
    set(exe ${GUEST_OUTPUT_DIR}/${G_NAME}.exe)
    set(spargs "")
    if(G_SP)
      set(spargs --sp ${G_SP})
    endif()
    add_custom_command(OUTPUT ${exe}
      COMMAND psxfix exe ${bin} ${exe} --load ${G_BASE} --entry ${G_BASE} ${spargs}
      DEPENDS ${bin} psxfix
      COMMENT "Writing PS-X EXE ${G_NAME}.exe" VERBATIM)
    list(APPEND outputs ${exe})
  endif()
  if(G_ROM)
    set(rom ${GUEST_OUTPUT_DIR}/${G_NAME}.rom)
    add_custom_command(OUTPUT ${rom}
      COMMAND psxfix rom ${bin} ${rom}
      DEPENDS ${bin} psxfix
      COMMENT "Padding ROM image ${G_NAME}.rom" VERBATIM)
    list(APPEND outputs ${rom})
  endif()
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${outputs})
  set_property(GLOBAL APPEND PROPERTY TANVELISK_GUEST_TARGETS guest_${G_NAME})
endfunction()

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

# Guest programs in freestanding C (and assembly run through the C preprocessor) for
# mipsel-linux-gnu-gcc, linked with a linker script of the program's own and written as a PS-X
# EXE by psxfix elfexe (entry, gp and .bss range taken from the ELF).
#
#   add_guest_c_program(NAME name SOURCES crt0.S a.c [...] LDSCRIPT file.ld
#                       [OUTPUT path.exe] [SP addr] [INCLUDES dirs...] [DEFINES defs...])
#
# Produces <work>/<name>.elf and the EXE (default ${GUEST_OUTPUT_DIR}/<name>.exe), a target
# guest_<name> in ALL, and sets <name>_ELF in the caller's scope to the ELF's path.
find_program(MIPS_GCC mipsel-linux-gnu-gcc)

set(GUEST_C_FLAGS -march=r3000 -mtune=r3000 -EL -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib -O2
  -msoft-float -fno-builtin -fno-pie -fno-strict-aliasing -Wall -Wextra -std=gnu11 CACHE INTERNAL "")

function(add_guest_c_program)
  cmake_parse_arguments(G "" "NAME;LDSCRIPT;OUTPUT;SP" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT MIPS_GCC)
    message(FATAL_ERROR "add_guest_c_program(${G_NAME}): mipsel-linux-gnu-gcc not found (tools/setup.sh installs it)")
  endif()
  if(NOT G_OUTPUT)
    set(G_OUTPUT ${GUEST_OUTPUT_DIR}/${G_NAME}.exe)
  endif()
  if(NOT G_SP)
    set(G_SP 0x801FFF00)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/guest_${G_NAME})
  file(MAKE_DIRECTORY ${work})
  set(flags ${GUEST_C_FLAGS} "-I${CMAKE_CURRENT_SOURCE_DIR}" "-I${PROJECT_SOURCE_DIR}/guest/include")
  foreach(d IN LISTS G_INCLUDES)
    list(APPEND flags "-I${d}")
  endforeach()
  foreach(d IN LISTS G_DEFINES)
    list(APPEND flags "-D${d}")
  endforeach()
  set(objs "")
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(ext ${src} EXT)
    set(obj ${work}/${stem}${ext}.o)
    set(dep ${work}/${stem}${ext}.d)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${MIPS_GCC} ${flags} -MD -MF ${dep} -c -o ${obj} ${abs}
      DEPENDS ${abs}
      DEPFILE ${dep}
      COMMENT "Compiling guest ${G_NAME}: ${src}" VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  get_filename_component(ld_abs ${G_LDSCRIPT} ABSOLUTE)
  set(elf ${work}/${G_NAME}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${MIPS_GCC} ${GUEST_C_FLAGS} -static -no-pie -Wl,--build-id=none -T ${ld_abs} -Wl,--no-warn-rwx-segments -o ${elf} ${objs} -lgcc
    DEPENDS ${objs} ${ld_abs}
    COMMENT "Linking guest ${G_NAME}" VERBATIM)
  add_custom_command(OUTPUT ${G_OUTPUT}
    COMMAND psxfix elfexe ${elf} ${G_OUTPUT} --sp ${G_SP}
    DEPENDS ${elf} psxfix
    COMMENT "Writing PS-X EXE for ${G_NAME}" VERBATIM)
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${G_OUTPUT})
  set_property(GLOBAL APPEND PROPERTY TANVELISK_GUEST_TARGETS guest_${G_NAME})
  set(${G_NAME}_ELF ${elf} PARENT_SCOPE)
endfunction()

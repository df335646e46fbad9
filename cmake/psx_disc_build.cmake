# Makes one disc (see psx_disc.cmake): run with cmake -P and the variables ROOT, CDDA (may be
# empty), WORK, VOLUME, OUT_DIR, NAME, GENISOIMAGE, CHDMAN and PSXFIX.
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "disc ${NAME}: the folder ${ROOT} does not exist")
endif()
if(CDDA AND NOT EXISTS "${CDDA}")
  message(FATAL_ERROR "disc ${NAME}: the audio file ${CDDA} does not exist")
endif()

# What the disc is made of: every file's name and digest, the audio's digest, the tool's.
file(GLOB_RECURSE files RELATIVE "${ROOT}" LIST_DIRECTORIES false "${ROOT}/*")
list(SORT files)
set(manifest "volume ${VOLUME}\n")
foreach(f IN LISTS files)
  file(SHA256 "${ROOT}/${f}" h)
  string(APPEND manifest "${f} ${h}\n")
endforeach()
if(CDDA)
  file(SHA256 "${CDDA}" h)
  string(APPEND manifest "cdda ${h}\n")
endif()
file(SHA256 "${PSXFIX}" h)
string(APPEND manifest "psxfix ${h}\n")

set(cue "${OUT_DIR}/${NAME}.cue")
set(bin "${OUT_DIR}/${NAME}.bin")
set(chd "${OUT_DIR}/${NAME}.chd")
set(stamp "${WORK}/manifest.txt")
if(EXISTS "${stamp}" AND EXISTS "${cue}" AND EXISTS "${bin}" AND EXISTS "${chd}")
  file(READ "${stamp}" old)
  if(old STREQUAL manifest)
    return()
  endif()
endif()
file(REMOVE "${stamp}")
file(MAKE_DIRECTORY "${WORK}" "${OUT_DIR}")

set(iso "${WORK}/${NAME}.iso")
execute_process(
  COMMAND "${GENISOIMAGE}" -quiet -iso-level 1 -sysid PLAYSTATION -V "${VOLUME}" -o "${iso}" "${ROOT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "disc ${NAME}: genisoimage failed (${rc})")
endif()
set(cdda_args "")
if(CDDA)
  set(cdda_args --cdda "${CDDA}")
endif()
execute_process(
  COMMAND "${PSXFIX}" cdimage --iso "${iso}" ${cdda_args} --out "${bin}" --cue "${cue}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "disc ${NAME}: psxfix cdimage failed (${rc})")
endif()
execute_process(
  COMMAND "${CHDMAN}" createcd -i "${cue}" -o "${chd}" -f
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "disc ${NAME}: chdman createcd failed (${rc}): ${err}")
endif()
file(WRITE "${stamp}" "${manifest}")

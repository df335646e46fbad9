# Copies the demo game beside the program (run with cmake -P): the disc as cue/bin and CHD, the
# executable from the disc root, demo_game.toml as game.toml, game_options.toml and the translation tables (when
# the build made any) into DEST, which is laid out as a packaged title: its licence marker makes
# the folder the title's own root, so the names in game.toml (demo.cue, DEMO.EXE, translations/)
# resolve beside it whatever the working folder. Variables: GUEST (the guest output folder), DEST.
file(MAKE_DIRECTORY "${DEST}" "${DEST}/licenses")
foreach(pair IN ITEMS "demo.cue:demo.cue" "demo.bin:demo.bin" "demo.chd:demo.chd"
                      "demo_game.toml:game.toml" "game_options.toml:game_options.toml"
                      "demo_disc_root/DEMO.EXE:DEMO.EXE")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS "${GUEST}/${from}")
    message(FATAL_ERROR "demo beside the program: ${GUEST}/${from} was not built")
  endif()
  file(COPY_FILE "${GUEST}/${from}" "${DEST}/${to}" ONLY_IF_DIFFERENT)
endforeach()
if(IS_DIRECTORY "${GUEST}/demo_xlate")
  file(GLOB tables "${GUEST}/demo_xlate/*.toml")
  file(MAKE_DIRECTORY "${DEST}/translations")
  foreach(t IN LISTS tables)
    get_filename_component(n "${t}" NAME)
    file(COPY_FILE "${t}" "${DEST}/translations/${n}" ONLY_IF_DIFFERENT)
  endforeach()
endif()
set(marker "${DEST}/licenses/tanvelisk-LICENSE")
set(text "The demo game of this build, laid out beside the program as a packaged title.\n")
if(NOT EXISTS "${marker}")
  file(WRITE "${marker}" "${text}")
endif()

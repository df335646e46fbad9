# The demo disc's asset files, made on the host at build time by tools/demo_assets.cpp
# (layouts in assets.h): the textures, the font, the melody and the title picture go into
# the disc's root folder; the CD-DA track's PCM goes beside it for the disc rule.
set(DEMO_DISC_ROOT ${GUEST_OUTPUT_DIR}/demo_disc_root)
set(DEMO_CDDA_RAW ${GUEST_OUTPUT_DIR}/demo_cdda.raw)
file(MAKE_DIRECTORY ${DEMO_DISC_ROOT})

set(demo_asset_files "")
foreach(pair tex4:TEX4.TEX tex8:TEX8.TEX tex15:TEX15.TEX font:FONT.TEX melody:MELODY.SPU title:TITLE.MDC)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 kind)
  list(GET pair 1 file)
  add_custom_command(OUTPUT ${DEMO_DISC_ROOT}/${file}
    COMMAND demo_assets_tool ${kind} ${DEMO_DISC_ROOT}/${file}
    DEPENDS demo_assets_tool
    COMMENT "Making demo asset ${file}" VERBATIM)
  list(APPEND demo_asset_files ${DEMO_DISC_ROOT}/${file})
endforeach()
add_custom_command(OUTPUT ${DEMO_CDDA_RAW}
  COMMAND demo_assets_tool cdda ${DEMO_CDDA_RAW}
  DEPENDS demo_assets_tool
  COMMENT "Making the demo's CD-DA track" VERBATIM)

add_custom_target(demo_assets ALL DEPENDS ${demo_asset_files} ${DEMO_CDDA_RAW})

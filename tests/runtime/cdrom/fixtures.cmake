# Guest programs of the CD-ROM tests.
add_guest_program(NAME cd_dma_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/cd_dma_read.S)
add_guest_program(NAME ovl_payload SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/ovl_payload.S BASE 0x80030000)

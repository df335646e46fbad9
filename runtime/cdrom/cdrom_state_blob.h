// The CD-ROM controller's state blob (4,935 bytes, packed, little-endian) for snapshots,
// checkpoints and the rollback digest, and the post-load boost that caps long CD delays for a
// while after a state is loaded. Times travel as cycles remaining, so a blob restores at any
// guest cycle count.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CDROM_STATE_SIZE = 4935;

uint32_t cdrom_state_size();                      // 4,935, counted by running the writer without a buffer
void     cdrom_state_save(uint8_t* buffer);       // writes cdrom_state_size() bytes
// 1 restored; 0 refused (null, wrong size, or a count, index or position outside its buffer),
// and then the controller is unchanged. The reason goes to stderr and cdrom_state_error().
int32_t  cdrom_state_load(const uint8_t* blob, size_t size);
int32_t  cdrom_state_check(const uint8_t* blob, size_t size);   // 1 when the blob would load; changes nothing
const char* cdrom_state_error();                  // why the last load refused ("" after a load)

// Post-load boost: 180 VBlanks in which second responses, the read timer and the interrupt are
// never more than 4,096 cycles away.
void    cdrom_post_load_boost_arm();              // after a state load
void    cdrom_post_load_boost_tick();             // once per VBlank
bool    cdrom_post_load_boost_pending();          // boost on and a long delay still waits
int32_t cdrom_post_load_boost_frames();           // VBlanks of boost left
void    cdrom_post_load_boost_reset();            // power-on: no boost

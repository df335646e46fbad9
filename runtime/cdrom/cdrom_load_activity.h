// Whether the drive is loading data, for the host's turbo loads.
#pragma once

// 1 while a data read runs without an XA stream (or shortly after a read burst ended).
int cdrom_loading_active();
int cdrom_post_load_boost_pending();   // 1 while the post-load boost has a capped delay pending
void cdrom_post_load_boost_tick();     // once per host frame while the boost is armed

// What mods set in the widescreen engine and precision geometry, reset at every launch before
// the mods' plug-ins are activated.
#pragma once

// A decision hook: nonzero answers "yes" (see each setter). Start-up only ever stores null.
using WsModCallback = int (*)();

void ws_set_game_mode_callback(WsModCallback callback);   // mode 2: the frame is game world; null: none
void ws_set_native_43_callback(WsModCallback callback);   // forces native 4:3; null: none
void ws_set_view_callback(WsModCallback callback);        // 1 latch, 2 keep latch per view; null: none
void ws_set_pass_only(bool flag);                         // pass-only widening

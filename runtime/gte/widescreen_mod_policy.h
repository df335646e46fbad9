// What mods set in the widescreen engine and precision geometry, reset at every launch before
// the mods' plug-ins are activated.
#pragma once

using WsModCallback = void (*)();   // a mod's widescreen callback

void ws_set_game_mode_callback(WsModCallback callback);   // reports the game mode; null: none
void ws_set_native_43_callback(WsModCallback callback);   // forces native 4:3; null: none
void ws_set_view_callback(WsModCallback callback);        // latches native 4:3 per view; null: none
void ws_set_pass_only(bool flag);                         // pass-only widening

// NOT YET BUILT: mod callbacks and options of the widescreen engine and precision geometry. No
// mod can set them, so there is nothing to store or clear.
#include "runtime/gte/widescreen_mod_policy.h"

#include "runtime/core/seam_log.h"

void ws_set_game_mode_callback(WsModCallback) { seam_note("ws_set_game_mode_callback"); }
void ws_set_native_43_callback(WsModCallback) { seam_note("ws_set_native_43_callback"); }
void ws_set_view_callback(WsModCallback) { seam_note("ws_set_view_callback"); }
void ws_set_pass_only(bool) { seam_note("ws_set_pass_only"); }

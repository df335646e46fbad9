// Keyboard bindings: keyboard keys and mouse buttons for the 24 pad inputs of five players,
// each input with a primary and an optional secondary binding, kept in keybinds.ini.
// Players are 1..5 and rows 0..23 (up, down, left, right, cross, circle, square, triangle,
// l1, r1, l2, r2, l3, r3, start, select, then the left- and right-stick directions).
// A binding code is 0 (unbound), 1..511 an SDL scancode, or 513..517 mouse buttons 1..5.
#pragma once
#include <cstdint>

constexpr int KEYBINDS_PLAYERS = 5;
constexpr int KEYBINDS_INPUTS = 24;
constexpr int KEYBIND_MOUSE1 = 513;

// Sets the file path from a directory or file path (null or empty: the current directory) and
// loads it. A missing file is created from the bindings in memory; an existing file that
// cannot be read is left alone and the bindings in memory are kept.
void keybinds_load(const char* path);
int keybinds_write();   // all five players to the file; 1 when written
int keybinds_save();    // "keybinds.ini" when no path is set yet, then keybinds_write
const char* keybinds_file_path();
int keybinds_parse_key(const char* text);   // binding code of a key name, 0 when unknown

// keys: 512 bytes by scancode. table: a player's primary row table.
int keybinds_binding_pressed(const uint8_t* keys, const int32_t* table, int row);
uint16_t keybinds_pad_buttons(const uint8_t* keys, int player);   // active-low, rows 0..15
// Writes the stick bytes of pressed stick rows (left X, left Y, right X, right Y); unpressed
// axes keep what the caller put there.
void keybinds_stick_axes(const uint8_t* keys, int player, uint8_t sticks[4]);
bool keybinds_any_dpad(const uint8_t* keys, int player);
// Copies a 512-byte state (zeros for null) and clears the scancodes held over for player 1.
void keybinds_keyboard_state(const uint8_t* source, uint8_t* destination);

int keybinds_input_count();
const char* keybinds_input_key(int row);     // "?" out of range
const char* keybinds_input_label(int row);
int32_t keybinds_get(int player, int row);
int32_t keybinds_get_secondary(int player, int row);
void keybinds_set(int player, int row, int32_t code);
void keybinds_set_secondary(int player, int row, int32_t code);
void keybinds_reset_player(int player);
bool keybinds_key_held_over(int player, int32_t code);
void keybinds_clear_held_over(int player, int32_t code);
void keybinds_mark_held_over(int player, int32_t code);
int32_t (*keybinds_primary_table())[KEYBINDS_INPUTS];   // [5][24], player 1 first

void keybinds_reset();   // power-on: default primaries, no secondaries, nothing held, no path

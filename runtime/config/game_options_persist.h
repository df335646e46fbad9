// Persistent game options: the option fields of game_options.toml keep their values between
// runs in the options file (<game id>.options in the memory-card folder). Start-up arms the
// fields and reads the saved values; at process exit the values go back to the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kGameOptionsMaxFields = 32;
constexpr int kGameOptionsFormatVersion = 1;

// The process-wide state, plain data (the members are named after the status JSON keys).
struct GameOptionsPersist {
    int32_t count;                                     // armed fields, 0 = persistence off
    std::string path;                                  // the options file
    uint32_t addr[kGameOptionsMaxFields];
    uint8_t size[kGameOptionsMaxFields];               // 1 or 2
    char name[kGameOptionsMaxFields][32];              // cut to 31 characters
    int32_t min[kGameOptionsMaxFields];                // INT32_MIN without a range
    int32_t max[kGameOptionsMaxFields];                // INT32_MAX without a range
    uint8_t have_file;                                 // at least one saved value accepted
    uint8_t valid[kGameOptionsMaxFields];              // this field has an accepted saved value
    int32_t loaded[kGameOptionsMaxFields];             // the accepted saved value
    uint32_t armed_value[kGameOptionsMaxFields];       // the field's guest value when it was armed
    uint8_t handed[kGameOptionsMaxFields];             // the saved value went into guest RAM
    uint8_t fopen;                                     // the options file was opened on load
    int32_t matched;                                   // saved values accepted
    int32_t rejected;                                  // saved values out of range
    uint8_t version_rejected;                          // the file declared a newer format
};
extern GameOptionsPersist game_options_persist;

// Arms up to 32 fields (parallel arrays; mins or maxes may be null for "no range") and reads the
// saved values from the options file at path. A null path or count <= 0 leaves persistence off.
void game_options_persist_load(const char* path, const uint32_t* addresses, const uint8_t* sizes,
                               const char* const* names, const int32_t* mins, const int32_t* maxes, int count);

// The value a guest read at address should yield: the accepted saved value of the field armed at
// that physical address, else value unchanged.
uint32_t game_options_override_read(uint32_t address, uint32_t value);

// The guest's first load that touches a field with a saved value, once the game has started,
// finds that value in RAM: it is stored there (through game_options_override_read) just before
// the load reads. From then on the field is the game's own, so an option the player changes in
// the game holds for the rest of the run and goes to the file at exit. Loading watches guest
// reads while a saved value waits and stops once every one is handed over.
void game_options_read_watch(uint32_t address, uint32_t width);

// Writes the options file, replacing it atomically. A field whose saved value the game never read
// and that it left unchanged since it was armed keeps that saved value; any other field is
// written with its guest value. Nothing
// is written while persistence is off, or when every guest value is 0 and nothing was loaded.
void game_options_persist_write();

// The status object as JSON into buffer (cut to size, NUL-terminated when size > 0); returns the
// length the whole text needs, as snprintf does.
int game_options_status_json(char* buffer, size_t size);

// Persistence off, every member cleared (tests run many cases in one process).
void game_options_persist_reset();

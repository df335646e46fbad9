// The capture store's files: the latest snapshot of guest code that ran interpreted
// (overlay_captures.json), a content-addressed history of every distinct snapshot beside it
// ("<path>.d/<hash>.json"), and with durable history an append-only addendum with one line per
// new snapshot (and optionally a never-overwritten copy in an immutable folder). The overlay
// compile tool chain reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// False (and a message on stderr) for a path of 768 bytes or more; null or empty stores
// "overlay_captures.json". Also makes sure the outgoing-snapshot writer exists.
bool overlay_capture_path_set(const char* path);
const char* overlay_capture_path();
// Durable history on or off, the immutable folder (null or empty: none) and the game id of the
// addendum lines.
void overlay_capture_history_configure(bool durable, const char* immutable_dir, const char* game_id);
const char* overlay_capture_game_tag();
const char* overlay_capture_addendum_path();

// Writes one snapshot: pages selected by the page list (page_words 32-bit words), the three
// word bitmaps (dispatch entries, their three segment planes one after the other, executed
// words) and the RAM image. Returns the snapshot hash, or 0 when storing failed.
uint64_t overlay_capture_write_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* entry_bits,
                                        const uint32_t* segment_bits, const uint32_t* executed_bits,
                                        const uint8_t* ram, const char* reason, uint64_t sequence);

// The next snapshot sequence (one process-wide counter, first value 1).
uint64_t capture_sequence_next();

// The snapshot hash: 64-bit FNV-1a with the capture store's own offset basis.
uint64_t capture_hash_update(uint64_t hash, const void* data, size_t size);
constexpr uint64_t CAPTURE_HASH_BASIS = 0x14650FB0739D0383ull;
// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks), appended to out.
void base64_append(std::string& out, const uint8_t* data, size_t size);

// Power-on: no path, no history settings, sequences back to their start (tests).
void capture_writer_reset();

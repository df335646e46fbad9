// Upload tracker of asset-root mode: every CPU-to-VRAM upload the game made, with its CRC-32
// and the parts of it that later writes have not overwritten, indexed by a grid of 32 x 32
// VRAM cells so that a write or a draw only looks at the uploads under it. The same record
// holds the asset root's image tables (filled by the scan) and its decoded-image cache.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/textures/texture_image.h"

// A VRAM rectangle; w = 0 or h = 0 means empty.
struct UploadRect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A part of an upload that is still intact: where it lies in VRAM (always inside 1024 x 512)
// and where that rectangle lies inside the upload's own pixel image.
struct UploadPiece {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t src_x = 0, src_y = 0;
};

// Up to four pieces of a rectangle cut at the right and bottom edges of VRAM.
struct WrappedPieces {
    UploadPiece piece[4];
    uint32_t count = 0;
};

struct TrackedUpload {
    uint64_t id = 0;
    uint32_t crc = 0;                 // CRC-32 of the pixels as uploaded
    uint16_t width = 0, height = 0;   // size of the upload
    UploadRect bounds;                  // union of its pieces
    std::vector<UploadPiece> pieces;  // the parts still intact, never overlapping
    std::vector<uint16_t> cells;      // grid cells it is listed in
};

// One image of the asset root, named by its upload and palette checksums.
struct ReplacementFile {
    uint32_t upload_crc = 0;
    uint32_t palette_crc = 0;
    std::string image_path;  // absolute, lexically normal, UTF-8
    std::string ini_path;    // the "Hashes.ini" text for the key (a text only, never opened)
    bool ambiguous = false;  // more than one file names the key
};

// A decoded replacement image: width * height RGBA8 pixels.
using DecodedImage = DecodedPixels;

// One requested image in the tracker's decoded-image cache.
struct AssetImageSlot {
    uint64_t key = 0;   // (upload CRC-32 << 32) | palette CRC-32
    int32_t state = 0;  // 0 queued, 1 loading, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
};

constexpr uint32_t kTrackerCellSize = 32;
constexpr uint32_t kTrackerCellColumns = 32;
constexpr uint32_t kTrackerCellRows = 16;
constexpr uint32_t kTrackerCells = kTrackerCellColumns * kTrackerCellRows;
constexpr uint64_t kTrackerImageBytesMax = 0x4000000;  // 64 MiB of decoded images

struct UploadTracker {
    std::string root;             // asset root, absolute and normal, UTF-8
    std::string replacement_dir;  // folder holding the numeric PNGs
    std::unordered_map<uint64_t, ReplacementFile> images;
    std::unordered_set<uint32_t> known_upload_crcs;  // every upload CRC-32 that names an image
    uint32_t pack_identity = 0;
    uint64_t files_seen = 0, ambiguous = 0, ini_entries = 0;

    // Upload side: used by one thread at a time, no lock.
    uint64_t next_upload_id = 1;  // never reused while the tracker lives
    std::vector<TrackedUpload> uploads;  // oldest first
    std::vector<uint64_t> cells[kTrackerCells];
    // Uploads with pieces, by id. The pointers go into `uploads`, so the index is rebuilt
    // whenever that vector grows or loses an element.
    std::unordered_map<uint64_t, TrackedUpload*> upload_index;
    UploadRect bounds;  // union of the bounds of all uploads; all zero when there are none

    // Decoded-image cache and its loader thread; image_mutex guards everything below it.
    std::mutex image_mutex;
    std::condition_variable image_wake;
    std::unordered_map<uint64_t, AssetImageSlot> image_cache;
    std::deque<uint64_t> request_queue;
    std::thread loader_thread;
    uint64_t image_bytes_max = kTrackerImageBytesMax;
    uint64_t image_bytes = 0;
    uint64_t image_clock = 0;
    bool loader_started = false;
    bool loader_stop = false;
    bool loader_busy = false;                 // a load runs with the lock released
    std::condition_variable loader_idle;      // notified after every load (tests wait on it)
};

// Scan statistics; the texts stay owned by the tracker.
struct TrackerStats {
    const char* root = nullptr;
    const char* replacement_dir = nullptr;
    uint64_t files_seen = 0;
    uint64_t replacements = 0;  // keys in images minus the ambiguous ones
    uint64_t ambiguous = 0;
    uint64_t ini_entries = 0;
};

// CRC-32 over 16-bit pixels, each fed low byte first; 0 for null pixels.
uint32_t crc32_pixels(const uint16_t* pixels, size_t count);

// An empty tracker: no uploads, next id 1, hash tables at load factor 1, 64 MiB image budget.
// Throws std::bad_alloc.
UploadTracker* tracker_create();
// Stops and joins the loader thread when it was started, then frees the tracker. Null is fine.
void tracker_destroy(UploadTracker* t);

// Records a completed upload of w x h pixels at (x, y): cuts what it overwrites from older
// uploads, then tracks it. 1 when registered; 0 when refused (no tracker or pixels, a size
// outside 1..1024 x 1..512, fewer than w * h pixels). *out_crc gets the CRC-32 or 0.
int tracker_record_upload(UploadTracker* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                          const uint16_t* pixels, size_t pixel_count, uint32_t* out_crc);
// Removes a written rectangle (x and y within VRAM, w 1..1024, h 1..512, wrapping at the
// edges) from every tracked upload it touches; uploads left without pieces are dropped.
void tracker_invalidate(UploadTracker* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Drops every upload; image tables, statistics and next_upload_id stay.
void tracker_clear_uploads(UploadTracker* t);

int tracker_knows_upload_crc(const UploadTracker* t, uint32_t crc);  // 1 when the CRC names an image
uint32_t tracker_identity(const UploadTracker* t);                    // pack_identity, 0 for none
void tracker_stats(const UploadTracker* t, TrackerStats* out);        // zeroed, then filled
size_t tracker_upload_count(const UploadTracker* t);

// Ids listed in the cells the rectangles cover, ascending, without duplicates.
void tracker_collect_ids(const UploadTracker* t, const UploadRect* rects, size_t rect_count,
                         std::vector<uint64_t>& out);
// Cell number of grid column and row.
inline uint32_t tracker_cell_index(uint32_t column, uint32_t row) { return column + row * kTrackerCellColumns; }
// Empties every cell, the index and every upload's cell list without listing anything again.
void tracker_clear_index(UploadTracker* t);
// Lists every upload again from its bounds, in order, and recomputes the tracker's bounds. Run
// after `uploads` grew, lost an element or was replaced as a whole.
void tracker_rebuild_index(UploadTracker* t);

// Cuts (x, y, w, h) at the VRAM edges: x and y are taken modulo 1024 and 512; nothing when w
// is outside 1..1024 or h outside 1..512. Pieces carry their offset inside the rectangle.
WrappedPieces split_wrapped_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Appends piece a minus rectangle b (a alone when they do not overlap): top, bottom, left,
// right, each only when non-empty, with source offsets following a's.
void piece_subtract(const UploadPiece& a, const UploadPiece& b, std::vector<UploadPiece>& out);

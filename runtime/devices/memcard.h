// The two memory cards behind the SIO0 port: the card byte protocol (read a frame, write a frame,
// get the ID) and the card images on the host, two raw 131,072-byte files. A changed image is
// written by a background writer, always whole and by atomic replace (temporary file, flush,
// rename), so the emulation thread never waits on the disk and a crash never leaves half a card.
// No writer destroys a card file it did not load or write itself: such a file is kept as
// <name>.bak first, and when that cannot be done the card is not written.
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t MEMCARD_SIZE = 131072;
constexpr uint32_t MEMCARD_FRAME_SIZE = 128;
constexpr uint32_t MEMCARD_FRAMES = 1024;
constexpr uint8_t MEMCARD_FLAG_FRESH = 0x08;   // FLAG until the first write command completes

struct MemcardSlot {
    uint8_t image[MEMCARD_SIZE];
    std::string path;
    int32_t present;
    int32_t dirty;        // changed since the last complete write of the file
    uint64_t generation;  // bumped by every change of the image
};

struct MemcardTransaction {
    int32_t state;        // 0..22
    uint8_t command;      // 'R', 'S' or 'W'
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t frame[MEMCARD_FRAME_SIZE];
    uint32_t byte_counter;
    uint8_t checksum;     // or the result of a write
    uint8_t flag;
};

struct MemcardPaths {     // the [memcard] settings
    std::string card1;
    int enable1 = 1;
    std::string card2;
    int enable2 = 1;
};

extern MemcardSlot memcard_slots[2];
extern MemcardTransaction memcard_active;     // the transaction of the selected slot
extern uint32_t memcard_active_slot;
extern MemcardTransaction memcard_txn[2];     // each slot's saved transaction

// ---- protocol ----
void memcard_protocol_reset();                 // both transactions idle, FLAG 0x08, dump record dropped
void memcard_exchange_byte(uint8_t byte);      // one protocol step; answers through sio_answer
void memcard_select_slot(uint32_t slot);       // load the slot's saved transaction as the active one
void memcard_save_active();                    // store the active transaction back into its slot
void memcard_deselect();                       // end of a selection: FLAG kept, the rest cleared
void memcard_port_reset();                     // SIO_CTRL reset: every transaction state 0

// ---- card image files ----
void memcard_open_images(const char* dir, const MemcardPaths* paths);
void memcard_open_default(const char* dir);
void memcard_make_dirs(const char* path);
void memcard_format_image(uint8_t* image);     // MEMCARD_SIZE bytes
int memcard_read_frame(int slot, uint32_t frame, uint8_t* out);
int memcard_write_frame(int slot, uint32_t frame, const uint8_t* in);
void memcard_flush_slot(int slot);             // synchronous whole-image write when dirty
void memcard_flush_all();
void memcard_writer_drain();                   // wait until the background writer is idle
int memcard_present(int slot);
int memcard_status(int slot, std::string* path, uint8_t magic[2], int* present, int* dirty);
uint32_t memcard_read_bytes(int slot, uint32_t offset, uint32_t length, uint8_t* dest);
int memcard_copy_image(int slot, uint8_t* dest);
int memcard_replace_image(int slot, const uint8_t* source);
int memcard_set_dir(const char* dir);
void memcard_set_paths(const char* path1, const char* path2);
void memcard_set_path(int slot, const char* path);
void memcard_reload();
uint32_t memcard_create_file(const char* path);  // 0, or 0xFFFFFFFF on failure

struct MemcardProbeInfo {
    int exists;
    uint32_t bytes_read;
    int valid;            // a full image beginning with "MC"
    uint16_t used_mask;   // bit n-1: directory frame n in use
    uint32_t used_count;
    int64_t mtime;        // seconds since the epoch, 0 when unknown
};
int memcard_probe_file(const char* path, MemcardProbeInfo* info);

// ---- transaction dump ring ----
struct CardTxnEntry {
    uint32_t txn_seq;
    uint32_t start_byte_seq, end_byte_seq;
    uint32_t start_func, end_func;
    uint8_t slot, cmd;
    uint16_t sector;
    uint16_t acks;
    uint8_t terminal_state;
    uint8_t end_reason;   // CARD_END_*
    uint16_t bytes;
    uint8_t pad_[2];
    uint8_t tx[256];
    uint8_t rx[256];
};
static_assert(sizeof(CardTxnEntry) == 544, "card transaction record");
enum : uint8_t {
    CARD_END_OPEN = 0, CARD_END_SUCCESS, CARD_END_ABORT_RESELECT, CARD_END_ABORT_RESET,
    CARD_END_ABORT_SLOT, CARD_END_ABORT_BAD_CMD, CARD_END_ABORT_OTHER,
};
constexpr uint32_t CARD_TXN_RING_SIZE = 0x10000;

uint32_t card_txn_ring(const CardTxnEntry** base, uint32_t* head, int* open);
const CardTxnEntry* card_txn_open();
void card_txn_begin(uint32_t slot);            // open a dump record if none is open
void card_txn_close(uint8_t reason);           // close the open record, if any
const char* card_txn_reason_name(uint8_t reason);

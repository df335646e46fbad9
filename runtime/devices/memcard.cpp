// Memory cards. The card protocol is a fixed byte conversation: 81, a command ('R' read a frame,
// 'W' write a frame, 'S' get the card's ID), then the card's answers byte by byte. The images on
// the host are raw 1,024 frames of 128 bytes.
//
// Card files are the player's saves: a file is only ever replaced whole by atomic rename, never
// rewritten in place; an existing file that cannot be read, or is not a card image, is reported
// and left as it is; a formatted card is created only where no file exists. After a write
// command the image is handed to a writer thread, which always writes the latest copy, so a save
// of many frames costs the emulation thread a memory copy per frame and nothing is lost: the
// exit flush waits for the writer and writes anything still unwritten.
#include "runtime/devices/memcard.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/devices/sio.h"
#include "runtime/trace/memcard_read_summary.h"

// The emulation side works on these images directly; the writer thread never touches them and sees
// only the copies that queue_write puts in its jobs. That is why the slots themselves need no
// lock.
MemcardSlot memcard_slots[2];
// Working copy of the conversation on the selected card. memcard_txn holds one parked copy per
// card: memcard_select_slot loads from it and memcard_save_active stores back, so a change made
// here is lost on a slot switch unless it was saved first.
MemcardTransaction memcard_active{};
uint32_t memcard_active_slot = 0;
MemcardTransaction memcard_txn[2];

namespace {

namespace fs = std::filesystem;

// Every change of any image takes a new number, so a write of an older copy never counts as
// a write of the current one.
uint64_t generation_counter = 0;

// ---- the writer thread ----

struct WriteJob {
    bool pending = false;
    // The image's number at the time of the copy. The writer reports this number as written, not
    // the slot's current one, so a frame changed during the disk write still leaves the slot
    // dirty.
    uint64_t generation = 0;
    std::string path;
    std::vector<uint8_t> image;
};

// The lock guards every other member. It is held for bookkeeping and for copying an image into a
// job, but never during file access, so a slow disk does not block the emulation thread in
// queue_write.
struct CardWriter {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable idle;
    WriteJob job[2];
    // Covers the time when a job has left job[] but its file is not finished. Without it
    // memcard_writer_drain would see no pending job and return in the middle of a write.
    bool busy = false;
    uint64_t written_generation[2] = {};
    // The file at this path holds what the slot loaded or last wrote; any other file at a
    // slot's path is someone else's card and is kept as <name>.bak before it is replaced.
    std::string owned_path[2];
    bool started = false;
};

// Never destroyed: the thread may still wait on it while the process exits.
CardWriter& writer() {
    static CardWriter* w = new CardWriter;
    return *w;
}

void set_owned(int slot, const std::string& path) {
    CardWriter& w = writer();
    std::lock_guard<std::mutex> lk(w.lock);
    w.owned_path[slot] = path;
}

// Every card writer goes through here: a file at path that this slot did not load or write
// (slot -1: no slot) is kept as <path>.bak first; when that cannot be done the card is not
// written and the file is left as it is.
bool write_card_file(int slot, const std::string& path, const uint8_t* image, const char* who) {
    bool owned = false;
    if (slot >= 0) {
        CardWriter& w = writer();
        std::lock_guard<std::mutex> lk(w.lock);
        owned = w.owned_path[slot] == path;
    }
    std::error_code ec;
    // Only a definite not_found skips the backup. A path whose status cannot be read has another
    // type, so it is treated as an existing file and must be backed up before anything replaces
    // it.
    if (!owned && fs::status(path, ec).type() != fs::file_type::not_found) {
        const std::string backup = path + ".bak";
        std::string error;
        if (!fs_keep_backup(path, backup, &error)) {
            std::fprintf(stderr, "%s: %s; the card is not written and %s is left as it is\n", who, error.c_str(),
                         path.c_str());
            return false;
        }
        std::fprintf(stderr, "%s: %s holds a card that was not loaded here; kept as %s\n", who, path.c_str(),
                     backup.c_str());
    }
    std::string error;
    if (!fs_write_file_atomic(path, image, MEMCARD_SIZE, &error)) {
        std::fprintf(stderr, "%s: %s\n", who, error.c_str());
        return false;
    }
    // Ownership moves to the new path only after a successful write. From then on later saves to
    // the same path replace the file without making another backup.
    if (slot >= 0) set_owned(slot, path);
    return true;
}

bool write_image(int slot, const std::string& path, const uint8_t* image) {  // by atomic replace
    const std::string who = "tanvelisk: memory card " + std::to_string(slot + 1);
    return write_card_file(slot, path, image, who.c_str());
}

void writer_loop() {
    CardWriter& w = writer();
    std::unique_lock<std::mutex> lk(w.lock);
    for (;;) {
        // The predicate is checked before sleeping, so a job queued before the thread first got
        // here is picked up even though its notify_one had no waiter.
        w.work.wait(lk, [&] { return w.job[0].pending || w.job[1].pending; });
        const int slot = w.job[0].pending ? 0 : 1;
        WriteJob job = std::move(w.job[slot]);
        // Moving a WriteJob leaves its pending flag as it was, so the entry is reset by hand;
        // otherwise the loop would take the same job again with an empty image. It happens before
        // the unlock, so a newer copy can be queued while this one is being written.
        w.job[slot] = WriteJob{};
        w.busy = true;
        lk.unlock();
        const bool ok = write_image(slot, job.path, job.image.data());
        lk.lock();
        // A failed write leaves the number behind, which keeps the slot dirty so that
        // memcard_flush_slot tries again. The comparison keeps the number from ever going
        // backwards.
        if (ok && job.generation > w.written_generation[slot]) w.written_generation[slot] = job.generation;
        w.busy = false;
        w.idle.notify_all();
    }
}

// There is one job per slot, and a newer copy overwrites one that is still waiting. If ten frames
// arrive while one file write is running, the ten copies collapse into a single further write that
// holds them all.
void queue_write(int slot) {
    MemcardSlot& s = memcard_slots[slot];
    CardWriter& w = writer();
    std::lock_guard<std::mutex> lk(w.lock);
    WriteJob& job = w.job[slot];
    job.pending = true;
    job.generation = s.generation;
    job.path = s.path;
    job.image.assign(s.image, s.image + MEMCARD_SIZE);
    // The thread starts with the first save, so a session that never writes a card has none. It is
    // detached and its loop has no exit, so memcard_writer_drain is the way to wait for its work.
    if (!w.started) {
        w.started = true;
        std::thread(writer_loop).detach();
    }
    w.work.notify_one();
}

// Derives dirty from the two numbers: with the image at generation 7 and the file at 5 the slot is
// dirty, and once the writer reports 7 it is clean. The field in the slot can be out of date until
// this runs, because the writer thread does not update it.
void refresh_dirty(int slot) {
    CardWriter& w = writer();
    std::lock_guard<std::mutex> lk(w.lock);
    MemcardSlot& s = memcard_slots[slot];
    s.dirty = s.generation > w.written_generation[slot] ? 1 : 0;
}

// A slot whose image matches its file (freshly read, created, or cleared).
void mark_clean(int slot) {
    MemcardSlot& s = memcard_slots[slot];
    // Even a clean image takes a fresh number, and the same number is recorded as written, so the
    // two compare equal whatever was written for this slot before.
    s.generation = ++generation_counter;
    s.dirty = 0;
    CardWriter& w = writer();
    std::lock_guard<std::mutex> lk(w.lock);
    w.written_generation[slot] = s.generation;
}

void mark_changed(int slot) {
    memcard_slots[slot].generation = ++generation_counter;
    memcard_slots[slot].dirty = 1;
}

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// Turns backslashes into forward slashes and null into an empty string. Callers rely on both: they
// test for empty instead of null, and they search and compare paths by '/' alone.
std::string normalize_separators(const char* path) {
    std::string p = path ? path : "";
    for (char& ch : p)
        if (ch == '\\') ch = '/';
    return p;
}

// Trailing slashes are dropped first, so "saves//" with slot 0 gives "saves/card1.mcd". File names
// count from 1, slots from 0.
std::string default_card_path(const std::string& dir, int slot) {
    std::string p = dir;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p + "/card" + std::to_string(slot + 1) + ".mcd";
}

// Reads a card file. Only a file of exactly one card image loads; anything else is reported and
// left alone.
bool read_card_file(int slot, const std::string& path, uint8_t* image) {
    std::vector<uint8_t> data;
    std::string error;
    bool longer = false;
    if (!fs_read_file(path, data, MEMCARD_SIZE, &error, &longer)) {
        std::fprintf(stderr, "tanvelisk: memory card %d: %s; the file is left as it is\n", slot + 1, error.c_str());
        return false;
    }
    if (longer || data.size() != MEMCARD_SIZE) {
        std::fprintf(stderr,
                     "tanvelisk: memory card %d: %s is not a %u-byte card image; the slot stays empty "
                     "and the file is left as it is\n",
                     slot + 1, path.c_str(), unsigned(MEMCARD_SIZE));
        return false;
    }
    // The caller's image is touched only after both checks have passed, so a refused file leaves
    // it unchanged.
    std::memcpy(image, data.data(), MEMCARD_SIZE);
    return true;
}

// Opens the card file of a slot whose path is set: loads it, or creates a formatted card when
// (and only when) no file exists.
void open_slot(int slot) {
    MemcardSlot& s = memcard_slots[slot];
    std::error_code ec;
    const fs::file_status st = fs::status(s.path, ec);
    // Tested before ec, so an absent file leads to a new card and not to the error report. Any
    // other failure must not create a card, since a file may be there.
    if (st.type() == fs::file_type::not_found) {
        memcard_format_image(s.image);
        if (write_image(slot, s.path, s.image)) {
            s.present = 1;
        } else {
            // The formatted card is taken back when its file could not be created. The slot then
            // counts as absent, and the game does not save to a card that has no file behind it.
            std::memset(s.image, 0, MEMCARD_SIZE);
        }
        mark_clean(slot);
        return;
    }
    if (ec) {
        std::fprintf(stderr, "tanvelisk: memory card %d: cannot open %s: %s; the file is left as it is\n",
                     slot + 1, s.path.c_str(), ec.message().c_str());
    } else if (read_card_file(slot, s.path, s.image)) {
        s.present = 1;
    }
    // A file that did not load is not owned, so if something is later written to this path the old
    // content is kept as a .bak first.
    set_owned(slot, s.present ? s.path : std::string());
    if (!s.present) std::memset(s.image, 0, MEMCARD_SIZE);
    mark_clean(slot);
}

void clear_slot(int slot) {
    MemcardSlot& s = memcard_slots[slot];
    std::memset(s.image, 0, MEMCARD_SIZE);
    s.path.clear();
    s.present = 0;
    set_owned(slot, std::string());
    mark_clean(slot);
}

// ---- transaction dump ring ----

CardTxnEntry* txn_ring = nullptr;   // allocated on first use (35 MB)
uint32_t txn_closed = 0;
uint32_t txn_next_seq = 0;
CardTxnEntry open_record{};
bool record_open = false;

// Bytes past the 256th are counted but not stored, and both counters stop at 0xFFFF instead of
// wrapping. Does nothing when no record is open.
void record_byte(uint8_t tx, uint8_t rx, bool ack) {
    if (!record_open) return;
    CardTxnEntry& e = open_record;
    if (e.bytes < 256) {
        e.tx[e.bytes] = tx;
        e.rx[e.bytes] = rx;
    }
    if (e.bytes < 0xFFFF) ++e.bytes;
    if (ack && e.acks < 0xFFFF) ++e.acks;
}

// Stamps the open record and copies it into the ring. Calling it with no open record does nothing,
// so finish, a port reset and card_txn_close can all call it without checking who came first.
void close_record(uint8_t reason, int32_t terminal_state) {
    if (!record_open) return;
    record_open = false;
    CardTxnEntry& e = open_record;
    e.end_byte_seq = sio_byte_seq();
    e.end_func = current_func;
    e.end_reason = reason;
    e.terminal_state = uint8_t(terminal_state);
    if (txn_ring == nullptr) txn_ring = static_cast<CardTxnEntry*>(std::calloc(CARD_TXN_RING_SIZE, sizeof(CardTxnEntry)));
    // The mask works as a modulo only while CARD_TXN_RING_SIZE is a power of two. txn_closed
    // itself keeps counting, so the oldest record is the one overwritten.
    if (txn_ring != nullptr) txn_ring[txn_closed & (CARD_TXN_RING_SIZE - 1)] = e;
    ++txn_closed;
}

// ---- protocol ----

void reply(uint8_t tx, uint8_t rx, bool ack) {
    sio_answer(rx, ack);
    if (ack) sio_note_card_ack();
    record_byte(tx, rx, ack);
}

void go(int32_t state) {
    memcard_active.state = state;
    sio_note_card_state(state);
}

// The transaction ends after this reply.
void finish(uint8_t tx, uint8_t rx, int32_t from_state) {
    // The last byte goes out without an acknowledge, and it must be sent before close_record so
    // that it is still part of the record.
    reply(tx, rx, false);
    memcard_active.state = 0;
    uint8_t reason = CARD_END_ABORT_OTHER;
    // States 12, 18 and 22 are the last steps of read, write and ID. Success here means that the
    // conversation ran to its end; a write answered with 0x4E also ends in state 18 and is
    // recorded this way.
    if (from_state == 12 || from_state == 18 || from_state == 22) reason = CARD_END_SUCCESS;
    else if (from_state == 1) reason = CARD_END_ABORT_BAD_CMD;
    close_record(reason, from_state);
}

// XOR of both sector bytes and the 128 data bytes. For sector 0x012C with an all-zero frame the
// result is 0x01 ^ 0x2C = 0x2D. Reads send this value, writes compare it with the byte received.
uint8_t frame_checksum(const MemcardTransaction& t) {
    uint8_t sum = uint8_t(t.sector_msb ^ t.sector_lsb);
    for (uint8_t b : t.frame) sum ^= b;
    return sum;
}

}  // namespace

// One call takes one byte and gives one answer, with the position kept in memcard_active.state.
// All commands share states 0 to 3. A read then runs 4 to 12, a write 4, 5 and 13 to 18, and an ID
// request 19 to 22. Each path ends through finish, which returns to state 0, as does any byte that
// does not fit in states 0 and 1.
void memcard_exchange_byte(uint8_t b) {
    MemcardTransaction& t = memcard_active;
    const int32_t s = t.state;
    switch (s) {
    case 0:
        if (b == 0x81 && memcard_present(int(memcard_active_slot))) {
            reply(b, 0xFF, true);
            go(1);
        } else {
            finish(b, 0xFF, 0);
        }
        break;
    case 1:
        if (b == 0x52 || b == 0x53 || b == 0x57) {
            t.command = b;
            sio_note_card_command(b);
            if (record_open) open_record.cmd = b;
            // The flag goes out as it stands and stays set through reads; only a write that
            // reaches state 18 clears it.
            reply(b, t.flag, true);
            go(2);
        } else {
            finish(b, 0xFF, 1);
        }
        break;
    case 2: reply(b, 0x5A, true); go(3); break;
    case 3: reply(b, 0x5D, true); go(t.command == 0x53 ? 19 : 4); break;
    case 4:
        t.sector_msb = b;
        reply(b, 0x00, true);
        go(5);
        break;
    case 5:
        t.sector_lsb = b;
        // High byte first: 0x01 then 0x2C gives 0x012C, sector 300. The highest valid sector,
        // 1023, is 0x03FF, which is why a high byte above 3 is out of range.
        t.sector = uint16_t(t.sector_msb << 8 | b);
        if (record_open) open_record.sector = t.sector;
        if (t.command == 0x52) {
            // Sectors above 1023 read as 0xFF bytes.
            if (t.sector_msb > 3 || memcard_read_frame(int(memcard_active_slot), t.sector, t.frame) != 0)
                std::memset(t.frame, 0xFF, sizeof t.frame);
            // The whole frame is fetched and summed here, before its first byte is sent, so states
            // 6 to 12 only play back the copy. For a frame filled with 0xFF the 128 bytes cancel
            // out and the sum is just the two sector bytes.
            t.checksum = frame_checksum(t);
            reply(b, 0x00, true);
            go(6);
        } else {
            t.byte_counter = 0;
            reply(b, t.sector_msb, true);
            go(13);
        }
        break;
    case 6: reply(b, 0x5C, true); go(7); break;
    case 7: reply(b, 0x5D, true); go(8); break;
    case 8: reply(b, t.sector_msb, true); go(9); break;
    case 9:
        t.byte_counter = 0;
        reply(b, t.sector_lsb, true);
        go(10);
        break;
    case 10: {
        // State 10 repeats for 128 bytes. The clamp keeps the index inside the frame for any
        // counter value, and the step after byte 127 sets the counter to 128 and moves on.
        const uint32_t k = t.byte_counter < MEMCARD_FRAME_SIZE ? t.byte_counter : MEMCARD_FRAME_SIZE - 1;
        reply(b, t.frame[k], true);
        t.byte_counter = k + 1;
        if (t.byte_counter >= MEMCARD_FRAME_SIZE) go(11);
        break;
    }
    case 11: reply(b, t.checksum, true); go(12); break;
    case 12:
        memcard_read_summary_push(memcard_active_slot, t.command, t.sector, t.checksum, t.byte_counter, t.frame);
        sio_note_card_read_done();
        finish(b, t.sector > 1023 ? 0xFF : 0x47, 12);
        break;
    case 13:
        // The first data byte arrives while the low sector byte is being echoed, so it is stored
        // here and state 14 takes the remaining 127.
        t.frame[0] = b;
        t.byte_counter = 1;
        reply(b, t.sector_lsb, true);
        go(14);
        break;
    case 14:
        if (t.byte_counter < MEMCARD_FRAME_SIZE) t.frame[t.byte_counter] = b;
        ++t.byte_counter;
        reply(b, 0x00, true);
        if (t.byte_counter >= MEMCARD_FRAME_SIZE) go(15);
        break;
    case 15: {
        // The frame is held back until its checksum has arrived, so a damaged transfer never
        // reaches the image.
        const bool good = b == frame_checksum(t) && t.sector < MEMCARD_FRAMES;
        if (good && memcard_write_frame(int(memcard_active_slot), t.sector, t.frame) == 0) {
            // A slot with no path keeps the frame in memory only. The card's answer does not wait
            // for the disk: the game gets 0x47 once the image has the frame, and the file follows
            // on the writer thread.
            if (!memcard_slots[memcard_active_slot].path.empty()) queue_write(int(memcard_active_slot));
            // From here on the checksum field carries the final answer to state 18: 0x47 for
            // accepted, 0x4E for a bad checksum or a refused write, 0xFF for a sector above 1023.
            t.checksum = 0x47;
        } else {
            t.checksum = t.sector > 1023 ? 0xFF : 0x4E;
        }
        reply(b, 0x00, true);
        go(16);
        break;
    }
    case 16: reply(b, 0x5C, true); go(17); break;
    case 17: reply(b, 0x5D, true); go(18); break;
    case 18:
        t.flag = 0;
        finish(b, t.checksum, 18);
        break;
    case 19: reply(b, 0x04, true); go(20); break;
    case 20: reply(b, 0x00, true); go(21); break;
    case 21: reply(b, 0x00, true); go(22); break;
    case 22: finish(b, 0x80, 22); break;
    default: finish(b, 0xFF, s); break;
    }
}

// Puts both cards back to the fresh flag and restarts the record numbering. An open record is
// dropped without entering the ring; the ring's memory is kept for reuse.
void memcard_protocol_reset() {
    memcard_active = MemcardTransaction{};
    memcard_active.flag = MEMCARD_FLAG_FRESH;
    memcard_active_slot = 0;
    for (MemcardTransaction& t : memcard_txn) {
        t = MemcardTransaction{};
        t.flag = MEMCARD_FLAG_FRESH;
    }
    record_open = false;
    txn_closed = 0;
    txn_next_seq = 0;
}

void memcard_select_slot(uint32_t slot) {
    memcard_active_slot = slot & 1;
    memcard_active = memcard_txn[memcard_active_slot];
}

void memcard_save_active() { memcard_txn[memcard_active_slot & 1] = memcard_active; }

void memcard_deselect() {
    // A selection ends on the wire: no transaction survives it; each card keeps its FLAG.
    if (sio_port.active_device == SIO_DEV_CARD) memcard_txn[memcard_active_slot & 1].flag = memcard_active.flag;
    memcard_active.state = 0;
    memcard_active.command = 0;
    memcard_active.sector = 0;
    memcard_active.byte_counter = 0;
    memcard_active.checksum = 0;
    for (MemcardTransaction& t : memcard_txn) {
        t.state = 0;
        t.command = 0;
        t.sector = 0;
        t.byte_counter = 0;
        t.checksum = 0;
    }
}

void memcard_port_reset() {
    // Must come before the state is cleared, because the record stores the state in which the
    // conversation was cut off. Unlike memcard_protocol_reset, both cards keep their flags.
    close_record(CARD_END_ABORT_RESET, memcard_active.state);
    memcard_active.state = 0;
    memcard_txn[0].state = 0;
    memcard_txn[1].state = 0;
}

// ---- card image files ----

void memcard_make_dirs(const char* path) {
    // Creates each level in turn, since create_directory makes only one. "C:/a/b" skips "C:" and
    // then makes "C:/a" and "C:/a/b"; doubled slashes are passed over. Errors are ignored here,
    // and a directory that could not be made shows up when the card file is written.
    std::string p = normalize_separators(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return;
    std::error_code ec;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        const std::string prefix = p.substr(0, i);
        if (prefix.size() == 2 && prefix[1] == ':') continue;   // a drive prefix on its own
        if (prefix.empty() || prefix.back() == '/') continue;
        fs::create_directory(prefix, ec);
    }
}

void memcard_format_image(uint8_t* image) {
    std::memset(image, 0, MEMCARD_SIZE);
    uint8_t* f0 = image;
    f0[0] = 'M';
    f0[1] = 'C';
    f0[127] = 'M' ^ 'C';
    for (uint32_t n = 1; n <= 15; ++n) {   // directory: free, no next block
        uint8_t* f = image + n * MEMCARD_FRAME_SIZE;
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        // The last byte of a frame is the XOR of the 127 before it: 0xA0 ^ 0xFF ^ 0xFF = 0xA0. In
        // the frames of the next loop six 0xFF bytes cancel to 0, so the zero from the memset is
        // already right.
        f[127] = 0xA0;
    }
    for (uint32_t n = 16; n <= 35; ++n) {  // broken-sector list: empty
        uint8_t* f = image + n * MEMCARD_FRAME_SIZE;
        std::memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
    }
    // Frame 63 is a copy of the header frame, so it has to be made after f0 is filled in.
    std::memcpy(image + 63 * MEMCARD_FRAME_SIZE, f0, MEMCARD_FRAME_SIZE);
    std::memset(image + 64 * MEMCARD_FRAME_SIZE, 0xFF, MEMCARD_SIZE - 64 * MEMCARD_FRAME_SIZE);
}

void memcard_open_images(const char* dir, const MemcardPaths* paths) {
    // Queued saves must reach their files before clear_slot wipes the images and paths.
    memcard_writer_drain();
    for (int slot = 0; slot < 2; ++slot) clear_slot(slot);
    const std::string d = normalize_separators(dir);
    if (!d.empty()) memcard_make_dirs(d.c_str());
    for (int slot = 0; slot < 2; ++slot) {
        // A null paths means both slots are enabled and use the default names. An explicit path
        // wins over the directory, and a slot with neither stays empty.
        if (paths && !(slot == 0 ? paths->enable1 : paths->enable2)) continue;
        const std::string explicit_path = paths ? (slot == 0 ? paths->card1 : paths->card2) : std::string();
        std::string path;
        if (!explicit_path.empty()) path = normalize_separators(explicit_path.c_str());
        else if (!d.empty()) path = default_card_path(d, slot);
        if (path.empty()) continue;
        memcard_slots[slot].path = path;
        open_slot(slot);
    }
}

void memcard_open_default(const char* dir) { memcard_open_images(dir, nullptr); }

int memcard_read_frame(int slot, uint32_t frame, uint8_t* out) {
    if (!valid_slot(slot) || frame >= MEMCARD_FRAMES || out == nullptr || !memcard_slots[slot].present) return -1;
    std::memcpy(out, memcard_slots[slot].image + frame * MEMCARD_FRAME_SIZE, MEMCARD_FRAME_SIZE);
    return 0;
}

int memcard_write_frame(int slot, uint32_t frame, const uint8_t* in) {
    if (!valid_slot(slot) || frame >= MEMCARD_FRAMES || in == nullptr || !memcard_slots[slot].present) return -1;
    std::memcpy(memcard_slots[slot].image + frame * MEMCARD_FRAME_SIZE, in, MEMCARD_FRAME_SIZE);
    // Only marks the image as changed. Getting it to disk is up to the caller, by queue_write or a
    // flush.
    mark_changed(slot);
    return 0;
}

void memcard_writer_drain() {
    CardWriter& w = writer();
    std::unique_lock<std::mutex> lk(w.lock);
    // Returns at once when nothing was ever queued, even if the thread was never started. It waits
    // for attempts, not for success: a failed write also empties the job, so callers that need the
    // file written go on to check dirty.
    w.idle.wait(lk, [&] { return !w.busy && !w.job[0].pending && !w.job[1].pending; });
}

void memcard_flush_slot(int slot) {
    if (!valid_slot(slot)) return;
    memcard_writer_drain();
    // Runs after the drain so that it sees the writer's final result. What is still dirty now is
    // either a failed write or a change that was never queued, and it is written on the calling
    // thread. If that fails too, the slot stays dirty.
    refresh_dirty(slot);
    MemcardSlot& s = memcard_slots[slot];
    if (!s.dirty || s.path.empty()) return;
    if (!write_image(slot, s.path, s.image)) return;
    CardWriter& w = writer();
    std::lock_guard<std::mutex> lk(w.lock);
    if (s.generation > w.written_generation[slot]) w.written_generation[slot] = s.generation;
    s.dirty = 0;
}

void memcard_flush_all() {
    memcard_flush_slot(0);
    memcard_flush_slot(1);
}

int memcard_present(int slot) { return valid_slot(slot) ? memcard_slots[slot].present : 0; }

int memcard_status(int slot, std::string* path, uint8_t magic[2], int* present, int* dirty) {
    if (!valid_slot(slot)) return -1;
    refresh_dirty(slot);
    const MemcardSlot& s = memcard_slots[slot];
    if (path) *path = s.path;
    if (magic) {
        magic[0] = s.image[0];
        magic[1] = s.image[1];
    }
    if (present) *present = s.present;
    if (dirty) *dirty = s.dirty;
    return 0;
}

uint32_t memcard_read_bytes(int slot, uint32_t offset, uint32_t length, uint8_t* dest) {
    if (!valid_slot(slot) || !memcard_slots[slot].present || offset > 0x1FFFF || length == 0 || dest == nullptr)
        return 0;
    // Cuts the read at the end of the card: offset 0x1FFF0 with length 64 returns 16 bytes. The
    // offset check above keeps the subtraction from wrapping.
    const uint32_t n = length < MEMCARD_SIZE - offset ? length : MEMCARD_SIZE - offset;
    std::memcpy(dest, memcard_slots[slot].image + offset, n);
    return n;
}

int memcard_copy_image(int slot, uint8_t* dest) {
    if (!valid_slot(slot) || dest == nullptr || !memcard_slots[slot].present) return -1;
    std::memcpy(dest, memcard_slots[slot].image, MEMCARD_SIZE);
    return 0;
}

// Works on a slot that has a path but no loaded card, and makes it present. The drain ensures that
// an older queued copy is not written after the new image.
int memcard_replace_image(int slot, const uint8_t* source) {
    if (!valid_slot(slot) || source == nullptr || memcard_slots[slot].path.empty()) return -1;
    memcard_writer_drain();
    std::memcpy(memcard_slots[slot].image, source, MEMCARD_SIZE);
    memcard_slots[slot].present = 1;
    mark_changed(slot);
    memcard_flush_slot(slot);
    return 0;
}

int memcard_set_dir(const char* dir) {
    const std::string d = normalize_separators(dir);
    if (d.empty()) return -1;
    memcard_writer_drain();
    memcard_make_dirs(d.c_str());
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& s = memcard_slots[slot];
        if (!s.present && s.path.empty()) continue;
        s.path = default_card_path(d, slot);
        // A slot without a loaded image has nothing to write: writing it would put an empty
        // card over whatever file is at the new place.
        if (!s.present) continue;
        // Gives an unchanged image a new number, so that the flush sees it as dirty and writes it
        // to the new place. A different file already there is kept as a .bak, because this slot
        // does not own it.
        mark_changed(slot);
        memcard_flush_slot(slot);
    }
    return 0;
}

// Changes only where later writes go; null or empty leaves a slot's path alone. The loaded image
// stays in use until memcard_reload reads the new files.
void memcard_set_paths(const char* path1, const char* path2) {
    memcard_writer_drain();
    if (path1 && *path1) memcard_slots[0].path = normalize_separators(path1);
    if (path2 && *path2) memcard_slots[1].path = normalize_separators(path2);
}

void memcard_set_path(int slot, const char* path) {
    if (!valid_slot(slot)) return;
    memcard_writer_drain();
    MemcardSlot& s = memcard_slots[slot];
    const std::string p = normalize_separators(path);
    if (p.empty()) {
        s.path.clear();
        s.present = 0;
        mark_clean(slot);
        return;
    }
    s.path = p;
    const size_t cut = p.find_last_of('/');
    // Only the directory part is created. A bare file name or a file directly under the root has
    // none to make.
    if (cut != std::string::npos && cut > 0) memcard_make_dirs(p.substr(0, cut).c_str());
}

// Drops the images in memory and reads the files again. Unlike open_slot it never creates a card,
// so a slot whose file does not exist ends up absent with its path kept.
void memcard_reload() {
    memcard_writer_drain();
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& s = memcard_slots[slot];
        s.present = 0;
        if (!s.path.empty() && read_card_file(slot, s.path, s.image)) s.present = 1;
        set_owned(slot, s.present ? s.path : std::string());
        if (!s.present) std::memset(s.image, 0, MEMCARD_SIZE);
        mark_clean(slot);
    }
}

uint32_t memcard_create_file(const char* path) {
    const std::string p = normalize_separators(path);
    if (p.empty()) return 0xFFFFFFFFu;
    std::vector<uint8_t> image(MEMCARD_SIZE);
    memcard_format_image(image.data());
    // Slot -1 owns no path, so an existing file is always kept as a .bak before the blank card
    // takes its place.
    return write_card_file(-1, p, image.data(), "tanvelisk: memory card") ? 0 : 0xFFFFFFFFu;
}

int memcard_probe_file(const char* path, MemcardProbeInfo* info) {
    if (info == nullptr) return -1;
    *info = MemcardProbeInfo{};
    const std::string p = normalize_separators(path);
    if (p.empty()) return -1;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return -1;
    info->exists = 1;
    const auto when = fs::last_write_time(p, ec);
    if (!ec) {
        const auto sys = std::chrono::file_clock::to_sys(when);
        info->mtime = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    }
    std::vector<uint8_t> data;
    bool longer = false;
    // A file that exists but cannot be read still returns 0, with exists set and the rest of the
    // content fields empty; -1 is for a path that is no regular file.
    if (!fs_read_file(p, data, MEMCARD_SIZE, nullptr, &longer)) return 0;
    info->bytes_read = uint32_t(data.size());
    info->valid = (data.size() == MEMCARD_SIZE && data[0] == 'M' && data[1] == 'C') ? 1 : 0;
    for (uint32_t n = 1; n <= 15; ++n) {
        const size_t at = size_t(n) * MEMCARD_FRAME_SIZE;
        if (at < data.size() && (data[at] & 0xF0) == 0x50) {
            // Bit n - 1 stands for directory frame n. With frames 1 and 3 marked 0x51 the mask is
            // 0x0005 and the count 2; a free entry, 0xA0, does not match.
            info->used_mask = uint16_t(info->used_mask | (1u << (n - 1)));
            ++info->used_count;
        }
    }
    return 0;
}

// ---- transaction dump ring ----

uint32_t card_txn_ring(const CardTxnEntry** base, uint32_t* head, int* open) {
    if (base) *base = txn_ring;
    // The position the next closed record will take, so the newest one lies just before it,
    // wrapping at the start. The base is null until the first record has been closed.
    if (head) *head = txn_closed & (CARD_TXN_RING_SIZE - 1);
    if (open) *open = record_open ? 1 : 0;
    return txn_closed;
}

const CardTxnEntry* card_txn_open() { return record_open ? &open_record : nullptr; }

void card_txn_begin(uint32_t slot) {
    // A second begin is ignored and the running record goes on, so the caller has to close the old
    // record first if it wants a new one.
    if (record_open) return;
    open_record = CardTxnEntry{};
    open_record.txn_seq = txn_next_seq++;
    open_record.slot = uint8_t(slot);
    open_record.start_byte_seq = sio_byte_seq();
    open_record.start_func = current_func;
    open_record.end_reason = CARD_END_OPEN;
    record_open = true;
}

void card_txn_close(uint8_t reason) { close_record(reason, memcard_active.state); }

const char* card_txn_reason_name(uint8_t reason) {
    // Indexed by the reason value, so the order here has to follow the CARD_END_ constants, and
    // the bound below has to grow with the list.
    static const char* const names[] = {"open", "success", "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    return reason < 7 ? names[reason] : "unknown";
}

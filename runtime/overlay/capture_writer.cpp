/*
 * Turns bitmaps of used RAM pages and executed words into a JSON snapshot and stores it so that a
 * reader finds either the old file or the complete new one. A snapshot is built and written to a
 * temporary file, hashed from what was read back, copied into a history folder under its hash,
 * then renamed onto the latest path. With durable history on, a line is also appended to an
 * addendum log. Paths, tags and the last committed number live in one shared record, and path_lock
 * serialises the publishing half. Set the capture path before configuring the history, because the
 * log's folder is derived from it.
 */
#include "runtime/overlay/capture_writer.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/dir_match.h"
#include "platform/fs.h"
#include "platform/fs_exclusive.h"
#include "platform/fs_publish.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/overlay_capture.h"

namespace {

// Counts the terminator, so the longest accepted path has 767 bytes.
constexpr size_t PATH_LIMIT = 768;
constexpr size_t BLOCK = 64 * 1024;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

// Settings and progress shared by the functions below. The zeroed state is valid: an empty path
// selects the default file name.
struct Store {
    char path[PATH_LIMIT];
    bool durable;
    // Empty means no separate snapshot files; the addendum then embeds the captures themselves.
    char immutable_dir[600];
    char game_tag[64];
    // UTC start stamp and process id, which keep file names of different runs apart.
    char run_tag[64];
    char addendum_path[600];
    // Number of the latest addendum attempt. It also advances when the attempt fails, so gaps are
    // possible.
    uint32_t addendum_seq;
    uint64_t last_appended;
    // Needed beside the hash because a zeroed last_appended alone would not say whether anything
    // was recorded.
    bool last_appended_valid;
    // Highest sequence number that reached the latest file; a snapshot with a lower one must not
    // replace it.
    uint64_t last_committed;
};

Store st;
std::mutex path_lock;
std::atomic<uint64_t> sequence{0};

// The error_code overload keeps a missing file from throwing, so cleanup paths may call this twice
// for one name.
void remove_file(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// One bit stands for a 4-byte word, so a 32-bit map entry covers 128 bytes. Offset 0x84 is word
// 33: map entry 1, bit 1.
bool word_bit(const uint32_t* map, uint32_t offset) { return (map[offset >> 7] >> ((offset >> 2) & 31)) & 1; }

// Writes a JSON array of the addresses whose bit is set in map and, if a plane is given, in the
// plane too. or_bits selects the segment: offset 0x10000 with 0xA0000000 prints as 0xA0010000.
void list_words(std::string& out, const uint32_t* map, const uint32_t* plane, uint32_t start, uint32_t size,
                uint32_t or_bits) {
    out += '[';
    bool first = true;
    char buf[16];
    for (uint32_t off = start; off < start + size; off += 4) {
        // The skip needs an aligned offset and 128 bytes left in the range. A shorter tail, such
        // as the guard word, is tested bit by bit. The loop's own step of 4 completes the jump to
        // the next map entry.
        if ((off & 127) == 0 && off + 128 <= start + size && map[off >> 7] == 0) {
            off += 124;   // a whole bitmap word without a set bit
            continue;
        }
        if (!word_bit(map, off) || (plane && !word_bit(plane, off))) continue;
        std::snprintf(buf, sizeof buf, "\"0x%08X\"", off | or_bits);
        if (!first) out += ", ";
        out += buf;
        first = false;
    }
    out += ']';
}

// Borrowed pointers, valid for one snapshot. pages has a bit per 4096-byte page; entry and
// executed have a bit per RAM word. segments holds three such word maps of 65536 entries, each
// covering 8 MiB, in the order kuseg, kseg0, kseg1.
struct SnapshotInput {
    const uint32_t* pages;
    const uint32_t* entry;
    const uint32_t* segments;
    const uint32_t* executed;
    const uint8_t* ram;
    uint32_t ram_size;
};

uint32_t count_bits(const uint32_t* map, uint32_t start, uint32_t size) {
    uint32_t n = 0;
    for (uint32_t off = start; off < start + size; off += 4) n += word_bit(map, off);
    return n;
}

// Emits one JSON object for the pages [first_page, end_page), or nothing when no word in it was
// executed or entered. first is shared by all calls of a snapshot and decides the separating
// comma.
void write_entry(std::string& out, bool& first, uint32_t first_page, uint32_t end_page, const SnapshotInput& in) {
    const uint32_t start = first_page * 4096;
    uint32_t size = (end_page - first_page) * 4096;
    uint32_t guard = 0;
    // One extra word after the run is captured if RAM still has it: page 16 alone gives 4100 bytes
    // with guard 4, while a run ending at the top of RAM gets guard 0. The 64-bit sum can't wrap.
    if (uint64_t(start) + size + 4 <= in.ram_size) {
        guard = 4;
        size += 4;
    }
    if (count_bits(in.executed, start, size) == 0 && count_bits(in.entry, start, size) == 0) return;
    // Comes after the empty check, so a skipped run leaves no stray comma behind.
    if (!first) out += ",\n";
    first = false;
    char buf[96];
    out += "  {\n    \"schema\": \"tanvelisk overlay capture v3\",\n";
    // The address is given in kseg0 with mirrors folded away: start 0x10000 becomes 0x80010000 if
    // the mirror mask keeps that bit. The constant keeps page-aligned bits below 8 MiB.
    std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (start & ram_mirror_mask & 0x7FF000u));
    out += buf;
    std::snprintf(buf, sizeof buf, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, guard);
    out += buf;
    out += "    \"bytes_b64\": \"";
    base64_append(out, in.ram + start, size);
    out += "\",\n    \"executed_pcs\": ";
    list_words(out, in.executed, nullptr, start, size, 0x80000000u);
    out += ",\n    \"dispatch_entry_pcs\": ";
    list_words(out, in.entry, nullptr, start, size, 0x80000000u);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    // The next three lists split the same entry words by the segment they were entered through; a
    // word seen through two segments appears in both.
    list_words(out, in.entry, in.segments, start, size, 0);
    out += ", \"kseg0\": ";
    list_words(out, in.entry, in.segments + 65536, start, size, 0x80000000u);
    out += ", \"kseg1\": ";
    list_words(out, in.entry, in.segments + 2 * 65536, start, size, 0xA0000000u);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    list_words(out, in.entry, nullptr, start, size, 0x80000000u);
    out += "\n  }";
}

// Runs of selected pages in [lo, hi); a run never crosses the range's ends.
void write_range(std::string& out, bool& first, uint32_t lo, uint32_t hi, uint32_t page_words, const SnapshotInput& in) {
    // The bound is tested before the bitmap is read, so pages past its end count as not selected.
    auto selected = [&](uint32_t p) { return p < page_words * 32 && ((in.pages[p >> 5] >> (p & 31)) & 1); };
    uint32_t p = lo;
    while (p < hi) {
        if (!selected(p)) {
            ++p;
            continue;
        }
        // Extends the run to the first unselected page: with pages 3, 4 and 5 selected, e stops at
        // 6 and the entry covers [3, 6).
        uint32_t e = p;
        while (e < hi && selected(e)) ++e;
        write_entry(out, first, p, e, in);
        p = e;
    }
}

// A file that can't be read counts as different.
bool same_bytes(const std::string& path, const std::string& data) {
    std::vector<uint8_t> bytes;
    bool truncated = false;
    // The limit is one byte above the expected size, so a longer file that merely starts with the
    // same data is not taken for equal.
    if (!fs_read_file(path, bytes, data.size() + 1, nullptr, &truncated) || truncated) return false;
    return bytes.size() == data.size() && std::memcmp(bytes.data(), data.data(), data.size()) == 0;
}

// A copy written under temp, committed and moved onto name.
bool publish_copy(const std::string& name, const std::string& temp, const std::string& data) {
    const FsPiece piece{data.data(), data.size()};
    // The data is synced before the rename, so name never refers to a partly written file. After a
    // failed write, removing temp is left to the caller.
    if (!fs_write_pieces_synced(temp, &piece, 1)) return false;
    if (!fs_publish_rename(temp, name)) {
        remove_file(temp);
        return false;
    }
    return true;
}

// The snapshot without white space outside string literals; false when it ends inside one.
bool compact(const std::string& in, std::string& out) {
    bool in_string = false, escaped = false;
    for (char c : in) {
        if (in_string) {
            out += c;
            // An escaped character can't end the string: in "a\"b" the inner quote is passed over
            // and only the last one closes it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            out += c;
            if (c == '"') in_string = true;
        }
    }
    return !in_string;
}

bool append_line(const std::string& line) {
    bool ok = false;
    std::vector<uint8_t> tail;
    const int64_t size = fs_file_size(st.addendum_path);
    std::string text;
    // If the last append was cut off, the file doesn't end in a newline; starting with one keeps
    // the new record from joining the broken line.
    if (size > 0) {
        if (std::FILE* f = fs_open_read(st.addendum_path)) {
            if (std::fseek(f, long(size - 1), SEEK_SET) == 0) {
                const int c = std::fgetc(f);
                if (c != EOF && c != '\n') text += '\n';
            }
            std::fclose(f);
        }
    }
    text += line;
    if (std::FILE* f = std::fopen(st.addendum_path, "ab")) {
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // The close stands first in the condition so that the file is closed after a short write
        // as well.
        ok = fs_close_synced(f) && written;
    }
    if (!ok) std::fprintf(stderr, "tanvelisk: failed to append overlay capture history %s\n", st.addendum_path);
    return ok;
}

// Returns an object that is still open: the caller adds the last member and the closing brace.
// Form 2 refers to a snapshot file, form 1 embeds the captures.
std::string addendum_head(int form, const char* reason, uint64_t hash) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"schema\":\"tanvelisk overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                  form, st.game_tag, st.run_tag, st.addendum_seq, reason && *reason ? reason : "snapshot",
                  (unsigned long long)hash);
    return buf;
}

std::string json_path(const std::string& path) {
    std::string s = "\"";
    char buf[8];
    for (unsigned char c : path) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            s += buf;
        } else {
            s += char(c);
        }
    }
    return s + "\"";
}

// Steps 10-14, under the path lock.
void record_in_addendum(const std::string& data, const char* reason, uint64_t hash) {
    if (st.last_appended_valid && st.last_appended == hash) return;
    ++st.addendum_seq;
    if (st.immutable_dir[0]) {
        char name[1024];
        std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", st.immutable_dir, st.game_tag, st.run_tag,
                      st.addendum_seq, (unsigned long long)hash);
        const std::string temp = std::string(name) + ".tmp-p" + std::to_string(fs_process_id());
        if (publish_copy(name, temp, data)) {
            if (append_line(addendum_head(2, reason, hash) + "\"snapshot\":" + json_path(name) + "}\n")) {
                // Set only after the line is in the log, so a failed append is tried again when
                // the same content comes next.
                st.last_appended = hash;
                st.last_appended_valid = true;
            }
            return;
        }
        remove_file(temp);
        std::fprintf(stderr, "tanvelisk: failed to persist overlay capture snapshot %s\n", name);
    }
    std::string packed;
    if (!compact(data, packed)) {
        std::fprintf(stderr, "tanvelisk: failed to append overlay capture history %s\n", st.addendum_path);
        return;
    }
    const bool ok = append_line(addendum_head(1, reason, hash) + "\"captures\":" + packed + "}\n");
    // With a snapshot folder configured, reaching this point means its file is absent. The hash is
    // then left unrecorded, so the next identical snapshot tries the file again.
    if (ok && !st.immutable_dir[0]) {
        st.last_appended = hash;
        st.last_appended_valid = true;
    }
}

}  // namespace

// FNV-1a over the bytes. The state is passed in and out, so hashing a file block by block gives
// the same value as hashing it in one piece.
uint64_t capture_hash_update(uint64_t hash, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * FNV_PRIME;
    return hash;
}

// Appends padded Base64: 3 bytes become 4 characters, so a 4100-byte entry takes 1367 groups, or
// 5468 characters.
void base64_append(std::string& out, const uint8_t* data, size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        const char q[4] = {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
        out.append(q, 4);
    }
    // One byte left gives two characters and two equals signs; two bytes left give three
    // characters and one.
    if (i < size) {
        const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// The first number is 1, above the initial last_committed of 0.
uint64_t capture_sequence_next() { return sequence.fetch_add(1) + 1; }

// Null or an empty string selects the default name. A path that is too long is refused and the
// previous one stays in force.
bool overlay_capture_path_set(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n >= PATH_LIMIT) {
        std::fprintf(stderr, "tanvelisk: overlay capture path is too long (%zu bytes)\n", n);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(path_lock);
        std::snprintf(st.path, sizeof st.path, "%s", n ? path : "overlay_captures.json");
    }
    preserve_writer_ensure();
    return true;
}

// The result points into the shared record, so a later path change shows through it; the snapshot
// writer takes its own copy first.
const char* overlay_capture_path() { return st.path[0] ? st.path : "overlay_captures.json"; }

// Starts a new history: numbering begins again and the last recorded hash is forgotten, so the
// first snapshot is recorded even if its content is old.
void overlay_capture_history_configure(bool durable, const char* immutable_dir, const char* game_id) {
    st.durable = durable;
    st.addendum_seq = 0;
    st.last_appended = 0;
    st.last_appended_valid = false;
    if (game_id == nullptr || *game_id == 0) {
        std::snprintf(st.game_tag, sizeof st.game_tag, "UNKNOWN");
    } else {
        size_t i = 0;
        for (; game_id[i] && i < sizeof st.game_tag - 1; ++i) {
            const unsigned char c = static_cast<unsigned char>(game_id[i]);
            // The tag goes into file names and unescaped into JSON, so other characters become
            // underscores: AB_12.3 turns into AB_12_3.
            st.game_tag[i] = std::isalnum(c) || c == '-' ? char(c) : '_';
        }
        st.game_tag[i] = 0;
    }
    const std::string path = overlay_capture_path();
    const size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    // Leaves room in the 600-byte field for the slash and the fixed file name.
    if (dir.size() > 511) dir.resize(511);
    std::snprintf(st.addendum_path, sizeof st.addendum_path, "%s/overlay_captures.addendum.jsonl", dir.c_str());
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::snprintf(st.run_tag, sizeof st.run_tag, "%s-p%d", stamp, int(fs_process_id()));
    std::snprintf(st.immutable_dir, sizeof st.immutable_dir, "%s", immutable_dir ? immutable_dir : "");
    if (durable)
        std::printf("tanvelisk: durable overlay capture history enabled (%s%s%s)\n", st.addendum_path,
                    st.immutable_dir[0] ? "; immutable dir=" : "", st.immutable_dir);
}

const char* overlay_capture_game_tag() { return st.game_tag; }
const char* overlay_capture_addendum_path() { return st.addendum_path; }

// Returns the content hash, or 0 on failure. The hash is returned even when the latest file was
// not replaced, as long as a history copy exists.
uint64_t overlay_capture_write_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* entry_bits,
                                        const uint32_t* segment_bits, const uint32_t* executed_bits,
                                        const uint8_t* ram, const char* reason, uint64_t seq) {
    const std::string path = overlay_capture_path();
    const SnapshotInput in{pages, entry_bits, segment_bits, executed_bits, ram, guest_ram_size};
    uint32_t page_end = page_words * 32;
    if (page_end > guest_ram_size / 4096) page_end = guest_ram_size / 4096;
    // Runs are split at page 16 (0x10000) and at the overlay region's floor, so no entry spans
    // either border. The clamps keep the three ranges in order and leave the later ones empty when
    // RAM or the bitmap ends early.
    uint32_t floor_page = overlay_region_floor / 4096;
    if (floor_page < 16) floor_page = 16;
    if (floor_page > page_end) floor_page = page_end;
    std::string data = "[\n";
    bool first = true;
    write_range(data, first, 0, page_end < 16 ? page_end : 16, page_words, in);
    write_range(data, first, 16, floor_page, page_words, in);
    write_range(data, first, floor_page, page_end, page_words, in);
    data += "\n]\n";

    // 1-4: the temporary file, committed, read back for the hash.
    char temp[PATH_LIMIT + 64];
    // Process id and sequence number keep snapshots that are written at the same time, outside the
    // lock, from sharing a temporary file.
    std::snprintf(temp, sizeof temp, "%s.%lu.%llu.tmp", path.c_str(), (unsigned long)fs_process_id(),
                  (unsigned long long)seq);
    const FsPiece piece{data.data(), data.size()};
    if (!fs_write_pieces_synced(temp, &piece, 1)) return 0;
    uint64_t hash = CAPTURE_HASH_BASIS;
    bool read_ok = false;
    if (std::FILE* f = fs_open_read(temp)) {
        std::vector<uint8_t> block(BLOCK);
        size_t n;
        while ((n = std::fread(block.data(), 1, BLOCK, f)) > 0) hash = capture_hash_update(hash, block.data(), n);
        read_ok = !std::ferror(f);
        std::fclose(f);
    }
    // A hash of 0 is treated as a failure because callers couldn't tell it from the error result.
    if (!read_ok || hash == 0) {
        remove_file(temp);
        return 0;
    }

    std::lock_guard<std::mutex> hold(path_lock);
    // 5-6: the history copy under the first name that is free or holds these bytes.
    const std::string dir = path + ".d";
    fs_make_dir(dir);
    bool history_failed = false;
    // An existing file with the same bytes ends the search without a new copy. If its content
    // differs, the next names tried end in -1, -2 and so on, so no earlier capture is overwritten.
    for (uint32_t k = 0;; ++k) {
        char name[PATH_LIMIT + 64];
        if (k == 0) std::snprintf(name, sizeof name, "%s/%016llX.json", dir.c_str(), (unsigned long long)hash);
        else std::snprintf(name, sizeof name, "%s/%016llX-%u.json", dir.c_str(), (unsigned long long)hash, k);
        std::error_code ec;
        if (!std::filesystem::exists(name, ec)) {
            char copy_temp[PATH_LIMIT + 128];
            std::snprintf(copy_temp, sizeof copy_temp, "%s.%lu.%llu.tmp", name, (unsigned long)fs_process_id(),
                          (unsigned long long)seq);
            if (!publish_copy(name, copy_temp, data)) {
                remove_file(copy_temp);
                std::fprintf(stderr, "tanvelisk: ERROR: additive capture history write failed: %s\n", name);
                history_failed = true;
            }
            break;
        }
        if (same_bytes(name, data)) break;
    }
    // 7: the latest file, unless a newer snapshot is already in place.
    if (seq < st.last_committed) {
        remove_file(temp);
    } else if (fs_publish_rename(temp, path)) {
        st.last_committed = seq;
    } else {
        remove_file(temp);
        std::fprintf(stderr, "tanvelisk: ERROR: latest capture write failed: %s\n", path.c_str());
    }
    // The latest file may already be replaced by now; 0 reports that the history copy is missing,
    // and the addendum gets no record.
    if (history_failed) return 0;
    if (st.durable) record_in_addendum(data, reason, hash);
    return hash;
}

// The counter and last_committed must go back together: with only the counter restarted, new
// snapshots would look older than the committed one and never reach the latest file.
void capture_writer_reset() {
    std::lock_guard<std::mutex> hold(path_lock);
    st = Store{};
    sequence.store(0);
}

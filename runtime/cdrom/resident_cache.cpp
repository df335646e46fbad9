/*
 * Turns a request for disc files into an in-memory pack, reusing a pack file from the cache folder
 * when its key and the files' current disc positions still match. Preparation checks the request,
 * finds its status entry, derives a key and path, and then either loads the pack or builds it from
 * the disc and tries to write it out. Trouble with the cache folder only costs the saved copy,
 * while a disc, digest or derive failure ends the preparation. The status list is shared by
 * preparation, the JSON report and reset, and no lock guards it here.
 */
#include "runtime/cdrom/resident_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs_publish.h"
#include "runtime/cdrom/disc_overrides.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace {

// With 8-byte pointers the last field of ResidentSpec ends at byte 68, and alignment pads the
// record to 72.
constexpr uint32_t kSpecMinSize = 72;
constexpr uint32_t kDefaultKeep = 3;

struct ResidentStatus {
    std::string title, format;   // the entry's key
    std::string state;           // outcome of the last preparation
    std::string error;           // reason of the last failure, or empty
    std::string path;            // pack file of the last preparation, or empty
    ResidentPackHandle pack;
    double ms = 0;               // duration of the last preparation
};

// Entries are created on first use and never removed; a deque keeps references stable.
std::deque<ResidentStatus> status_list;

bool valid_format_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool spec_valid(const ResidentSpec* spec) {
    // The size is tested first, so the later fields are read only from a record that claims to
    // contain them.
    if (spec == nullptr || spec->size < kSpecMinSize) return false;
    if (spec->title == nullptr || spec->title[0] == '\0' || spec->format == nullptr || spec->format[0] == '\0')
        return false;
    if (spec->files == nullptr || spec->file_count == 0 || spec->strict > 1) return false;
    // The format becomes the start of a file name and the title a single folder name. Barring
    // separators and dots from the title keeps it one path component, never "..".
    for (const char* c = spec->format; *c; ++c)
        if (!valid_format_char(*c)) return false;
    for (const char* c = spec->title; *c; ++c)
        if (std::strchr("./:\\", *c) != nullptr) return false;
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const ResidentFileSpec& f = spec->files[i];
        if (f.name == nullptr || f.name[0] == '\0') return false;
        if (f.sha256 != nullptr && std::strlen(f.sha256) != 64) return false;
    }
    return true;
}

// Finds the entry by linear search or appends an empty one. The reference stays good until
// resident_cache_reset clears the list.
ResidentStatus& status_entry(const char* title, const char* format) {
    for (ResidentStatus& e : status_list)
        if (e.title == title && e.format == format) return e;
    ResidentStatus& e = status_list.emplace_back();
    e.title = title;
    e.format = format;
    return e;
}

// The extra byte is the terminating NUL. Without it "ab" followed by "c" would hash the same as
// "a" followed by "bc".
void key_text(Sha256Context* ctx, const std::string& text) { sha256_update(ctx, text.c_str(), text.size() + 1); }

bool path_entry_exists(const std::string& path) {
    std::error_code ec;
    // Does not follow links, so a dangling link at the path still counts as an entry.
    const fs::file_status st = fs::symlink_status(path, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// A pack read from the cache must describe the files where the disc has them now.
bool pack_matches_disc(const ResidentSpec* spec, const ResidentPack& pack) {
    // Records are matched by index, so the pack needs one for each requested file;
    // resident_pack_read is given file_count before this runs.
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        int32_t lba = 0;
        uint32_t size = 0;
        if (!disc_file_ops.locate(spec->files[i].name, &lba, &size)) return false;
        if (uint32_t(lba) != pack.files[i].first_lba || size != pack.files[i].byte_size) return false;
    }
    return true;
}

[[noreturn]] void fail_with(ResidentStatus& entry, const std::string& why) {
    // Stored before the throw, because the handler in resident_cache_prepare fills in the reason
    // only when it is still empty.
    entry.error = why;
    throw std::runtime_error(why);
}

// Reads every requested file from the disc into a new pack (steps of the uncached path).
std::shared_ptr<ResidentPack> build_pack(const ResidentSpec* spec, ResidentStatus& entry) {
    auto pack = std::make_shared<ResidentPack>();
    ResidentPackBuilder builder;
    builder.pack = pack.get();
    builder.file_count = spec->file_count;
    const uint32_t max = spec->max_file_bytes != 0 ? spec->max_file_bytes : kDiscFileMaxBytes;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const ResidentFileSpec& f = spec->files[i];
        int32_t lba = 0;
        uint32_t size = 0;
        if (!disc_file_ops.read(f.name, max, bytes, &lba, &size, &entry.error)) throw std::runtime_error(entry.error);
        uint8_t digest[32];
        sha256(bytes.data(), bytes.size(), digest);
        // A file without a digest is never pristine, yet strict mode does not fail it. The
        // comparison is textual and sha256_hex writes lower case, so the digest in the request
        // must be lower case too.
        const uint32_t pristine =
            f.sha256 != nullptr && (f.expected_size == 0 || f.expected_size == size) && sha256_hex(digest) == f.sha256;
        if (!pristine && spec->strict == 1 && f.sha256 != nullptr)
            fail_with(entry, std::string(f.name) + ": differs from the original disc");
        ResidentFileRecord rec;
        rec.first_lba = uint32_t(lba);
        // The size reported by the disc, which pack_matches_disc later compares with a fresh
        // lookup; stored_size counts the bytes actually read.
        rec.byte_size = size;
        rec.stored_size = uint32_t(bytes.size());
        rec.pristine = pristine;
        rec.blob = resident_pack_append(&builder, bytes.data(), uint32_t(bytes.size()));
        // Added before the derive callback runs, so the file's record already exists when derived
        // blobs are attached to it.
        pack->files.push_back(rec);
        if (spec->derive != nullptr) {
            const size_t before = pack->derived.size();
            if (spec->derive(&builder, i, bytes.data(), uint32_t(bytes.size()), int(pristine), spec->derive_user) == 0)
                fail_with(entry, !builder.error.empty() ? builder.error : std::string(f.name) + ": derive failed");
            // Checks only the blobs this call added: if two existed before and the callback adds
            // one, just index 2 is examined.
            for (size_t d = before; d < pack->derived.size(); ++d)
                if (pack->derived[d].file != i) fail_with(entry, std::string(f.name) + ": derived blob names another file");
        }
    }
    resident_pack_finish(pack.get());
    return pack;
}

uint32_t keep_of(const ResidentSpec* spec) { return spec->keep_packs != 0 ? spec->keep_packs : kDefaultKeep; }

void write_pack(const ResidentSpec* spec, const ResidentPack& pack, const uint8_t key[32], const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The process id keeps two processes that prepare the same pack from sharing a temporary file.
    // The name ends in ".tmp", so pruning passes over it.
    const std::string temp = path + "." + std::to_string(fs_process_id()) + ".tmp";
    resident_pack_write(&pack, key, path, temp);
    resident_cache_prune(path, spec->format, keep_of(spec));
}

std::string decimal(uint64_t v) { return std::to_string(v); }

}  // namespace

// Any change to the texts or their order gives every request a new key, and existing pack files
// are no longer found. The derive callback is not part of the key, so a callback whose output
// changes needs a new format name to avoid loading old packs.
void resident_cache_key(const ResidentSpec* spec, const std::string& plan_name, uint8_t key[32]) {
    Sha256Context ctx;
    sha256_init(&ctx);
    key_text(&ctx, "PSXRES01");
    key_text(&ctx, plan_name);
    key_text(&ctx, spec->title);
    key_text(&ctx, spec->format);
    // Uses the raw field, so a limit of 0 and the same default written out give different keys:
    // "0/0" against "0/737280000".
    key_text(&ctx, decimal(spec->strict) + "/" + decimal(spec->max_file_bytes));
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const ResidentFileSpec& f = spec->files[i];
        key_text(&ctx, f.name);
        key_text(&ctx, decimal(f.expected_size));
        // The empty text can only mean "no digest", since spec_valid requires 64 characters of any
        // digest present.
        key_text(&ctx, f.sha256 != nullptr ? f.sha256 : "");
    }
    sha256_final(&ctx, key);
}

std::string resident_cache_path(const ResidentSpec* spec, const uint8_t key[32]) {
    fs::path dir;
    const std::string override_dir = env_string("PSX_RESIDENT_CACHE");
    if (!override_dir.empty()) {
        // The override folder gets only the title below it; the per-user folder also gets
        // "seamless".
        dir = fs::path(override_dir) / spec->title;
    } else {
        // The per-user cache folder: $XDG_CACHE_HOME, else $HOME/.cache.
        const std::string xdg = env_string("XDG_CACHE_HOME"), home = env_string("HOME");
        if (!xdg.empty()) dir = fs::path(xdg);
        else if (!home.empty()) dir = fs::path(home) / ".cache";
        else throw std::runtime_error("no cache directory");
        dir = dir / spec->title / "seamless";
    }
    // The name carries the first 32 hex digits, 128 bits of the key. The full key is handed to
    // resident_pack_read when the file is loaded.
    const std::string name = std::string(spec->format) + "-" + sha256_hex(key).substr(0, 32) + ".pack";
    return (dir / name).string();
}

ResidentPackHandle resident_cache_prepare(const ResidentSpec* spec) {
    if (!spec_valid(spec)) {
        disc_file_ops.count("resident.invalid_spec", 1);
        return nullptr;
    }
    ResidentStatus& entry = status_entry(spec->title, spec->format);
    // The old handle goes first, so a failed preparation leaves no earlier pack in the entry.
    // Readers with their own handle are unaffected.
    entry.pack.reset();
    entry.error.clear();
    entry.path.clear();
    const uint64_t start = monotonic_ns();
    auto elapsed_ms = [start] { return double(monotonic_ns() - start) / 1000000.0; };
    try {
        const std::string plan = disc_file_ops.plan_name();
        uint8_t key[32];
        resident_cache_key(spec, plan, key);
        bool cacheable = false;
        std::string cache_error;
        // An empty plan name skips the cache entirely, for reading and for writing.
        if (!plan.empty()) {
            try {
                entry.path = resident_cache_path(spec, key);
                cacheable = true;
            } catch (const std::exception& e) {
                // Having no cache folder is not fatal: the text is kept for the state, and the
                // pack is built in memory.
                cache_error = e.what();
            }
        }
        if (cacheable) {
            auto cached = std::make_shared<ResidentPack>();
            // The order matters: pack_matches_disc looks at records that the read has just filled
            // in.
            if (resident_pack_read(entry.path, key, spec->file_count, cached.get()) && pack_matches_disc(spec, *cached)) {
                entry.state = "verified";
                // Pruning ranks packs by write time, so refreshing it on each use makes the least
                // recently used packs go first.
                fs_touch_now(entry.path);
                resident_cache_prune(entry.path, spec->format, keep_of(spec));
                disc_file_ops.count("resident.verified", 1);
                entry.pack = std::move(cached);
                entry.ms = elapsed_ms();
                return entry.pack;
            }
            // Separates a pack file that was present but unusable from one that was simply not
            // there. Both cases go on to a rebuild.
            if (path_entry_exists(entry.path)) disc_file_ops.count("resident.cache_rejected", 1);
        }
        std::shared_ptr<ResidentPack> pack = build_pack(spec, entry);
        if (cacheable) {
            try {
                write_pack(spec, *pack, key, entry.path);
            } catch (const std::exception& e) {
                // A failed write still leaves the finished pack in memory, so the caller gets it
                // and only the state text tells the difference.
                cache_error = e.what();
            }
        }
        if (!cache_error.empty()) {
            entry.state = "prepared (memory only: " + cache_error + ")";
            disc_file_ops.count("resident.cache_write_failed", 1);
        } else {
            entry.state = cacheable ? "prepared" : "prepared (uncached: no mod plan)";
        }
        disc_file_ops.count("resident.prepared", 1);
        entry.pack = std::move(pack);
        entry.ms = elapsed_ms();
        return entry.pack;
    } catch (const std::exception& e) {
        entry.pack.reset();
        entry.state = "failed";
        // Keeps a reason recorded deeper down and uses the exception text only when there is none.
        if (entry.error.empty()) entry.error = e.what();
        disc_file_ops.count("resident.prepare_failed", 1);
        entry.ms = elapsed_ms();
        return nullptr;
    }
}

void resident_cache_prune(const std::string& pack_path, const std::string& format, uint32_t keep) {
    const fs::path current(pack_path);
    const std::string prefix = format + "-";
    struct Old {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<Old> old;
    std::error_code ec;
    // A bare file name has no parent path, so the current folder is walked instead.
    fs::directory_iterator it(current.parent_path().empty() ? fs::path(".") : current.parent_path(), ec);
    if (ec) {
        // A folder that does not exist holds nothing to prune.
        if (ec == std::errc::no_such_file_or_directory) return;
        throw fs::filesystem_error("cannot walk the cache folder", current.parent_path(), ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot walk the cache folder", current.parent_path(), ec);
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // The current pack is left out of the list, so it is neither deleted nor counted against
        // keep.
        if (p.filename() == current.filename() || name.compare(0, prefix.size(), prefix) != 0 ||
            p.extension() != ".pack")
            continue;
        std::error_code tec;
        fs::file_time_type t = fs::last_write_time(p, tec);
        // A file whose time cannot be read ranks as the oldest and is among the first to go.
        if (tec) t = fs::file_time_type::min();
        old.push_back({p, t});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // has to be caught here.
    if (ec) throw fs::filesystem_error("cannot walk the cache folder", current.parent_path(), ec);
    if (old.size() <= keep) return;
    std::sort(old.begin(), old.end(), [](const Old& a, const Old& b) { return a.written > b.written; });
    // Newest come first, so with keep 3 and five older packs, indexes 3 and 4 are deleted and four
    // files remain, counting the current one.
    for (size_t i = keep; i < old.size(); ++i) {
        std::error_code rec;
        fs::remove(old[i].path, rec);
    }
}

void json_escape_string(std::string& out, const char* text) {
    out += '"';
    for (const char* c = text ? text : ""; *c; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and fall into the
        // control-character branch; as unsigned they pass through unchanged.
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += char(b);
        }
    }
    out += '"';
}

bool resident_status_json(char* buf, size_t cap) {
    if (buf == nullptr) return false;
    std::string out = "[";
    bool first = true;
    for (const ResidentStatus& e : status_list) {
        if (!first) out += ',';
        first = false;
        out += "{\"title\":";
        json_escape_string(out, e.title.c_str());
        out += ",\"format\":";
        json_escape_string(out, e.format.c_str());
        out += ",\"state\":";
        json_escape_string(out, e.state.c_str());
        out += ",\"error\":";
        json_escape_string(out, e.error.c_str());
        out += ",\"path\":";
        json_escape_string(out, e.path.c_str());
        const ResidentPack* p = e.pack.get();
        char tail[256];
        std::snprintf(tail, sizeof tail, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      resident_file_count(p), resident_modified_count(p), resident_derived_count(p),
                      p ? uint32_t(p->blobs.size()) : 0u, p ? (unsigned long long)p->data.size() : 0ull, e.ms);
        out += tail;
    }
    out += ']';
    // The terminating NUL needs a byte too, so the empty list "[]" requires a cap of at least 3.
    if (out.size() >= cap) return false;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return true;
}

// Drops the list's own handles; a pack lives on while a reader still holds one.
void resident_cache_reset() { status_list.clear(); }

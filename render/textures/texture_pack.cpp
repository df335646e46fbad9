// Texture pack record, opening (root checks, folder layout, the scan of "replacements") and
// its small accessors.
#include "render/textures/texture_pack.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "render/textures/dump_history.h"
#include "render/textures/path_order.h"
#include "render/textures/sample_capture.h"

namespace fs = std::filesystem;

namespace {

// Opens a texture pack from a folder, tears it down again and reports on its state. texpack_open
// creates and initialises the record, then open_pack resolves the folders, scans and indexes the
// replacement images and reads the configuration; exceptions inside become an error text and a
// full teardown. A worker thread shares part of the record, so teardown joins it before clearing
// anything, and statistics read its fields under worker_mutex. The limits here are shared by all
// packs.
TexturePackLimits g_limits;

// Checked before appending, so the text may end somewhat longer: at 2047 characters one more
// warning still fits in, and later ones are only counted.
constexpr size_t kWarningsGrowMax = 2047;
constexpr int kNestingMax = 16;

bool has_prefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Image files under the replacements folder that carry one of the key prefixes, in ascending
// path order (component by component, by UTF-16 code units).
std::vector<fs::path> scan_replacements(TexturePack& pack) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec);
    uint64_t visited = 0;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Counts folders and unrelated files too, which bounds the walk even when few entries are
        // images.
        if (++visited > g_limits.scan_entries) throw std::runtime_error("texture replacement directory scan limit exceeded");
        // Depth 0 is a direct child of the replacements folder. A file below sixteen nested
        // folders is still considered, but a folder at that level is not entered.
        if (it.depth() >= kNestingMax) {
            it.disable_recursion_pending();
            texpack_warn(&pack, "replacement nesting exceeds 16 levels");
        }
        std::error_code type_ec;
        // A separate error code keeps one unreadable entry from ending the loop; it counts as not
        // regular and is skipped.
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        // Names without a key prefix are passed over silently, whereas a prefixed name with an
        // unsupported extension draws a warning.
        if (!has_prefix(name, "texupload-") && !has_prefix(name, "texpage-") && !has_prefix(name, "vram-write-")) continue;
        if (!replacement_image_ext_ok(name)) {
            texpack_warn(&pack, "unsupported replacement image format");
            continue;
        }
        if (found.size() >= g_limits.files) throw std::runtime_error("texture replacement file limit (262144) exceeded");
        found.push_back(it->path());
    }
    // An iteration error also ends the loop, so without this test a partial scan would pass for a
    // complete one.
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());

    // Directory iteration order is unspecified; sorting makes files reach the index in the same
    // order on each open.
    sort_paths_utf16(found);
    return found;
}

// The steps of an open after the pack exists; failures throw with the caller's text.
void open_pack(TexturePack& pack, const char* root_text) {
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    root = root.lexically_normal();
    // "pack/replacements/" names the same folder as "pack/replacements".
    if (root.filename().empty() && root.has_relative_path()) root = root.parent_path();

    fs::file_status st = fs::status(root, ec);
    // Only an existing non-directory is refused here. A root that does not exist yet passes and
    // gives a pack without replacements.
    if (fs::exists(st) && !fs::is_directory(st)) throw std::runtime_error("texture pack root is not a directory");

    fs::path pack_root = root;
    // The caller may name the pack or its replacements folder, in any ASCII case.
    // "/a/pack/Replacements" gives pack root "/a/pack" and dumps in "/a/pack/dumps".
    if (ascii_lower(root.filename().string()) == "replacements") {
        pack.replacements_dir = root;
        pack_root = root.parent_path();
    } else {
        pack.replacements_dir = root / "replacements";
    }
    pack.root = pack_root.string();
    pack.dumps_dir = pack_root / "dumps";

    std::error_code dir_ec;
    fs::file_status dir_st = fs::status(pack.replacements_dir, dir_ec);
    if (fs::is_directory(dir_st)) {
        for (const fs::path& file : scan_replacements(pack)) {
            DumpKey key;
            if (dump_key_parse(file.filename().string().c_str(), &key)) texpack_index_add(pack, key, file.string());
            else texpack_warn(&pack, "invalid or unsupported replacement filename");
        }
    } else if (dir_ec && dir_st.type() != fs::file_type::not_found) {
        // status can set the error code for a missing path as well, so the type is tested too: a
        // missing folder is fine, other errors abort the open.
        throw std::runtime_error("cannot inspect replacement directory: " + dir_ec.message());
    }

    texpack_read_config(pack);
}

}  // namespace

const TexturePackLimits& texpack_limits() { return g_limits; }
void texpack_set_limits_for_test(const TexturePackLimits& limits) { g_limits = limits; }
void texpack_reset_limits() { g_limits = TexturePackLimits{}; }

// Cuts text that does not fit and still terminates it; a null text becomes an empty string.
void write_error_text(char* err, size_t err_len, const char* text) {
    if (!err || err_len == 0) return;
    std::snprintf(err, err_len, "%s", text ? text : "");
}

void texpack_init(TexturePack* pack) {
    pack->dump_history = dump_history_create();
    for (int m = 0; m < 3; m++) {
        pack->upload_index[m].max_load_factor(1.0f);
        pack->page_index[m].max_load_factor(1.0f);
    }
    pack->name_index.max_load_factor(1.0f);
    pack->image_cache.max_load_factor(1.0f);
    // The first checkpoint falls due one second after initialisation.
    pack->next_checkpoint_ns = texpack_clock_ns() + 1000000000;
}

// Empties the record but does not free it; texpack_reset does that. Queued dumps are dropped, not
// written.
void texpack_destroy(TexturePack* pack) {
    if (!pack) return;
    {
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        // Set under the mutex, so a worker that tests the flag under the same lock cannot miss the
        // change between its test and its wait.
        pack->worker_stop = true;
    }
    pack->worker_wake.notify_all();
    // Not joinable if the thread was never started, as can happen when an open fails.
    if (pack->worker_thread.joinable()) pack->worker_thread.join();
    // Only now that the worker has ended may anything it touches go.
    pack->worker_error.clear();
    pack->dump_queue.clear();
    pack->load_queue.clear();
    pack->image_cache.clear();
    pack->dump_error.clear();
    pack->dump_history.reset();
    pack->upload_snapshots.clear();
    pack->page_sources.clear();
    pack->pending_sources.clear();
    pack->copy_recaptures.clear();
    pack->hash_cache.clear();
    pack->page_query_cache.clear();
    for (int m = 0; m < 3; m++) {
        pack->upload_index[m].clear();
        pack->page_index[m].clear();
    }
    pack->name_index.clear();
    pack->entries.clear();
    pack->replacements_dir.clear();
    pack->dumps_dir.clear();
    pack->root.clear();
    pack->warnings.clear();
    pack->status_text.clear();
}

// Takes the pointer by reference and nulls it, so a second call does nothing. texpack_open relies
// on the null check when the allocation itself failed.
void texpack_reset(TexturePack*& holder) {
    if (!holder) return;
    texpack_destroy(holder);
    delete holder;
    holder = nullptr;
}

void texpack_free(TexturePack* pack) {
    if (!pack) return;
    // Must precede the reset, which clears the dump queue and the pending sources.
    texpack_finish_dumps(pack, nullptr, 0);
    texpack_reset(pack);
}

bool texpack_open(const char* root, TexturePack** out, char* err, size_t err_len) {
    // Cleared first, so the caller sees null after any failure.
    if (out) *out = nullptr;
    if (!out || !root || !*root) {
        write_error_text(err, err_len, "texture pack root is unset");
        return false;
    }
    TexturePack* pack = nullptr;
    try {
        pack = new TexturePack;
        texpack_init(pack);
        open_pack(*pack, root);
    } catch (const std::exception& e) {
        write_error_text(err, err_len, e.what());
        texpack_reset(pack);
        return false;
    } catch (...) {
        write_error_text(err, err_len, "texture pack allocation failed");
        texpack_reset(pack);
        return false;
    }
    *out = pack;
    return true;
}

// The count rises even when the text is full, so ignored_count can exceed the number of messages
// kept.
void texpack_warn(TexturePack* pack, const char* text) {
    if (!pack) return;
    pack->ignored_count++;
    if (pack->warnings.size() > kWarningsGrowMax) return;
    if (!pack->warnings.empty()) pack->warnings += "; ";
    pack->warnings += text;
}

// The root and diagnostic pointers refer to strings inside the pack: they die with it, and the
// next call rewrites the diagnostic text.
void texpack_stats(TexturePack* pack, TexturePackStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!pack) return;
    pack->status_text = pack->warnings;
    if (!pack->dump_error.empty()) pack->status_text += "; " + pack->dump_error;
    {
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        out->decoded_images = pack->decoded_images;
        out->decode_evictions = pack->decode_evictions;
        out->decoded_bytes = pack->decoded_bytes;
        if (!pack->worker_error.empty()) pack->status_text += "; " + pack->worker_error;
    }
    out->root = pack->root.c_str();
    // Taken only after the last append, since growing status_text may move its buffer.
    out->diagnostic = pack->status_text.c_str();
    out->replacement_count = pack->entries.size();
    out->ambiguous = pack->ambiguous_count;
    out->ignored = pack->ignored_count;
    out->dumped_textures = pack->dumps_queued;
    for (const std::shared_ptr<Source>& s : pack->pending_sources) {
        // Counts only this pack's dirty sources that have palette records. The byte total below is
        // the pack's running figure and does not go through this filter.
        if (!s || s->owner != pack || !s->dirty || s->palette_records.empty()) continue;
        out->pending_dump_sources++;
        out->pending_palette_records += s->palette_records.size();
    }
    out->pending_source_bytes = pack->pending_source_bytes;
}

void texpack_get_options(const TexturePack* pack, TexturePackOptions* out) {
    if (!out) return;
    if (!pack) {
        std::memset(static_cast<void*>(out), 0, sizeof *out);
        return;
    }
    *out = pack->options;
}

bool texpack_linear_filter(const TexturePack* pack) { return pack && pack->options.ReplacementScaleLinearFilter; }

uint64_t texpack_capture_generation(const TexturePack* pack) { return pack ? pack->capture_generation : 0; }

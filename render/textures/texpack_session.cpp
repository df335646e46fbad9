// Texture-pack session: open, reload, close, dumping switch and the flag queries.
#include "render/textures/texpack_session.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

#include "render/textures/asset_root.h"
#include "render/textures/dump_key.h"
#include "render/textures/pack_worker.h"
#include "render/textures/upload_capture.h"
#include "runtime/gpu/texpack_ops.h"

namespace fs = std::filesystem;

// Opens, swaps and closes the process-wide session. An open builds the new session completely on
// the side, lets the old one finish its dumps and hand over its tracking, and only then switches
// the renderer mode, clears the GL cache and stores the new pointer. A failure before that point
// destroys the new session and leaves the old one installed. Hooks are switched along with the
// global pointer, and the generation counter moves on after each open or close.
TexturePackSession* g_texpack_session = nullptr;
// Part of the GL cache lookup together with the key, so textures cached under an earlier session
// stop matching once it is incremented.
uint64_t texpack_generation = 0;
const uint16_t* g_texpack_vram = nullptr;
bool g_texpack_replay = false;

void texpack_install_hooks(bool on);   // texpack_hooks.cpp

namespace {

void put_error(char* err, size_t err_len, const char* text) {
    if (err != nullptr && err_len != 0) write_error_text(err, err_len, text);
}

// "-texture-replacements" at the end of the folder's own name, case as written.
bool named_as_asset_root(const fs::path& path) {
    static const std::string suffix = "-texture-replacements";
    const std::string name = path.filename().string();
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Looks for Hashes.ini in the folder and in its parent before falling back on the name.
// symlink_status does not follow links, so a dangling link counts as present, and the error code
// keeps an unreadable path from throwing.
bool looks_like_asset_root(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path / "Hashes.ini", ec))) return true;
    if (path.has_parent_path() && fs::exists(fs::symlink_status(path.parent_path() / "Hashes.ini", ec))) return true;
    return named_as_asset_root(path);
}

// The folder as given, without a trailing separator.
fs::path folder_path(const char* text) {
    fs::path p = fs::path(text).lexically_normal();
    // "packs/a/" has an empty file name after normalising, so its parent "packs/a" is taken. A
    // bare root has no relative part and stays as it is.
    if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Finishes the pack's dumps. A pack whose failure the session already reported keeps that
// failure until its dumping restarts, so then the pack's dumping is restarted and finishing is
// tried once more: one failed write does not make every later finish fail.
int finish_dumps_retrying(TexturePack* pack, bool failure_reported, char* msg, size_t msg_len) {
    if (texpack_finish_dumps(pack, msg, msg_len) == 1) return 1;
    if (!failure_reported) return -1;
    texpack_dump_restart(pack);
    // Clears the first attempt's text so that a successful retry does not leave an old error
    // behind.
    msg[0] = 0;
    return texpack_finish_dumps(pack, msg, msg_len);
}

void print_status(const TexturePackSession& s) {
    TexturePackStats st{};
    texpack_stats(s.pack, &st);
    size_t replacements = st.replacement_count, ambiguous = st.ambiguous;
    // For an asset root the tracker's counts replace the pack's; the ignored count comes from the
    // pack in both cases.
    if (s.tracker != nullptr) {
        TrackerStats ts;
        tracker_stats(s.tracker, &ts);
        replacements = ts.replacements;
        ambiguous = ts.ambiguous;
    }
    std::printf("tanvelisk: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", s.path.c_str(),
                replacements, ambiguous, size_t(st.ignored));
    std::fflush(stdout);
    if (st.diagnostic != nullptr && st.diagnostic[0] != 0) std::fprintf(stderr, "tanvelisk: texture pack: %s\n", st.diagnostic);
}

// Steps 3 to 7 of an open: the new session, not visible to any other thread. Null on failure.
TexturePackSession* build_session(const char* path, int replacements, int dumps, char* err, size_t err_len) {
    TexturePackSession* s = new TexturePackSession();
    try {
        s->path = path;
        s->replacements_on = replacements != 0;
        s->dumps_on = dumps != 0;
        const fs::path folder = folder_path(path);
        const bool asset_root = looks_like_asset_root(folder);
        if (asset_root) {
            // A folder that looks like an asset root must scan as one: failure here ends the open
            // with the scan's reason in err.
            if (!texpack_scan_asset_root(path, &s->tracker, err, err_len)) {
                texpack_destroy_session(s);
                return nullptr;
            }
        } else {
            char probe[256] = "";
            // Other folders are still tried as asset roots, but failure only selects pack mode, so
            // its message goes to a local buffer and not to the caller.
            if (!texpack_scan_asset_root(path, &s->tracker, probe, sizeof probe)) s->tracker = nullptr;
        }
        if (s->tracker == nullptr) {
            // The pack root: the folder, or its parent when the folder is the replacements folder
            // itself (compared without case, as the pack's own opening does, so that
            // ".../Replacements" gets nothing created inside it or beside it under another case).
            const bool is_replacements = ascii_lower(folder.filename().string()) == "replacements";
            // For "packs/a/Replacements" the root is "packs/a" and dumps is created there; for
            // "packs/a" both subfolders are created inside it.
            const fs::path root = is_replacements ? folder.parent_path() : folder;
            fs::create_directories(is_replacements ? folder : root / "replacements");
            fs::create_directories(root / "dumps");
        }
        // The pack is opened in both modes, since capture and dumping go through it even when a
        // tracker exists.
        if (!texpack_open(path, &s->pack, err, err_len)) {
            texpack_destroy_session(s);
            return nullptr;
        }
        return s;
    } catch (const std::bad_alloc&) {
        put_error(err, err_len, "out of memory");
    } catch (const std::exception& e) {
        put_error(err, err_len, e.what());
    }
    // Reached from either catch. Members not yet built are still null, so a partly built session
    // can be destroyed the same way.
    texpack_destroy_session(s);
    return nullptr;
}

// Step 8 with an old session: finish its dumps and carry the tracking over to the new one.
bool take_over(TexturePackSession* old, TexturePackSession* s, char* err, size_t err_len) {
    g_texpack_renderer.clear_cache();
    char msg[256] = "";
    // The old dumps must be finished before anything is carried over; if that fails, the open
    // fails and the old session keeps the message in last_error.
    if (finish_dumps_retrying(old->pack, old->dump_failed, msg, sizeof msg) != 1) {
        old->last_error = msg;
        put_error(err, err_len, msg);
        return false;
    }
    // Tracking is carried over only for the same path, as in a reload, and only if the old session
    // had a flag on. Otherwise the new session starts with empty tracking, which is not an error.
    if (!(old->replacements_on || old->dumps_on) || old->path != s->path) return true;
    if (!texpack_carry_capture(s->pack, old->pack)) {
        put_error(err, err_len, "Could not preserve texture-upload tracking during reload.");
        return false;
    }
    // The tracked uploads travel as a serialized blob, the same form the save states use. It is
    // freed before the result is tested, so both outcomes release it.
    if (old->tracker != nullptr && s->tracker != nullptr) {
        uint8_t* data = nullptr;
        size_t len = 0;
        if (!tracker_serialize(old->tracker, &data, &len)) {
            put_error(err, err_len, "Could not save texture-upload tracking during reload.");
            return false;
        }
        const int loaded = tracker_deserialize(s->tracker, data, len);
        std::free(data);
        if (!loaded) {
            put_error(err, err_len, "Could not restore texture-upload tracking during reload.");
            return false;
        }
        // Without this list a snapshot loaded after the reload would have no rectangles to replay.
        s->recent_uploads = old->recent_uploads;
    }
    return true;
}

// The constructor runs during static initialisation, so a normal exit destroys the session without
// an explicit close.
struct AtExit {
    AtExit() { std::atexit(texpack_destroy_at_exit); }
} at_exit;

}  // namespace

// Does not touch g_texpack_session: a caller destroying an installed session must first replace
// the pointer, as texpack_replace_session does.
void texpack_destroy_session(TexturePackSession* s) {
    if (s == nullptr) return;
    tracker_destroy(s->tracker);
    s->tracker = nullptr;
    texpack_free(s->pack);
    s->pack = nullptr;
    delete s;
}

void texpack_replace_session(TexturePackSession** slot, TexturePackSession* session) {
    if (slot == nullptr) return;
    TexturePackSession* old = *slot;
    *slot = session;
    // Only the global slot drives the hooks. They are switched before the old session is
    // destroyed, when the slot already holds its successor.
    if (slot == &g_texpack_session) texpack_install_hooks(session != nullptr);
    texpack_destroy_session(old);
}

int texpack_open_session(const char* path, int replacements, int dumps, char* err, size_t err_len) {
    if (err != nullptr && err_len != 0) err[0] = 0;
    // An empty path with both flags off is a request to close and succeeds; with either flag on it
    // is an error.
    if (path == nullptr || path[0] == 0) {
        if (replacements == 0 && dumps == 0) {
            texpack_close_session();
            return 1;
        }
        put_error(err, err_len, "Select an external texture-pack directory.");
        return 0;
    }
    TexturePackSession* s = build_session(path, replacements, dumps, err, err_len);
    if (s == nullptr) return 0;
    if (TexturePackSession* old = g_texpack_session) {
        bool taken = false;
        try {
            taken = take_over(old, s, err, err_len);
        } catch (const std::exception& e) {
            put_error(err, err_len, e.what());
        }
        // The old session stays installed, though take_over has already emptied its GL cache, so
        // its textures have to be uploaded again.
        if (!taken) {
            texpack_destroy_session(s);
            return 0;
        }
    }
    g_texpack_renderer.set_mode(s->replacements_on ? 1 : s->dumps_on);
    // take_over clears the cache too, but it runs only when there was an old session.
    g_texpack_renderer.clear_cache();
    texpack_replace_session(&g_texpack_session, s);
    texpack_generation++;
    print_status(*s);
    return 1;
}

void texpack_close_session() {
    g_texpack_renderer.set_mode(0);
    g_texpack_renderer.clear_cache();
    texpack_replace_session(&g_texpack_session, nullptr);
    texpack_generation++;
}

int texpack_reload(char* err, size_t err_len) {
    if (err != nullptr && err_len != 0) err[0] = 0;
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr) {
        put_error(err, err_len, "No texture-pack session is active.");
        return 0;
    }
    // The open destroys the session that owns the original string, so a copy is passed to outlive
    // it.
    const std::string path = s->path;
    return texpack_open_session(path.c_str(), s->replacements_on, s->dumps_on, err, err_len);
}

// Forgets all that was derived from VRAM contents but keeps the files, flags and recent_uploads.
// Clearing copy_pending turns the end of a copy already begun into a no-op.
void texpack_reset_all_tracking(TexturePackSession* s) {
    if (s == nullptr) return;
    g_texpack_renderer.clear_cache();
    s->compositions.clear();
    s->composition_bytes = 0;
    s->copy_pending = 0;
    if (s->tracker != nullptr) tracker_clear_uploads(s->tracker);
    texpack_capture_reset(s->pack);
}

void texpack_reset_tracking() { texpack_reset_all_tracking(g_texpack_session); }

void hd_set_dump(int on) {
    TexturePackSession* s = g_texpack_session;
    const uint8_t want = on != 0;
    // Switching on again after a failed dump counts as a change: it restarts the pack's dumping.
    if (s == nullptr || (s->dumps_on == want && !(want && s->dump_failed))) return;
    g_texpack_renderer.sync("hd_set_dump");
    if (!want) {
        char msg[256] = "";
        if (finish_dumps_retrying(s->pack, s->dump_failed, msg, sizeof msg) != 1) {
            s->last_error = msg;
            // dumps_on stays set, so a later request to switch off gets past the early return, and
            // this flag lets it restart the pack's dumping and retry.
            s->dump_failed = 1;
            return;
        }
    } else if (s->dump_failed) {
        texpack_dump_restart(s->pack);
    }
    // With both flags off the tracking query answers 0, so VRAM changes may have gone unreported;
    // what was tracked before is dropped.
    if (want && !s->replacements_on) texpack_reset_all_tracking(s);
    g_texpack_renderer.set_mode(want || s->replacements_on);
    s->dumps_on = want;
    s->dump_failed = 0;
}

// Unlike texpack_close_session, this makes no calls to the renderer services and leaves the
// generation alone.
void texpack_destroy_at_exit() { texpack_replace_session(&g_texpack_session, nullptr); }

int texpack_replacements_on() {
    const TexturePackSession* s = g_texpack_session;
    return s ? s->replacements_on : 0;
}

int texpack_dumps_on_session() {
    const TexturePackSession* s = g_texpack_session;
    return s ? s->dumps_on : 0;
}

// Either flag is enough, because dumping needs the VRAM changes as much as replacing does.
int texpack_tracking_on_session() {
    const TexturePackSession* s = g_texpack_session;
    return s ? (s->replacements_on ? 1 : s->dumps_on) : 0;
}

void texpack_set_vram(const uint16_t* image) { g_texpack_vram = image; }

// A different image makes the tracked contents meaningless, hence the reset, which
// texpack_set_vram leaves out. With null, copy reports and uploads without pixels are ignored
// until an image is bound again.
void texpack_bind_vram(uint16_t* image) {
    g_texpack_vram = image;
    if (g_texpack_session != nullptr) texpack_reset_all_tracking(g_texpack_session);
}

void texpack_set_replay(int on) { g_texpack_replay = on != 0; }

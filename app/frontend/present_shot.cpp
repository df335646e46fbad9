/*
 * Passes one screenshot request at a time from the asking side to the presenter. A request is
 * checked, joined to the base folder and stored under the mutex; taking it copies the path out and
 * clears the pending mark, and completion then publishes a result and a new sequence number
 * through atomics. A caller can note the sequence number before asking and wait for it to change.
 */
#include "app/frontend/present_shot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "app/startup/startup.h"
#include "mods/mod_files.h"
#include "render/present/present_log.h"

namespace {

constexpr size_t kShotPathMax = 511;

struct ShotSlot {
    std::mutex lock;
    char path[kShotPathMax + 1];
    bool pending;
    std::string base;   // shots land below this folder; empty: the current directory
};
ShotSlot slot{};
std::atomic<int> shot_result{0};
std::atomic<int> shot_seq{0};

// The OpenGL presenter takes its shots from this queue.
const bool queue_registered = [] {
    present_shot_queue = PresentShotQueue{present_shot_take_request, present_shot_complete, present_shot_path_allowed};
    return true;
}();

// The path as the presenter writes it: below the base folder when one is set.
std::string shot_target(const std::string& base, const char* path) {
    return base.empty() ? std::string(path) : base + "/" + path;
}

}  // namespace

int present_shot_request(const char* path) {
    if (!path || !*path || headless) return 0;
    // The path comes from a debug command: only a relative path below the base folder.
    if (!TanveliskV4::is_safe_relative_path(std::string(path))) return 0;
    std::lock_guard<std::mutex> hold(slot.lock);
    // The limit applies to the joined path, and a longer one is refused without disturbing a
    // request already waiting. With a 500-character base, a 10-character name just fits.
    const std::string target = shot_target(slot.base, path);
    if (target.size() > kShotPathMax) return 0;
    std::strncpy(slot.path, target.c_str(), kShotPathMax);
    slot.path[kShotPathMax] = '\0';
    slot.pending = true;
    return 1;
}

int present_shot_take_request(char* buf, int len) {
    if (!buf || len <= 0) return 0;
    std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.pending) return 0;
    const size_t n = std::min(std::strlen(slot.path), size_t(len) - 1);
    std::memcpy(buf, slot.path, n);
    buf[n] = '\0';
    slot.pending = false;
    return 1;
}

void present_shot_complete(int success) {
    // The result is stored before the sequence moves, so a poller that sees the new number reads
    // the result of that shot or a later one.
    shot_result.store(success ? 1 : 0);
    shot_seq.fetch_add(1);
}

int present_shot_seq() { return shot_seq.load(); }
int present_shot_result() { return shot_result.load(); }

bool present_shot_path_allowed(const char* path) {
    if (!path) return false;
    std::string rest(path);
    std::string base;
    {
        std::lock_guard<std::mutex> hold(slot.lock);
        base = slot.base;
    }
    if (!base.empty()) {
        // Undoes shot_target. The slash belongs to the prefix, so with base shots, shots/a.png
        // leaves a.png while shots2/a.png is refused.
        const std::string prefix = base + "/";
        if (rest.compare(0, prefix.size(), prefix) != 0) return false;
        rest.erase(0, prefix.size());
    }
    return TanveliskV4::is_safe_relative_path(rest);
}

void present_shot_set_base_dir(const std::string& folder) {
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.base = folder;
    while (slot.base.size() > 1 && slot.base.back() == '/') slot.base.pop_back();
}

void present_shot_reset() {
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.pending = false;
    slot.path[0] = '\0';
    slot.base.clear();
    shot_result.store(0);
    shot_seq.store(0);
}

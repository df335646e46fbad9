// Texture-pack folders for tests: files with key names under a scratch pack root.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "render/textures/dump_key.h"
#include "render/textures/pack_worker.h"
#include "render/textures/texture_pack.h"

// Writes text to path, creating the folders on the way.
inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A C16 upload key whose texels hash to hash; sizes make keys with equal hashes differ.
inline DumpKey c16_key(uint64_t hash, uint16_t w = 8, uint16_t h = 8) {
    DumpKey k;
    k.texture_hash = hash;
    k.mode = 2;
    k.width = w, k.height = h, k.region_width = w, k.region_height = h;
    return k;
}

inline std::string c16_name(uint64_t hash, const char* ext = ".png") { return dump_key_name(c16_key(hash)) + ext; }

// Opens root and returns the pack (null on failure, with the reason in error).
inline TexturePack* open_pack(const std::filesystem::path& root, std::string* error = nullptr) {
    TexturePack* pack = nullptr;
    char err[256] = "";
    texpack_open(root.string().c_str(), &pack, err, sizeof err);
    if (error) *error = err;
    return pack;
}

// Owns an opened pack for the length of a test.
struct PackHolder {
    TexturePack* pack = nullptr;
    ~PackHolder() { texpack_free(pack); }
};

// Queues name + ".png" in the pack's dumps folder for the worker, as the dump emission does.
inline void queue_dump_job(TexturePack* pack, const std::string& name, std::shared_ptr<Image> image) {
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    pack->dump_queue_bytes += uint64_t(image->width) * image->height * 4;
    pack->dump_queue.push_back(DumpJob{pack->dumps_dir / (name + ".png"), std::move(image)});
    pack->dumps_queued++;
    texpack_start_worker(*pack);
    pack->worker_wake.notify_one();
}

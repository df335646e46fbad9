// Pieces both decoded-image caches share: lent image references and whole-file reads.
#include "render/textures/image_cache.h"

#include <cstdio>
#include <new>

#include "platform/fs.h"

// Releasing an empty or already released record does nothing, since deleting a null owner is
// allowed.
void image_ref_release(ImageRef& ref) {
    delete ref.owner;
    ref = ImageRef{};
}

bool image_file_read(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    std::FILE* f = fs_open_read(path);
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        // The size >= 1 test also catches ftell's -1 before the unsigned cast would make it huge.
        if (size >= 1 && uint64_t(size) <= kImageFileBytesMax && std::fseek(f, 0, SEEK_SET) == 0) {
            try {
                out.resize(size_t(size));
                ok = std::fread(out.data(), 1, out.size(), f) == out.size();
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
    }
    std::fclose(f);
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    if (!ok) std::vector<uint8_t>().swap(out);
    return ok;
}

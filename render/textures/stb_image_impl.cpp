// The one definition of Debian's stb_image decoder in the program. Only PNG and JPEG are
// compiled in: replacement textures, bezel artwork and the window icon use nothing else, and a
// file with a PNG or JPEG signature can then never be taken for another format.
//
// stb_image grows the inflate buffer of a PNG without bound (up to 4 GiB) when the compressed
// data holds more than the image needs, so a small file can demand gigabytes. Its allocations
// go through the functions below, which refuse any single block above the calling thread's
// limit; stb_image then fails the decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/textures/stb_image_limits.h"

namespace {

thread_local size_t t_block_limit = SIZE_MAX;

void* limited_malloc(size_t size) { return size > t_block_limit ? nullptr : std::malloc(size); }
void* limited_realloc(void* p, size_t size) { return size > t_block_limit ? nullptr : std::realloc(p, size); }

}  // namespace

size_t stb_image_set_block_limit(size_t bytes) {
    const size_t previous = t_block_limit;
    t_block_limit = bytes;
    return previous;
}

#define STBI_MALLOC(size) limited_malloc(size)
#define STBI_REALLOC(p, size) limited_realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

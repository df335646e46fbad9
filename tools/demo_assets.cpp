// demo_assets: writes the demo disc's asset files (layouts in guest/demo/assets.h).
//
//   demo_assets KIND OUT
//       KIND is one of tex4, tex8, tex15, font, melody, title (the disc's TEX4.TEX, TEX8.TEX,
//       TEX15.TEX, FONT.TEX, MELODY.SPU, TITLE.MDC), tex15-stripes (the example disc-file
//       package's TEX15.TEX) or cdda (the audio track's raw PCM).
//       OUT is written through a temporary file beside it and renamed into place, so a failed
//       run never leaves half a file for the disc build to pick up.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>
#include <filesystem>
#include <fstream>

#include "tools/demo_assets_gen.h"

namespace {

struct Kind {
    const char* name;
    std::vector<uint8_t> (*make)();
};
const Kind kKinds[] = {
    {"tex4", demo_tex4_file},     {"tex8", demo_tex8_file},     {"tex15", demo_tex15_file}, {"tex15-stripes", demo_tex15_stripes_file},
    {"font", demo_font_file},     {"melody", demo_melody_file}, {"title", demo_title_file},
    {"cdda", demo_cdda_pcm},
};

int usage() {
    std::fprintf(stderr, "usage: demo_assets KIND OUT\n  KIND: tex4 tex8 tex15 tex15-stripes font melody title cdda\n");
    return 2;
}

bool write_atomically(const std::filesystem::path& out, const std::vector<uint8_t>& data) {
    std::filesystem::path tmp = out;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        f.close();
        if (!f) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    for (const Kind& k : kKinds) {
        if (std::strcmp(argv[1], k.name) != 0) continue;
        const std::vector<uint8_t> data = k.make();
        if (!write_atomically(argv[2], data)) {
            std::fprintf(stderr, "demo_assets: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "demo_assets: unknown kind '%s'\n", argv[1]);
    return usage();
}

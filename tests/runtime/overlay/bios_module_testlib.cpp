#include "bios_module_testlib.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/temp_dir.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

// Our own bytes, with the last four chosen so that the CRC-32 of the whole is target.
std::vector<uint8_t> forged_image(size_t size, uint32_t target) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
    uint32_t table[256], inverse[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        inverse[c >> 24] = i;
    }
    const uint32_t prefix = ~crc32(image.data(), size - 4);   // the register after the prefix
    uint32_t reg = ~target;
    for (int k = 0; k < 4; ++k) {
        const uint32_t idx = inverse[reg >> 24];
        reg = ((reg ^ table[idx]) << 8) | idx;
    }
    const uint32_t tail = reg ^ prefix;
    for (int k = 0; k < 4; ++k) image[size - 4 + k] = uint8_t(tail >> (8 * k));
    return image;
}

std::string module_source(const TestModule& m) {
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "#include \"runtime/overlay/bios_module_abi.h\"\n"
                  "static BiosHostApi host;\n"
                  "static const OverlayHostApi* ovl;\n"
                  "static const BiosModuleDescriptor desc = {0, 0, 0, 0, 0, %uu, 0x%08Xu, 0, \"\", \"MINE\", 0};\n"
                  "static void notify(OverlayCpu* c, uint32_t pc) { host.bios_api_dispatch_dynamic(c, pc, 0); }\n"
                  "static void call(OverlayCpu* c, uint32_t pc, uint32_t ret) {\n"
                  "    for (int n = 0; n < 100000 && pc != 0 && pc != ret; ++n) {\n"
                  "        c->pc = 0;\n"
                  "        host.bios_api_dispatch_dynamic(c, pc, ret);\n"
                  "        pc = c->pc;\n"
                  "    }\n"
                  "    c->pc = 0;\n"
                  "}\n"
                  "static const BiosModuleBackend backend = {&desc, notify, %s, 0, 0, 0, 0};\n"
                  "uint32_t psx_bios_module_abi(void) { return 0x%Xu; }\n"
                  "uint32_t psx_bios_module_codegen_hash(void) { return 0x%08Xu; }\n"
                  "int psx_bios_module_init(const OverlayHostApi* o, const BiosHostApi* b) {\n"
                  "    if (b->bios_api_struct_size != BIOS_HOST_API_SIZE || !o) return 0;\n"
                  "    host = *b; ovl = o; return %d;\n"
                  "}\n"
                  "%s"
                  "uint64_t module_probe(uint32_t pc) {\n"
                  "    *host.bios_api_static_hits_ptr += 1;\n"
                  "    *host.bios_api_current_func_ptr = pc;\n"
                  "    host.bios_api_guest_call_trace_hook(pc);\n"
                  "    host.bios_api_noop_hook();\n"
                  "    return (*host.bios_api_frame_counter_ptr << 32) | (*host.bios_api_ram_mask_ptr << 8) |\n"
                  "           (host.bios_api_game_started() ? 1 : 0) | (*host.bios_api_dispatch_hooks_flag_ptr ? 2 : 0) |\n"
                  "           (host.bios_api_guest_in_game_window(pc) ? 4 : 0) | (ovl->api_add_cycles ? 8 : 0);\n"
                  "}\n",
                  m.size, m.crc, m.call_slot ? "call" : "0", m.abi, m.hash, m.init_result,
                  m.backend_export ? "const BiosModuleBackend* psx_bios_module_backend(void) { return &backend; }\n" : "");
    return buf;
}

std::string bios_test_base() {
    static std::vector<std::unique_ptr<ScopedTempDir>> kept;
    kept.push_back(std::make_unique<ScopedTempDir>("tanvelisk-bios-module"));
    const std::string base = kept.back()->path().string() + "/base";
    fs::create_directories(base);
    return base;
}

std::string fake_toolchain(const std::string& base) {
    const std::string tc = base + "/overlay_toolchain";
    fs::create_directories(tc + "/python");
    fs::create_directories(tc + "/tcc");
    std::ofstream(tc + "/python/python3")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << tc << "/args.txt\"\n"
        << "out=; prev=; for a in \"$@\"; do [ \"$prev\" = --out ] && out=$a; prev=$a; done\n"
        << "echo 'dump: reading'\necho '  compile: unit 1'\necho 'opcode 0x2F here'\n"
        << "if [ -f \"" << tc << "/nowrite\" ]; then :\n"
        << "elif [ -f \"" << tc << "/module.c\" ]; then tcc -shared -fPIC -I '" << TEST_SOURCE_DIR << "/..' -o \"$out\" '"
        << tc << "/module.c' && chmod 755 \"$out\"\n"
        << "else echo module > \"$out\"; chmod 644 \"$out\"; fi\n"
        << "echo 'PSX_BIOS_MODULE_PUBLISHED'\nexit $(cat \"" << tc << "/exit\" 2>/dev/null || echo 0)\n";
    fs::permissions(tc + "/python/python3", fs::perms::owner_all);
    for (const char* f : {"/bios_module_build.py", "/tanvelisk-bios", "/tcc/tcc"}) std::ofstream(tc + f) << "";
    return tc;
}


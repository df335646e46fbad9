// BIOS images are accepted only when a registered backend was made from them.
#include "app/startup/bios_verify.h"

#include "app/startup/startup.h"
#include "app/app_testlib.h"
#include "runtime/overlay/bios_module.h"
#include "runtime/overlay/bios_module_testlib.h"
#include "runtime/cdrom/hash.h"
#include "runtime/overlay/bios_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The tests run no guest code through these; they only fill the two function fields of a backend.
void no_dispatch(CpuContext*, uint32_t) {}
void no_call(CpuContext*, uint32_t, uint32_t) {}

// A player's image that a backend loaded from a built module was made from (bundled 0).
struct ModuleBackend {
    // backend points at desc inside the same object, and once registered the backend is known by
    // its address, so a ModuleBackend must not be copied or moved while it is in use.
    std::string image;
    BiosBackendDescriptor desc{};
    BiosBackend backend{};
    ModuleBackend() {
        image.resize(512 * 1024);
        // The bytes run 3, 10, 17 and so on and repeat after 256, which gives contents with a CRC
        // of their own. Size and CRC are then taken from these same bytes, so a file written from
        // image matches the descriptor.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
        desc.size = static_cast<uint32_t>(image.size());
        desc.crc32 = crc32(image.data(), image.size());
        desc.image_id = "TEST MODULE BIOS";
        desc.bundled = 0;
        backend.descriptor = &desc;
        backend.dispatch = no_dispatch;
        backend.call = no_call;
    }
};

struct Verified {
    bool ok;
    std::string err;
};
// Runs the check and returns its verdict with what it printed for the player. gtest allows one
// stderr capture at a time, so this must not be called inside another one.
Verified verify(const fs::path& path) {
    testing::internal::CaptureStderr();
    const bool ok = verify_bios_image(path.string());
    // Pushes text still held in the stdio buffer into the capture before that is read.
    std::fflush(stderr);
    return {ok, testing::internal::GetCapturedStderr()};
}

// The backend registry and the start-up settings are global, so they are reset on both sides of a
// test. Each test declares this first, which makes its destructor run last. headless is set after
// main_static_init so that the initialisation cannot override it.
struct Fresh {
    Fresh() {
        main_static_init();
        headless = true;
        bios_backend_registry_reset();
    }
    ~Fresh() {
        bios_backend_registry_reset();
        main_static_init();
    }
};

// Identifying and verifying are two steps: the first only reads the file and finds the backend,
// the second also makes that backend the active one. Acceptance prints nothing.
TEST(BiosVerify, TheBuildsOwnImagePassesSilentlyAndActivatesItsBackend) {
    Fresh fresh;
    const fs::path rom = GUEST_DIR "/synthetic_rom.rom";
    uint32_t crc = 0;
    uint64_t size = 0;
    const BiosBackend* b = identify_bios_image(rom.string(), &crc, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, bios_backend_first_with_code());
    EXPECT_EQ(size, 524288u);
    EXPECT_EQ(crc, b->descriptor->crc32);
    EXPECT_EQ(bios_backend_active(), nullptr);   // identifying alone activates nothing
    Verified v = verify(rom);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(bios_backend_active(), b);
}

TEST(BiosVerify, ForeignImagesAreRefusedWithWhatTheBuildAccepts) {
    Fresh fresh;
    ScratchDir dir;
    // The right size with the wrong contents, so only the CRC can tell this image from an accepted
    // one.
    const std::string zeros(524288, '\0');
    write_file(dir.path / "zeros512k.bin", zeros);
    write_file(dir.path / "empty.bin", "");
    const std::string tail =
        " is not an image this build was compiled from.\n\nThis build accepts: (this build ships its own "
        "BIOS)\n\nThe compiled-in code would execute against mismatched data and crash.\n";
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "%08X", crc32(zeros.data(), zeros.size()));
    struct Case { fs::path path; std::string err; };
    // A missing file is reported just like an empty one, with 0 bytes and a CRC of 0, and not as
    // an error of its own.
    const Case cases[] = {
        {dir.path / "zeros512k.bin", std::string("BIOS Mismatch: That BIOS (524288 bytes, CRC32 ") + crc_text + ")" + tail},
        {dir.path / "empty.bin", "BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000)" + tail},
        {dir.path / "missing.bin", "BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000)" + tail},
    };
    for (const Case& c : cases) {
        Verified v = verify(c.path);
        EXPECT_FALSE(v.ok) << c.path;
        EXPECT_EQ(v.err, c.err) << c.path;
        EXPECT_EQ(bios_backend_active(), nullptr) << c.path;   // the active backend stays as it was
    }
}

TEST(BiosVerify, AFileOfAWrongSizeIsToldWithItsOwnCrc) {
    Fresh fresh;
    ScratchDir dir;
    struct Case { const char* name; size_t size; };
    // None of these is 512 KB, yet each is read and gets its real CRC, which the message shows to
    // the player.
    const Case cases[] = {{"half.bin", 256 * 1024}, {"one-meg.bin", 1024 * 1024}, {"odd.bin", 1000}};
    for (const Case& c : cases) {
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
        write_file(dir.path / c.name, bytes);
        char expect[96];
        std::snprintf(expect, sizeof expect, "BIOS Mismatch: That BIOS (%zu bytes, CRC32 %08X) is not an image",
                      c.size, crc32(bytes.data(), bytes.size()));
        uint32_t crc = 0;
        uint64_t size = 0;
        EXPECT_EQ(identify_bios_image((dir.path / c.name).string(), &crc, &size), nullptr) << c.name;
        EXPECT_EQ(crc, crc32(bytes.data(), bytes.size())) << c.name;
        Verified v = verify(dir.path / c.name);
        EXPECT_FALSE(v.ok) << c.name;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(v.err.rfind(expect, 0), 0u) << c.name << ": " << v.err;
    }
}

TEST(BiosVerify, AFileOfNoAcceptedSizeIsRefusedUnread) {
    Fresh fresh;
    ScratchDir dir;
    const fs::path big = dir.path / "big.bin";
    // The comma expression first creates the file, which resize_file needs, and then hands over
    // its path.
    fs::resize_file((write_file(big, ""), big), 2147483648ull);   // sparse: nothing is stored
    // A value that is neither zero nor a likely result, so a CRC written by mistake would show. In
    // the message the CRC is zero instead, which here means that none was calculated.
    uint32_t crc = 0x12345678;
    uint64_t size = 0;
    EXPECT_EQ(identify_bios_image(big.string(), &crc, &size), nullptr);
    EXPECT_EQ(size, 2147483648ull);
    EXPECT_EQ(crc, 0x12345678u);   // no CRC: the contents were never read
    Verified v = verify(big);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.err.rfind("BIOS Mismatch: That BIOS (2147483648 bytes, CRC32 00000000) is not an image", 0), 0u)
        << v.err;
}

// A registered module's image is treated like the build's own: silent acceptance, activation and
// loading. A later refusal must leave the module active.
TEST(BiosVerify, ModuleBackendsAreListedAndMatchedLikeTheBuildsOwn) {
    Fresh fresh;
    ModuleBackend m;
    ASSERT_EQ(bios_backend_register(&m.backend), 1);
    // Only the module's image is named; the wording about the build's own BIOS, seen when nothing
    // else is registered, gives way to it.
    EXPECT_EQ(describe_accepted_bios(), "TEST MODULE BIOS (512 KB)");
    ScratchDir dir;
    write_file(dir.path / "player.bin", m.image);
    Verified v = verify(dir.path / "player.bin");
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(bios_backend_active(), &m.backend);
    EXPECT_EQ(psx_bios_image.crc32, m.desc.crc32);
    // One byte changed: same size, another CRC.
    std::string other = m.image;
    // Flips the lowest bit of one byte, so the size still fits and the CRC does not.
    other[100] ^= 1;
    write_file(dir.path / "other.bin", other);
    v = verify(dir.path / "other.bin");
    EXPECT_FALSE(v.ok);
    EXPECT_NE(v.err.find("This build accepts: TEST MODULE BIOS (512 KB)\n"), std::string::npos) << v.err;
    EXPECT_EQ(bios_backend_active(), &m.backend);
}

// An image with no backend yet can get one built while it is being verified. The fake toolchain
// takes the module from module.c, so rewriting that file decides what the build yields: first a
// module that is refused, then one that loads.
TEST(BiosVerify, AShippedModelIsBuiltLoadedAndActivatedAndARefusedModuleChangesNothing) {
    Fresh fresh;
    ScratchDir dir;
    base_dir_utf8 = bios_test_base();
    const std::string tc = fake_toolchain(base_dir_utf8);
    const BiosBackend* own = bios_backend_first_with_code();
    ASSERT_NE(own, nullptr);
    // Activated beforehand so that "unchanged" can be seen: after the refusal both the active
    // backend and the loaded image must still be these.
    ASSERT_TRUE(bios_backend_activate(own));
    auto image = [&](const char* name, uint32_t crc) {
        // The bytes are made to yield the CRC asked for, so a file can pass for a known model
        // without holding a real BIOS.
        const std::vector<uint8_t> bytes = forged_image(524288, crc);
        write_file(dir.path / name, std::string(bytes.begin(), bytes.end()));
        return dir.path / name;
    };

    // A module the build refuses: the player is told why, and the build's own BIOS stays active.
    TestModule stale{0x37157331u};
    // Flipping one bit makes the hash differ from the expected one whatever its value is, so this
    // module is refused for its codegen hash.
    stale.hash = OVERLAY_CODEGEN_HASH ^ 0x10;
    // The temporary stream is closed at the end of this statement, so the source is complete on
    // disk before verify starts the build.
    std::ofstream(tc + "/module.c") << module_source(stale);
    testing::internal::CaptureStdout();
    Verified v = verify(image("scph1001.bin", 0x37157331u));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(v.ok);
    EXPECT_NE(v.err.find("BIOS Not Prepared: Could not build a backend for this BIOS: freshly built module rejected: "
                         "codegen hash"), std::string::npos) << v.err;
    EXPECT_EQ(bios_backend_active(), own);
    EXPECT_EQ(psx_bios_image.crc32, own->descriptor->crc32);

    // A sound module: built once, loaded and activated.
    std::ofstream(tc + "/module.c") << module_source({0x8D8CB7E4u});
    testing::internal::CaptureStdout();
    v = verify(image("scph5501.bin", 0x8D8CB7E4u));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(v.ok) << v.err << out;
    EXPECT_NE(v.err.find("Preparing your BIOS: SCPH-5501 is not part of this build"), std::string::npos) << v.err;
    // Fatal, because the next line reads through the pointer. The id there belongs to the module,
    // which shows that the build's own backend was replaced.
    ASSERT_NE(bios_backend_active(), nullptr);
    EXPECT_STREQ(bios_backend_active()->descriptor->image_id, "MINE");
    EXPECT_EQ(psx_bios_image.crc32, 0x8D8CB7E4u);
    EXPECT_NE(out.find("psx_bios_module: loaded "), std::string::npos) << out;
}

}  // namespace

// Pack mode end to end without a renderer: uploads and draws reported through the hooks leave
// dump files; dropped into replacements of the reopened pack they are the replacement found for
// the same draw (covering: kinds 2 and 3; partial cover: composed, kind 4).
#include <filesystem>

#include "render/textures/composition.h"
#include "render/textures/pack_worker.h"
#include "render/textures/session_fixture.h"

namespace {

struct PackLookupTest : SessionTest {};

constexpr uint16_t kPageC16At64 = 1 | (2 << 7);

// Dumps the draw of the 16 x 16 C16 upload at (64, 0), moves the dump into replacements and
// reloads; returns the dump's name.
std::string dump_and_install(PackLookupTest& t, int semi) {
    std::filesystem::create_directories(t.dir("pack") / "replacements");
    EXPECT_EQ(t.open(t.dir("pack"), 1, 1), 1);
    g_texpack_session->pack->options.DumpC16Textures = true;
    t.upload(64, 0, 16, 16, pixel_pattern(256, 7));
    TexpackLookup out{};
    EXPECT_EQ(texpack_find_replacement(kPageC16At64, 0, 0, TexelRect{0, 0, 15, 15}, 0, semi, &out), 0);
    texpack_release_lookup(&out);
    EXPECT_EQ(texpack_finish_dumps(g_texpack_session->pack, nullptr, 0), 1);
    std::string name;
    for (auto& e : std::filesystem::directory_iterator(t.dir("pack") / "dumps")) {
        name = e.path().filename().string();
        std::filesystem::copy_file(e.path(), t.dir("pack") / "replacements" / name);
    }
    char err[256] = "";
    EXPECT_EQ(texpack_reload(err, sizeof err), 1) << err;
    return name;
}

int lookup_pack(TexelRect rect, int semi, TexpackLookup* out) {
    for (int i = 0; i < 4; i++) {
        if (texpack_find_replacement_no_gl(kPageC16At64, 0, 0, rect, 0, semi, out)) return 1;
        texpack_wait_worker_idle(g_texpack_session->pack);
    }
    return 0;
}

TEST_F(PackLookupTest, DumpedFileIsTheCandidateForTheSameDraw) {
    struct Case { int semi; int kind; };
    for (const Case c : {Case{0, 2}, Case{1, 3}}) {
        const std::string name = dump_and_install(*this, c.semi);
        DumpKey key;
        ASSERT_TRUE(dump_key_parse(name.c_str(), &key)) << name;
        TexpackLookup out{};
        ASSERT_EQ(lookup_pack(TexelRect{0, 0, 15, 15}, c.semi, &out), 1) << name;
        EXPECT_EQ(out.mode, c.kind);
        EXPECT_EQ(out.width, 16);
        EXPECT_EQ(out.native_w, 16);
        EXPECT_EQ(out.source_x, 0);
        ASSERT_NE(out.pixels, nullptr);
        // Texel (3, 2) of the upload, widened to 8 bits per channel.
        const uint16_t texel = pixel_pattern(256, 7)[2 * 16 + 3];
        EXPECT_EQ(out.pixels[(2 * 16 + 3) * 4], ((texel & 31) * 255 + 15) / 31);
        texpack_release_lookup(&out);

        // A draw that reaches past the upload is composed: replacement inside, VRAM outside.
        vram[5 * 1024 + 64 + 20] = 0x7FFF;
        ASSERT_EQ(lookup_pack(TexelRect{0, 0, 31, 15}, c.semi, &out), 1);
        EXPECT_EQ(out.mode, 4);
        EXPECT_EQ(out.width, 32);
        EXPECT_NE(out.key >> 63, 0u);
        EXPECT_EQ(out.pixels[(2 * 32 + 3) * 4], ((texel & 31) * 255 + 15) / 31);
        EXPECT_EQ(out.pixels[(5 * 32 + 20) * 4 + 3], 255);
        EXPECT_EQ(out.pixels[(5 * 32 + 20) * 4], 255);
        texpack_release_lookup(&out);
        const uint64_t builds = g_texpack_session->stats.composition_builds;
        ASSERT_EQ(lookup_pack(TexelRect{0, 0, 31, 15}, c.semi, &out), 1);  // the same draw: from the cache
        EXPECT_EQ(g_texpack_session->stats.composition_builds, builds);
        texpack_release_lookup(&out);
        texpack_close_session();
        std::filesystem::remove_all(dir("pack"));
    }
}

TEST_F(PackLookupTest, HooksFollowCopiesWithDistinctSourceAndDestination) {
    std::filesystem::create_directories(dir("pack") / "replacements");
    ASSERT_EQ(open(dir("pack"), 1, 1), 1);
    TexturePack* pack = g_texpack_session->pack;
    pack->options.ConvertCopiesToWrites = true;
    upload(0, 0, 32, 32, pixel_pattern(1024, 3));
    ASSERT_EQ(pack->upload_snapshots.size(), 1u);
    g_texpack_ops->note_copy_begin(512, 0, 8, 8, 4, 4);  // source (512, 0), destination (8, 8)
    EXPECT_EQ(g_texpack_session->copy_pending, 1);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) vram[(8 + r) * 1024 + 8 + c] = vram[r * 1024 + 512 + c];
    g_texpack_ops->note_copy_end();
    ASSERT_EQ(pack->upload_snapshots.size(), 1u);
    EXPECT_EQ(pack->upload_snapshots[0].source->pixels[8 * 32 + 8], 0);
    g_texpack_ops->note_copy_end();  // no accepted begin: nothing
    EXPECT_EQ(pack->upload_snapshots.size(), 1u);
    g_texpack_ops->note_write(0, 0, 1025, 1);  // larger than VRAM: everything reset
    EXPECT_TRUE(pack->upload_snapshots.empty());
    g_texpack_ops->note_write(0, 0, 0, 4);  // ignored
}

TEST_F(PackLookupTest, QueuedEventRecordsMapCopiesToSourceThenDestination) {
    std::filesystem::create_directories(dir("pack") / "replacements");
    ASSERT_EQ(open(dir("pack"), 1, 1), 1);
    TexturePack* pack = g_texpack_session->pack;
    pack->options.ConvertCopiesToWrites = true;
    for (uint32_t r = 0; r < 32; r++)
        for (uint32_t c = 0; c < 32; c++) vram[r * 1024 + 128 + c] = uint16_t(r * 32 + c + 1);
    texpack_texture_event(1, 128, 0, 32, 32, 0, 0);  // upload, read from VRAM
    ASSERT_EQ(pack->upload_snapshots.size(), 1u);
    // Copy from (700, 300) into (130, 4): the record holds the destination first.
    texpack_texture_event(3, 130, 4, 4, 4, 700, 300);
    ASSERT_EQ(g_texpack_session->copy_pending, 1);
    for (uint32_t r = 0; r < 4; r++)
        for (uint32_t c = 0; c < 4; c++) vram[(4 + r) * 1024 + 130 + c] = vram[(300 + r) * 1024 + 700 + c];
    texpack_texture_event(4, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(pack->upload_snapshots.size(), 1u);
    const Source& s = *pack->upload_snapshots[0].source;
    EXPECT_EQ(s.x, 128u);
    EXPECT_EQ(s.pixels[4 * 32 + 2], 0);  // the copied (zero) source texels
    EXPECT_EQ(s.pixels[0], 1);
    texpack_texture_event(2, 128, 0, 1, 1, 0, 0);  // write begin drops it
    EXPECT_TRUE(pack->upload_snapshots.empty());
}

}  // namespace

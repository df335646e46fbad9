// Texture-pack session: opening, failures that keep the old session, folder creation, the status
// lines, the generation, the order of renderer calls, reloads that keep tracking, the dumping
// switch and its failure, and hd_diag.
#include <fstream>

#include "render/textures/pack_fixture.h"
#include "render/textures/session_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST_F(SessionTest, OpenAndCloseEdgeCases) {
    std::string err;
    // Empty path with a flag on: refused, nothing changes.
    ASSERT_EQ(open(dir("a"), 1, 0), 1);
    // The pointer and the generation are kept to show that a refused open leaves the very same
    // session installed, not an equal new one.
    TexturePackSession* a = g_texpack_session;
    const uint64_t gen = texpack_generation;
    FakeRenderer::calls().clear();
    char buf[256] = "x";
    EXPECT_EQ(texpack_open_session("", 1, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Select an external texture-pack directory.");
    EXPECT_EQ(texpack_open_session(nullptr, 0, 1, buf, sizeof buf), 0);
    EXPECT_EQ(g_texpack_session, a);
    EXPECT_TRUE(FakeRenderer::calls().empty());

    // A folder named as an asset root without images fails with the scan's message; the old
    // session keeps its flags and counters, and the renderer is never asked anything.
    a->stats.draw_queries = 7;
    fs::create_directories(dir("x-texture-replacements"));
    EXPECT_EQ(open(dir("x-texture-replacements"), 1, 0, &err), 0);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(g_texpack_session, a);
    EXPECT_EQ(a->replacements_on, 1);
    EXPECT_EQ(a->stats.draw_queries, 7u);
    EXPECT_EQ(texpack_generation, gen);
    EXPECT_TRUE(FakeRenderer::calls().empty());

    // Empty path, both flags off: closes.
    EXPECT_EQ(texpack_open_session("", 0, 0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(g_texpack_session, nullptr);
    EXPECT_EQ(g_texpack_ops, nullptr);
    // The close accounts for the single step: neither the refused calls nor the failed scan above
    // used up a generation.
    EXPECT_EQ(texpack_generation, gen + 1);
    EXPECT_EQ(FakeRenderer::calls(), (std::vector<std::string>{"mode:0", "clear"}));

    // Reload without a session.
    EXPECT_EQ(texpack_reload(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "No texture-pack session is active.");
}

// Opening a folder called replacements, in either spelling tested and with or without a trailing
// slash, makes its parent the pack root. So p1/replacements puts dumps in p1, not one level
// deeper.
TEST_F(SessionTest, PackFoldersAreCreatedWhereThePackRootIs) {
    struct Case {
        const char* open;
        const char* created;      // pack root that gets replacements/ and dumps/
        const char* not_created;  // a folder that must not appear
    };
    const Case cases[] = {
        {"new/pack", "new/pack", nullptr},
        {"p1/replacements", "p1", "p1/replacements/replacements"},
        {"p2/Replacements", "p2", "p2/Replacements/dumps"},
        {"p3/replacements/", "p3", "p3/replacements/dumps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        // Both flags are off, yet the folders must appear: creating them belongs to opening a
        // pack, not to switching dumping on.
        ASSERT_EQ(open(dir(c.open), 0, 0), 1);
        EXPECT_TRUE(fs::is_directory(dir(c.created) / "dumps"));
        if (c.not_created) {
            EXPECT_FALSE(fs::exists(dir(c.not_created)));
        }
        if (std::string(c.open) == "p2/Replacements") {
            EXPECT_FALSE(fs::exists(dir("p2/Replacements/replacements")));
            EXPECT_FALSE(fs::exists(dir("p2/replacements")));
        }
        ASSERT_NE(g_texpack_session, nullptr);
        // Only an asset root gets a tracker, so null here shows that the folder was opened as a
        // pack.
        EXPECT_EQ(g_texpack_session->tracker, nullptr);
        // A session with both flags off exists but asks for no tracking.
        EXPECT_EQ(texpack_tracking_on_session(), 0);
    }
}

TEST_F(SessionTest, StatusAndDiagnosticLines) {
    // An unknown option does not fail the open; it adds one to the ignored count and prints a
    // warning on stderr.
    write_text_file(dir("pack/config.yaml"), "bogus_option: 1\n");
    // The open helper captures stdout alone, so stderr needs its own capture around the call.
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(dir("pack"), 1, 0), 1);
    const std::string err_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_stdout, "tanvelisk: texture pack '" + dir("pack").string() + "': 0 replacements, 0 ambiguous, 1 ignored\n");
    EXPECT_EQ(err_text, "tanvelisk: texture pack: unsupported config.yaml option: bogus_option\n");

    // Asset root: the tracker's counts, the pack's ignored count (0).
    write_key_png(dir("assets"), 0x11, 0, 2, 2, 0xFF0000FF);
    ASSERT_EQ(open(dir("assets"), 1, 0), 1);
    EXPECT_EQ(last_stdout, "tanvelisk: texture pack '" + dir("assets").string() + "': 1 replacements, 0 ambiguous, 0 ignored\n");
    HdDiagInfo d;
    hd_diag(&d);
    // Format 1 is an asset root; the HdDiag test expects 2 for a pack and 0 without a session.
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 1u);
}

// Lookup results carry the generation they were made under, so each change of session must give a
// new number. A reload counts as one step, not as a close plus an open. The second round shows
// that the count goes on after a close instead of starting again.
TEST_F(SessionTest, GenerationMovesOnEveryInstallAndClose) {
    uint64_t gen = texpack_generation;
    char buf[64];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(open(dir("g"), 1, 0), 1);
        EXPECT_EQ(texpack_generation, ++gen);
        ASSERT_EQ(texpack_reload(buf, sizeof buf), 1);
        EXPECT_EQ(texpack_generation, ++gen);
        texpack_close_session();
        EXPECT_EQ(texpack_generation, ++gen);
    }
}

TEST_F(SessionTest, ScanAndOpenComeBeforeTheFirstRendererCall) {
    ASSERT_EQ(open(dir("old"), 1, 0), 1);
    FakeRenderer::calls().clear();
    bool first_seen = false, folders_ready = false;
    FakeRenderer::on_call() = [&] {
        // Only the first call is a proof: by a later one the folders could exist even if they had
        // been made too late.
        if (first_seen) return;
        first_seen = true;
        folders_ready = fs::is_directory(dir("new/dumps")) && fs::is_directory(dir("new/replacements"));
    };
    ASSERT_EQ(open(dir("new"), 0, 1), 1);
    EXPECT_TRUE(folders_ready);
    // There is no mode:0 between the sessions, so the renderer's mode is not switched off during
    // the change. Dumping alone is enough for mode:1.
    EXPECT_EQ(FakeRenderer::calls(), (std::vector<std::string>{"clear", "mode:1", "clear"}));
}

TEST_F(SessionTest, ReloadKeepsTrackingAnotherPathDropsIt) {
    const std::vector<uint16_t> px = pixel_pattern(16 * 16, 3);
    // The PNG is named after the checksum of the pixels uploaded below; that is the only link
    // between upload and image. Texpage 0x100 selects direct colour, which has no palette, so the
    // lower half of the key is 0.
    const uint32_t crc = crc32_pixels(px.data(), px.size());
    write_key_png(dir("assets"), crc, 0, 4, 4, 0xFF00FF00);
    write_key_png(dir("other"), 0x1234, 0, 4, 4, 0xFF00FF00);
    ASSERT_EQ(open(dir("assets"), 1, 0), 1);
    upload(0, 0, 16, 16, px);
    // The rectangle's ends are inclusive: 0 to 15 covers all 16 texels.
    const TexelRect rect{0, 0, 15, 15};
    TexpackLookup found{};
    // Images are decoded on a loader thread, so the first lookup may miss; lookup_ready waits for
    // the loader and tries again.
    ASSERT_EQ(lookup_ready(0x100, 0, 0, rect, &found), 1);
    EXPECT_EQ(found.key, uint64_t(crc) << 32);
    texpack_release_lookup(&found);
    const uint64_t first_id = g_texpack_session->tracker->uploads.at(0).id;
    // The upload named an image, so its rectangle is among the recent ones a snapshot load
    // rebuilds tracking from; the reload of the same folder carries that list over.
    const std::vector<uint64_t> recent = g_texpack_session->recent_uploads;
    ASSERT_EQ(recent.size(), 1u);

    char buf[256];
    ASSERT_EQ(texpack_reload(buf, sizeof buf), 1) << buf;
    EXPECT_EQ(g_texpack_session->recent_uploads, recent);
    UploadTracker* t = g_texpack_session->tracker;
    ASSERT_EQ(t->uploads.size(), 1u);
    // The same id means that the tracked upload was carried over, not registered afresh from VRAM.
    EXPECT_EQ(t->uploads[0].id, first_id);
    ASSERT_EQ(lookup_ready(0x100, 0, 0, rect, &found), 1);
    EXPECT_EQ(found.generation, texpack_generation);
    texpack_release_lookup(&found);
    // The id counter has to survive the reload too: the next upload continues at first_id + 1, so
    // no id is given out twice.
    upload(0, 100, 4, 4, pixel_pattern(16, 9));
    EXPECT_EQ(t->uploads.back().id, first_id + 1);

    // A different path starts with an empty tracker, although VRAM still holds the pixels uploaded
    // before.
    ASSERT_EQ(open(dir("other"), 1, 0), 1);
    EXPECT_EQ(g_texpack_session->tracker->uploads.size(), 0u);
    EXPECT_EQ(texpack_find_replacement(0x100, 0, 0, rect, 0, 0, &found), 0);
    texpack_release_lookup(&found);
}

// A real change syncs the renderer first. Switching on then clears and sets the mode, while
// switching off only drops the mode, here to 0 because replacements are off as well. A repeated
// value returns before even the sync.
TEST_F(SessionTest, SwitchingDumpingTwiceDoesNothingTheSecondTime) {
    ASSERT_EQ(open(dir("d"), 0, 0), 1);
    FakeRenderer::calls().clear();
    hd_set_dump(1);
    EXPECT_EQ(FakeRenderer::calls(), (std::vector<std::string>{"sync:hd_set_dump", "clear", "mode:1"}));
    EXPECT_EQ(texpack_dumps_on_session(), 1);
    EXPECT_EQ(texpack_tracking_on_session(), 1);
    FakeRenderer::calls().clear();
    hd_set_dump(1);
    EXPECT_TRUE(FakeRenderer::calls().empty());
    hd_set_dump(0);
    EXPECT_EQ(FakeRenderer::calls(), (std::vector<std::string>{"sync:hd_set_dump", "mode:0"}));
    EXPECT_EQ(texpack_dumps_on_session(), 0);
}

TEST_F(SessionTest, FailedDumpIsReportedNotLatched) {
    ASSERT_EQ(open(dir("d"), 0, 1), 1);
    TexturePack* pack = g_texpack_session->pack;
    // A plain file now stands where the dumps folder was, so the worker cannot create a PNG below
    // that path.
    fs::remove_all(dir("d/dumps"));
    write_text_file(dir("d/dumps"), "not a folder");
    auto image = std::make_shared<Image>();
    image->width = image->height = 2;
    image->rgba.assign(4, 0xFF0000FFu);
    queue_dump_job(pack, "x", image);

    // The failure is expected as soon as this returns, so switching off has to wait for the queued
    // job and collect the worker's error.
    hd_set_dump(0);
    EXPECT_EQ(g_texpack_session->dump_failed, 1);
    // The switch did not take effect: dumps_on keeps its value and dump_failed records the error.
    // hd_diag combines the two, which is why it reports dump 0 while the session stays active.
    EXPECT_EQ(g_texpack_session->dumps_on, 1);
    ASSERT_FALSE(g_texpack_session->last_error.empty());
    HdDiagInfo d;
    hd_diag(&d);
    EXPECT_EQ(d.dump, 0);
    EXPECT_EQ(d.active, 1);
    const std::string diag = d.diagnostic;
    const std::string& last = g_texpack_session->last_error;
    // Just the end is compared, because the diagnostic may put other text before the session's
    // last error.
    EXPECT_EQ(diag.substr(diag.size() - last.size()), last);

    // With the file gone the reload can create the folder again. It clears the failure, and from
    // then on the switch works in both directions.
    fs::remove(dir("d/dumps"));
    char buf[256];
    ASSERT_EQ(texpack_reload(buf, sizeof buf), 1) << buf;
    EXPECT_EQ(g_texpack_session->dump_failed, 0);
    hd_set_dump(0);
    EXPECT_EQ(g_texpack_session->dumps_on, 0);
    EXPECT_EQ(g_texpack_session->dump_failed, 0);
    hd_set_dump(1);
    EXPECT_EQ(g_texpack_session->dumps_on, 1);
    hd_diag(&d);
    EXPECT_EQ(d.dump, 1);
}

// Dumping is already on here, so without the failure this call would do nothing, as the test of
// switching twice shows. A recorded failure makes it a restart that clears both the session's flag
// and the worker's message.
TEST_F(SessionTest, SwitchingOnAfterAFailureRestartsDumping) {
    ASSERT_EQ(open(dir("d"), 0, 1), 1);
    g_texpack_session->dump_failed = 1;
    g_texpack_session->pack->worker_error = "old failure";
    hd_set_dump(1);
    EXPECT_EQ(g_texpack_session->dump_failed, 0);
    EXPECT_TRUE(g_texpack_session->pack->worker_error.empty());
}

TEST_F(SessionTest, HdDiag) {
    HdDiagInfo d;
    hd_diag(&d);
    // Without a session the strings must be empty but never null, so callers can print them
    // unchecked. The renderer is not asked to sync in that case.
    ASSERT_NE(d.root, nullptr);
    ASSERT_NE(d.diagnostic, nullptr);
    EXPECT_STREQ(d.root, "");
    EXPECT_STREQ(d.diagnostic, "");
    EXPECT_EQ(d.active + d.replacements + d.dump + d.format, 0);
    EXPECT_EQ(d.draw_queries + d.gl_uploads + d.replacement_count, 0u);
    EXPECT_TRUE(FakeRenderer::calls().empty());
    hd_diag(nullptr);

    ASSERT_EQ(open(dir("p"), 1, 0), 1);
    texpack_count_gl_texture();
    // Event 0 counts as an upload and event 1 as an eviction, hence 1 and 2 below. The call before
    // it feeds applied_draws.
    texpack_count_gl_cache_event(0);
    texpack_count_gl_cache_event(1);
    texpack_count_gl_cache_event(1);
    FakeRenderer::calls().clear();
    hd_diag(&d);
    EXPECT_EQ(FakeRenderer::calls(), (std::vector<std::string>{"sync:hd_diag"}));
    EXPECT_STREQ(d.root, dir("p").string().c_str());
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.replacements, 1);
    EXPECT_EQ(d.dump, 0);
    EXPECT_EQ(d.applied_draws, 1u);
    EXPECT_EQ(d.gl_uploads, 1u);
    EXPECT_EQ(d.gl_evictions, 2u);
    EXPECT_STREQ(d.diagnostic, "");
    const char* first = d.diagnostic;
    hd_diag(&d);
    // This compares pointers, not characters: an unchanged text is handed out from the same
    // storage. A changed text gets other storage, so the pointer in first still reads as empty at
    // the end.
    EXPECT_EQ(d.diagnostic, first);
    g_texpack_session->last_error = "disk full";
    hd_diag(&d);
    EXPECT_STREQ(d.diagnostic, "disk full");
    EXPECT_STREQ(first, "");   // earlier texts stay valid
}

}  // namespace

namespace {

TEST_F(SessionTest, StartUpOpensTheRootNamedByTheEnvironment) {
    unsetenv("PS1_VELMORA_HD_TEXTURE_ROOT");
    // No root in the environment is not an error: the call reports success and opens nothing.
    EXPECT_EQ(texpack_startup_from_env(), 1);
    EXPECT_EQ(g_texpack_session, nullptr);
    setenv("PS1_VELMORA_HD_TEXTURE_ROOT", dir("envpack").c_str(), 1);
    // The value 10 must count as on, so the flag is not a plain comparison with 1. The missing
    // dump variable counts as off.
    setenv("PS1_VELMORA_HD_REPLACEMENTS", "10", 1);
    unsetenv("PS1_VELMORA_HD_DUMP");
    // This call bypasses the open helper, so the status line has to be captured here to keep it
    // out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(texpack_startup_from_env(), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_texpack_session, nullptr);
    EXPECT_EQ(g_texpack_session->replacements_on, 1);
    EXPECT_EQ(g_texpack_session->dumps_on, 0);

    // A pack already open (a mod's, at launch) gives way to the environment's, with a line.
    setenv("PS1_VELMORA_HD_TEXTURE_ROOT", dir("envpack2").c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(texpack_startup_from_env(), 1);
    const std::string replaced = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_texpack_session, nullptr);
    EXPECT_EQ(g_texpack_session->path, dir("envpack2").string());
    EXPECT_EQ(replaced, "tanvelisk: PS1_VELMORA_HD_TEXTURE_ROOT=" + dir("envpack2").string() +
                            " replaces the texture pack " + dir("envpack").string() + "\n");

    // The name marks an asset root and the folder holds no images, so the scan fails. Start-up
    // must then return 0 and print one line that ends in a newline.
    std::filesystem::create_directories(dir("bad-texture-replacements"));
    setenv("PS1_VELMORA_HD_TEXTURE_ROOT", dir("bad-texture-replacements").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(texpack_startup_from_env(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(err.rfind("VELMORA_TEXTURES failed: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    // The environment belongs to the whole process; variables left set would reach tests that run
    // later. The dump variable was already removed above.
    unsetenv("PS1_VELMORA_HD_TEXTURE_ROOT");
    unsetenv("PS1_VELMORA_HD_REPLACEMENTS");
}

}  // namespace

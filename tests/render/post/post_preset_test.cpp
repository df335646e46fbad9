// The "pfx 1" preset language: messages and line numbers of every refusal, the values a good
// preset stores, the file resolver's folder rule and size limit, the built-in presets, and the
// loader's slots with their printed lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "platform/env.h"
#include "render/gl/gl_draw_state.h"
#include "render/post/post_preset.h"
#include "render/post/post_slots.h"
#include "render/gl/renderer_options.h"

namespace {

const char kPass[] = "pfx 1\npass a\nshader builtin:blur\n";

// Binary mode keeps "\n" as one byte, which the exact size checks on the 1 MiB limit depend on.
// The stream closes when the function returns, so the whole text is on disk before a loader opens
// the path.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// No pass and no shader body is left behind.
void expect_empty(const PostPreset& p, const std::string& row) {
    // The loop walks the entire pass array and not just the first pass_count entries, so a shader
    // body left in a slot after the count was set back to 0 is still found.
    EXPECT_EQ(p.pass_count, 0) << row;
    for (const PostPresetPass& pass : p.passes) EXPECT_EQ(pass.shader, nullptr) << row;
}

// Runs every row through the parser with no file resolver and compares the whole message, line
// prefix included. A row therefore fixes both which check fires and where it fires.
TEST(PostPresetParse, RefusalsNameTheirLineAndLeaveNothing) {
    struct Case {
        std::string text, message;
    };
    const std::string sixteen = [] {
        std::string t = "pfx 1\n";
        for (int i = 0; i < 17; i++) t += "pass p" + std::to_string(i) + "\nshader builtin:blur\n";
        return t;
    }();
    const Case cases[] = {
        {"", "line 0: empty preset"},
        {"pfx 1\n", "line 1: no passes"},
        {"pfx 1", "line 1: no passes"},
        {"# one\n\n  # two\n", "line 3: empty preset"},
        {"pfx 2\npass a\n", "line 1: expected 'pfx 1' first"},
        {"pfx\npass a\n", "line 1: expected 'pfx 1' first"},
        {"pfx 1x\n", "line 1: expected 'pfx 1' first"},
        {"pass a\n", "line 1: expected 'pfx 1' first"},
        {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
        {"pfx 1\npfx 1\n", "line 2: 'pfx' outside a pass"},
        {std::string(kPass) + "pfx 1\n", "line 4: unknown directive 'pfx'"},
        {std::string(kPass) + "colour red\n", "line 4: unknown directive 'colour'"},
        {std::string(kPass) + std::string(40, 'w') + "\n",
         "line 4: unknown directive '" + std::string(31, 'w') + "'"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\npass a # b\n pass a\n", "line 3: duplicate pass 'a'"},
        {sixteen, "line 34: more than 16 passes"},
        {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\nshader #builtin:blur\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\nshader fx.glsl\n", "line 3: built-in presets take built-in shaders only: 'fx.glsl'"},
        {"pfx 1\npass a\nshader builtin:glow\n", "line 3: unknown built-in shader 'glow'"},
        {std::string(kPass) + "input u_tex\n", "line 4: input <sampler> <source>"},
        {std::string(kPass) + "input a source\ninput b source\ninput c mask\ninput d source_down\ninput e source\n",
         "line 8: more than 4 inputs"},
        {std::string(kPass) + "input u_tex previous\n", "line 4: the first pass has no previous"},
        {std::string(kPass) + "input u_tex glow\n",
         "line 4: unknown input 'glow' (source, mask, previous or an earlier pass)"},
        {std::string(kPass) + "input u_tex a\n",
         "line 4: unknown input 'a' (source, mask, previous or an earlier pass)"},
        {std::string(kPass) + "input u_tex b\npass b\nshader builtin:blur\n",
         "line 4: unknown input 'b' (source, mask, previous or an earlier pass)"},
        {std::string(kPass) + "scale 0\n", "line 4: scale must be in (0, 4]"},
        {std::string(kPass) + "scale 4.5\n", "line 4: scale must be in (0, 4]"},
        {std::string(kPass) + "scale nan\n", "line 4: scale must be in (0, 4]"},
        {std::string(kPass) + "scale\n", "line 4: scale must be in (0, 4]"},
        {std::string(kPass) + "format rgb8\n", "line 4: format must be rgba8 or rgba16f"},
        {std::string(kPass) + "filter cubic\n", "line 4: filter must be linear or nearest"},
        {std::string(kPass) + "blend add\n", "line 4: blend must be replace or screen"},
        {std::string(kPass) + "generated\n", "line 4: generated must be reuse or run"},
        {std::string(kPass) + "uniform\n", "line 4: uniform needs a name"},
        {std::string(kPass) + "uniform u_k\n", "line 4: uniform 'u_k' needs 1..4 values"},
        {std::string(kPass) + "uniform u_k # 1\n", "line 4: uniform 'u_k' needs 1..4 values"},
        {std::string(kPass) + "uniform u_k 1 1e\n", "line 4: bad number '1e'"},
        {std::string(kPass) + "uniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\n"
                              "uniform g 1\nuniform h 1\nuniform i\n",
         "line 12: more than 8 uniforms"},
        {"pfx 1\npass a\ninput u_tex source\n", "pass 'a' has no shader"},
        {std::string(kPass) + "blend screen\npass b\nshader builtin:blur\n", "pass 'a': only the last pass may blend"},
    };
    for (const Case& c : cases) {
        // The preset and the message buffer are cleared for every row, so nothing left by an
        // earlier row can satisfy the checks of this one.
        PostPreset p{};
        char msg[256] = {};
        // With both of these arguments null the parser accepts only "builtin:" shaders, which is
        // why the 'fx.glsl' row gets the built-in presets message and not one about opening a
        // file.
        EXPECT_EQ(pfx_parse(c.text.c_str(), "t", nullptr, nullptr, &p, msg, sizeof msg), 0) << c.text;
        EXPECT_EQ(std::string(msg), c.message) << c.text;
        expect_empty(p, c.text);
    }
}

TEST(PostPresetParse, GoodPresetStoresItsValues) {
    // The text collects the lenient cases: extra words after the header, CRLF endings, a tab
    // before a comment, a comment touching a number, and a shader given twice in one pass. "scale
    // 0.5abc" is read as 0.5, whereas a uniform value such as "1e" is refused in the table above.
    const char text[] =
        "# comments and blank lines may come before the header\n\n"
        "  pfx 1 extra words\r\n"
        "pass bright\t# the first pass\r\n"
        "shader builtin:bloom_bright\n"
        "input u_tex source_down\n"
        "input u_mask mask\n"
        "scale 0.5abc\n"
        "format rgba16f\n"
        "filter nearest\n"
        "generated reuse\n"
        "uniform u_v 1 2.5 -3 4 5\n"
        "uniform u_w 0.25#comment\n"
        "pass " "a_name_that_is_much_longer_than_thirty_one\n"
        "shader builtin:blur\n"
        "shader builtin:blur\n"
        "input u_tex previous\n"
        "input u_first bright\n"
        "scale 0.001\n"
        "pass last\n"
        "shader builtin:bloom_composite\n"
        "input u_bloom a_name_that_is_much_longer_than_thirty_one_too\n"
        "scale 4\n"
        "generated reuse\n"
        "blend screen\n";
    PostPreset p{};
    char msg[256] = {};
    // ASSERT stops the test here on failure, because the checks that follow index into passes that
    // would not exist.
    ASSERT_EQ(pfx_parse(text, "my preset", nullptr, nullptr, &p, msg, sizeof msg), 1) << msg;
    EXPECT_STREQ(p.name, "my preset");
    ASSERT_EQ(p.pass_count, 3);
    // The flag belongs to the whole preset; one pass with a mask input, here the first, is enough
    // to set it.
    EXPECT_EQ(p.reads_mask, 1);
    const PostPresetPass& a = p.passes[0];
    EXPECT_STREQ(a.name, "bright");
    EXPECT_STREQ(a.shader, pfx_builtin_shader_text("bloom_bright"));
    EXPECT_FLOAT_EQ(a.scale, 0.5f);
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    EXPECT_EQ(a.blend, 0);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_EQ(a.inputs[0].source, PFX_SOURCE_DOWN);
    EXPECT_STREQ(a.inputs[1].sampler, "u_mask");
    EXPECT_EQ(a.inputs[1].source, PFX_MASK);
    ASSERT_EQ(a.uniform_count, 2);
    EXPECT_EQ(a.uniforms[0].count, 4) << "a fifth value is ignored";
    EXPECT_FLOAT_EQ(a.uniforms[0].values[2], -3.0f);
    EXPECT_EQ(a.uniforms[1].count, 1);
    EXPECT_FLOAT_EQ(a.uniforms[1].values[0], 0.25f);
    const PostPresetPass& b = p.passes[1];
    // The name is cut to 31 characters, which leaves "a_name_that_is_much_longer_than".
    EXPECT_EQ(std::string(b.name), std::string("a_name_that_is_much_longer_than_thirty_one").substr(0, 31));
    EXPECT_FLOAT_EQ(b.scale, 0.001f);
    // An input that reads another pass stores that pass's index. For pass 1, "previous" and the
    // explicit name 'bright' both resolve to index 0.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    const PostPresetPass& c = p.passes[2];
    EXPECT_EQ(c.inputs[0].source, 1) << "names compare after cutting to 31 characters";
    // The text asks for "scale 4", which is within range and parses without error, but the stored
    // value for the last pass is replaced by 1. The "generated reuse" of this pass is likewise
    // replaced by 0.
    EXPECT_FLOAT_EQ(c.scale, 1.0f) << "the last pass always runs at the picture's size";
    EXPECT_EQ(c.generated, 0) << "and on every frame";
    EXPECT_EQ(c.blend, 1);
    // Freeing also sets pass_count back to 0 and clears the shader pointers, so the same object
    // can be parsed into again just below.
    pfx_free(&p);
    expect_empty(p, "after pfx_free");

    // A preset whose only pass blends is valid.
    ASSERT_EQ(pfx_parse("pfx 1\npass x\nshader builtin:blur\nblend screen\n", nullptr, nullptr, nullptr, &p, msg,
                        sizeof msg),
              1)
        << msg;
    // A null preset name is stored as an empty string.
    EXPECT_STREQ(p.name, "");
    pfx_free(&p);
}

// Covers pfx_load_file, which resolves shader paths against the folder of the preset file and not
// the working directory.
TEST(PostPresetParse, UserPresetShadersStayInsideThePresetFolder) {
    ScopedTempDir dir;
    write_file(dir / "fx.pfx", "pfx 1\npass a\nshader sub/body.glsl\ninput u_tex source\n");
    // The folder has to exist before the next write, because an output stream creates files but no
    // directories.
    std::filesystem::create_directory(dir.path() / "sub");
    write_file(dir / "sub/body.glsl", "void main() { o = texture(u_tex, v_uv); }\n");
    PostPreset p{};
    char msg[256] = {};
    ASSERT_EQ(pfx_load_file((dir / "fx.pfx").c_str(), &p, msg, sizeof msg), 1) << msg;
    EXPECT_STREQ(p.passes[0].shader, "void main() { o = texture(u_tex, v_uv); }\n");
    // A preset loaded from a file takes its path as its name, cut to 31 characters like a pass
    // name.
    EXPECT_EQ(std::string(p.name), (dir / "fx.pfx").substr(0, 31));
    pfx_free(&p);

    write_file(dir / "outside.glsl", "void main() {}\n");
    struct Case {
        const char* arg;
        std::string message;
    };
    // The folder rule judges the written path and not where it ends up: "sub\..\x.glsl" would lead
    // back into the folder, yet its ".." component is enough to refuse it. That row also shows
    // that a backslash counts as a separator. Only a path that passes the rule is opened, so the
    // missing file reports the joined path instead.
    const Case cases[] = {
        {"missing.glsl", "line 3: cannot open '" + (dir / "missing.glsl") + "'"},
        {"../outside.glsl", "line 3: shader '../outside.glsl' must be a file inside the preset's folder"},
        {"sub/../../outside.glsl", "line 3: shader 'sub/../../outside.glsl' must be a file inside the preset's folder"},
        {"sub\\..\\x.glsl", "line 3: shader 'sub\\..\\x.glsl' must be a file inside the preset's folder"},
        {"/etc/passwd", "line 3: shader '/etc/passwd' must be a file inside the preset's folder"},
        {"builtin:nope", "line 3: unknown built-in shader 'nope'"},
    };
    for (const Case& c : cases) {
        write_file(dir / "bad.pfx", std::string("pfx 1\npass a\nshader ") + c.arg + "\n");
        EXPECT_EQ(pfx_load_file((dir / "bad.pfx").c_str(), &p, msg, sizeof msg), 0) << c.arg;
        EXPECT_EQ(std::string(msg), c.message) << c.arg;
        expect_empty(p, c.arg);
    }
    // Names that only look like ".." are ordinary files; built-in shaders need no folder.
    write_file(dir / "..x.glsl", "void main() {}\n");
    write_file(dir / "ok.pfx", "pfx 1\npass a\nshader ..x.glsl\npass b\nshader builtin:fxaa\n");
    ASSERT_EQ(pfx_load_file((dir / "ok.pfx").c_str(), &p, msg, sizeof msg), 1) << msg;
    pfx_free(&p);
}

// Checks both sides of the size limit, for the preset itself and for a shader it names.
TEST(PostPresetParse, FilesAboveOneMebibyteAreRefused) {
    ScopedTempDir dir;
    // The header is six bytes and replaces six spaces, so the text stays exactly PFX_MAX_FILE
    // bytes long. What remains is a second line made only of spaces.
    std::string big(size_t(PFX_MAX_FILE), ' ');
    big.replace(0, 6, "pfx 1\n");
    write_file(dir / "max.pfx", big);
    char msg[256] = {};
    PostPreset p{};
    EXPECT_EQ(pfx_load_file((dir / "max.pfx").c_str(), &p, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "line 2: no passes") << "exactly 1 MiB is read";
    // One extra byte crosses the limit. The refusal comes before any parsing, so the message has
    // no line prefix.
    write_file(dir / "big.pfx", big + " ");
    EXPECT_EQ(pfx_load_file((dir / "big.pfx").c_str(), &p, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "'" + (dir / "big.pfx") + "' too large");
    // The same limit for a shader file, behind the line prefix.
    write_file(dir / "body.glsl", big + " ");
    write_file(dir / "fx.pfx", "pfx 1\npass a\nshader body.glsl\n");
    EXPECT_EQ(pfx_load_file((dir / "fx.pfx").c_str(), &p, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "line 3: '" + (dir / "body.glsl") + "' too large");
    expect_empty(p, "oversized shader");
    // A preset file that cannot be opened also reports without a line prefix, unlike a missing
    // shader, which is reported at its directive.
    EXPECT_EQ(pfx_load_file((dir / "none.pfx").c_str(), &p, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "cannot open '" + (dir / "none.pfx") + "'");
}

TEST(PostPresetBuiltin, PresetsParseWithTheirPassTable) {
    PostPreset p{};
    char msg[256] = {};
    ASSERT_EQ(pfx_load_builtin("bloom", &p, msg, sizeof msg), 1) << msg;
    ASSERT_EQ(p.pass_count, 8);
    EXPECT_EQ(p.reads_mask, 1);
    const char* names[8] = {"bright", "h1", "v1", "h2", "v2", "h3", "v3", "composite"};
    // Blur directions for passes 1 to 6, alternating horizontal and vertical with a step that
    // grows from 1 to 3. Pass i uses entry i - 1, so "h2" at index 3 expects {2, 0}.
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (int i = 0; i < 8; i++) {
        const PostPresetPass& pass = p.passes[i];
        EXPECT_STREQ(pass.name, names[i]);
        // The first seven passes share the quarter size, format 1 and reuse; the composite pass at
        // index 7 differs in all of these and is the one that blends.
        EXPECT_FLOAT_EQ(pass.scale, i < 7 ? 0.25f : 1.0f) << i;
        EXPECT_EQ(pass.format, i < 7 ? 1 : 0) << i;
        EXPECT_EQ(pass.generated, i < 7 ? 1 : 0) << i;
        EXPECT_EQ(pass.blend, i == 7 ? 1 : 0) << i;
        if (i >= 1 && i <= 6) {
            // The blur passes form a chain: each reads the pass directly before it, starting from
            // "bright" at index 0.
            EXPECT_EQ(pass.inputs[0].source, i - 1);
            EXPECT_FLOAT_EQ(pass.uniforms[0].values[0], dirs[i - 1][0]);
            EXPECT_FLOAT_EQ(pass.uniforms[0].values[1], dirs[i - 1][1]);
        }
    }
    EXPECT_EQ(p.passes[0].inputs[0].source, PFX_SOURCE_DOWN);
    EXPECT_STREQ(p.passes[0].uniforms[0].name, "u_thr");
    EXPECT_STREQ(p.passes[7].uniforms[0].name, "u_strength");
    // The array has exactly four floats while the call below passes a count of 9, so the count
    // must be limited before the values are copied or the copy would read past the end.
    const float strength[4] = {1.5f, 0, 0, 0};
    EXPECT_EQ(pfx_set_uniform(&p, "u_strength", 9, strength), 1);
    EXPECT_EQ(p.passes[7].uniforms[0].count, 4) << "a count above 4 stores 4";
    // A name that no pass declares returns 0, where a match returns 1.
    EXPECT_EQ(pfx_set_uniform(&p, "u_none", 1, strength), 0);
    pfx_free(&p);
    for (const char* name : {"fxaa", "fxaa_hq"}) {
        ASSERT_EQ(pfx_load_builtin(name, &p, msg, sizeof msg), 1) << msg;
        ASSERT_EQ(p.pass_count, 1);
        EXPECT_EQ(p.reads_mask, 0);
        EXPECT_EQ(p.passes[0].inputs[0].source, PFX_SOURCE);
        // The two presets share the same shape and are told apart here by the first uniform value,
        // 0 for "fxaa" and 1 for "fxaa_hq".
        EXPECT_FLOAT_EQ(p.passes[0].uniforms[0].values[0], std::string(name) == "fxaa" ? 0.0f : 1.0f);
        pfx_free(&p);
    }
    EXPECT_EQ(pfx_load_builtin("crt", &p, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "unknown preset 'crt'");
    EXPECT_EQ(pfx_builtin_shader_text("nope"), nullptr);
}

// The loader's user slot and its printed lines.
class PostLoader : public testing::Test {
protected:
    void SetUp() override {
        env_live_set("PSX_POST_SHADER", nullptr);
        post_presets_reset();
        gl_options_reset();
        gl_draw_state_reset();
    }
    // Runs while the temporary folder still exists, since fixture members are destroyed after
    // TearDown. The slots are thus reset before the files they were loaded from disappear.
    void TearDown() override {
        env_live_set("PSX_POST_SHADER", nullptr);
        post_presets_reset();
        gl_options_reset();
    }
    // Returns only what this one call printed, so an empty result means the call was silent.
    std::string shader(const char* path) {
        testing::internal::CaptureStdout();
        post_shader(path);
        return testing::internal::GetCapturedStdout();
    }
    ScopedTempDir dir;
};

TEST_F(PostLoader, UserPresetLoadsOnceAndABrokenOnePrintsOnce) {
    write_file(dir / "two.pfx", "pfx 1\npass a\nshader builtin:blur\ninput u_tex source\n"
                                "pass b\nshader builtin:bloom_composite\ninput u_bloom a\ninput u_mask mask\n");
    const std::string two = dir / "two.pfx";
    // The printed line counts the passes and adds "mask" because the second pass reads it.
    EXPECT_EQ(shader(two.c_str()), "tanvelisk: post shader '" + two + "' (2 passes, mask)\n");
    EXPECT_EQ(post_shader_loaded(), 1);
    EXPECT_TRUE(gl_options.post_fx_mask_needed) << "the user preset reads the mask";
    EXPECT_TRUE(gl_options.precise_depth_wanted);

    write_file(dir / "bad.pfx", "pfx 1\npass a\nscale 9\n");
    const std::string bad = dir / "bad.pfx";
    EXPECT_EQ(shader(bad.c_str()), "tanvelisk: post effect '" + bad + "' not loaded: line 3: scale must be in (0, 4]\n");
    EXPECT_EQ(post_shader_loaded(), 0);
    // The failed load replaces the earlier preset, so the mask request that one had raised must be
    // dropped as well.
    EXPECT_FALSE(gl_options.post_fx_mask_needed);
    testing::internal::CaptureStdout();
    // The failure is remembered in the slot. Without that, a caller that asks repeatedly would
    // open the file and print the error every time.
    for (int i = 0; i < 100; i++) EXPECT_EQ(post_preset_ensure_loaded(POST_SLOT_USER), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a failed slot is not tried again";
    expect_empty(post_slots[POST_SLOT_USER].preset, "failed slot");

    // A null path clears the user slot without printing, and the stored path becomes an empty
    // string.
    EXPECT_EQ(shader(nullptr), "");
    EXPECT_EQ(post_shader_loaded(), 0);
    EXPECT_STREQ(post_setting.post_shader_path, "");
}

TEST_F(PostLoader, EnvironmentPathHoldsForTheWholeRun) {
    write_file(dir / "one.pfx", "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n"
                                "pass b\nshader builtin:blur\ninput u_tex a\n");
    const std::string one = dir / "one.pfx";
    env_live_set("PSX_POST_SHADER", one.c_str());
    // The environment value wins over the path passed in, and the file named there is the one
    // loaded and printed. Neither pass reads the mask, so the line ends after the pass count.
    EXPECT_EQ(shader("/elsewhere.pfx"), "tanvelisk: post shader '" + one + "' (2 passes)\n");
    EXPECT_EQ(shader(nullptr), "") << "already loaded";
    // The stored path is the one from the environment, even after a call with null that would
    // otherwise clear it.
    EXPECT_STREQ(post_setting.post_shader_path, one.c_str());
    // An empty value switches the user preset off for the whole run.
    post_presets_reset();
    env_live_set("PSX_POST_SHADER", "");
    EXPECT_EQ(shader(one.c_str()), "");
    // Removing the variable now changes nothing: the empty value was taken by the call above and
    // holds until the next reset, so the path argument is still ignored. An empty value is thus
    // not the same as an unset one.
    env_live_set("PSX_POST_SHADER", nullptr);
    EXPECT_EQ(shader(one.c_str()), "");
    EXPECT_EQ(post_shader_loaded(), 0);
    EXPECT_STREQ(post_setting.post_shader_path, "");
}

// The built-in slots load silently from text in the program, and the mask request follows the
// bloom strength.
TEST_F(PostLoader, BuiltinSlotsLoadAndBloomNeedsTheMask) {
    testing::internal::CaptureStdout();
    for (int s : {POST_SLOT_BLOOM, POST_SLOT_FXAA, POST_SLOT_FXAA_HQ}) EXPECT_EQ(post_preset_ensure_loaded(s), 1) << s;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(post_preset_ensure_loaded(POST_SLOT_USER), 0) << "no path";
    // Ends the capture and drops its text; only the return value matters here. A capture has to be
    // ended before another can begin.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(post_slot_reads_mask(POST_SLOT_BLOOM));
    EXPECT_FALSE(post_slot_reads_mask(POST_SLOT_FXAA));
    // The user slot is empty in this test, so bloom alone decides the flag: a strength of 0.5
    // raises it and 0 clears it, although the bloom preset stays loaded.
    set_bloom(0.5f);
    EXPECT_TRUE(gl_options.post_fx_mask_needed);
    set_bloom(0.0f);
    EXPECT_FALSE(gl_options.post_fx_mask_needed);
}

}  // namespace

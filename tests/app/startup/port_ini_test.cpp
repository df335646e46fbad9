#include "app/startup/port_ini.h"

#include "app/app_testlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> load_text(const ScratchDir& dir, const std::string& text) {
    fs::path p = dir.path / "velmora-port.ini";
    write_file(p, text);
    PortIni ini;
    port_ini_load(ini, p.string());
    EXPECT_EQ(ini.path, p.string());
    return ini.values;
}

using Map = std::map<std::string, std::string>;

TEST(PortIni, LinesBecomeRawKeyValuePairs) {
    struct Case { std::string text; Map expect; };
    const Case cases[] = {
        {"fill=1\naspect=16:9\n", {{"fill", "1"}, {"aspect", "16:9"}}},
        {"key=a=b\n", {{"key", "a=b"}}},                                  // first '=' splits
        {"=orphan\n#comment=1\nno equals sign\n", {}},                    // ignored lines
        {"a#b=c#d\n", {{"a#b", "c#d"}}},                                  // '#' inside is text
        {" key = value \n", {{" key ", " value "}}},                      // spaces kept
        {"fill=1\r\nwidth=1280\r\n", {{"fill", "1"}, {"width", "1280"}}}, // CR LF
        {"fill=0\nfill=1\n", {{"fill", "1"}}},                            // last duplicate wins
        {"empty=\nlast=no newline", {{"empty", ""}, {"last", "no newline"}}},
        {"a=x\r\r\n", {{"a", "x\r"}}},                                    // only one CR is dropped
        {"k=\xff\xfe\x01", {{"k", "\xff\xfe\x01"}}},  // bytes as they stand
    };
    ScratchDir dir;
    for (const Case& c : cases) EXPECT_EQ(load_text(dir, c.text), c.expect) << c.text;
}

TEST(PortIni, CrLfAndLfFilesGiveTheSameMap) {
    ScratchDir dir;
    EXPECT_EQ(load_text(dir, "aa=off\r\nfill=0\r\nplayer0.guid=03000000\r\n"),
              load_text(dir, "aa=off\nfill=0\nplayer0.guid=03000000\n"));
}

TEST(PortIni, MissingFileLeavesAnEmptyMapButKeepsThePath) {
    ScratchDir dir;
    PortIni ini;
    ini.values["stale"] = "1";
    port_ini_load(ini, (dir.path / "absent.ini").string());
    EXPECT_TRUE(ini.values.empty());
    EXPECT_EQ(ini.path, (dir.path / "absent.ini").string());
    port_ini_load(ini, dir.path.string());   // a folder cannot be read either
    EXPECT_TRUE(ini.values.empty());
    // Nor a named pipe: the start does not wait for a writer.
    ASSERT_TRUE(make_fifo((dir.path / "pipe.ini").string()));
    ini.values["stale"] = "1";
    port_ini_load(ini, (dir.path / "pipe.ini").string());
    EXPECT_TRUE(ini.values.empty());
}

TEST(PortIni, LookupsAnswerStoredValuesOrFallbacks) {
    PortIni ini;
    ini.values = {{"empty", ""}, {"a", "-1"}, {"b", "32767"}, {"c", "32768"}, {"d", "-2"}, {"e", "12px"},
                  {"f", "  42"}, {"g", "+7"}, {"h", "42 "}, {"i", "0x10"}, {"j", "99999999999999999999"},
                  {"k", std::string("1\0" "2", 3)}, {"l", "   "}};
    EXPECT_EQ(port_ini_get(ini, "empty", "fb"), "");
    EXPECT_EQ(port_ini_get(ini, "absent", "fb"), "fb");
    struct Case { const char* key; int expect; };
    const Case cases[] = {{"a", -1}, {"b", 32767}, {"c", 5}, {"d", 5}, {"e", 5}, {"f", 42}, {"g", 7},
                          {"h", 5}, {"i", 5}, {"j", 5}, {"k", 5}, {"l", 5}, {"empty", 5}, {"absent", 5}};
    for (const Case& c : cases) EXPECT_EQ(port_ini_get_int(ini, c.key, 5), c.expect) << c.key;
}

// Clears every variable the export may touch, for one test.
struct ExportEnv {
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    ExportEnv() {
        for (const char* n : {"PS1_VELMORA_FILL_SCREEN", "PS1_VELMORA_OUTPUT_ASPECT", "PS1_VELMORA_WINDOW_WIDTH",
                              "PS1_VELMORA_WINDOW_HEIGHT", "PS1_VELMORA_REFRESH_HZ", "PSX_INTERNAL_RESOLUTION",
                              "PSX_AA_MODE", "PSX_TEXTURE_FILTER", "PSX_GEOMETRY_CORRECTION",
                              "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_COLOR", "PSX_TEXTURE_LOD",
                              "PSX_ANISO", "PSX_FMV_CHROMA", "PSX_VSYNC", "PSX_BLOOM", "PSX_POST_SHADER",
                              "PS1_VELMORA_TEST_ORIGINAL"})
            vars.push_back(std::make_unique<ScopedEnv>(n, nullptr));
    }
};

std::string env_or(const char* name, const char* fallback = "<unset>") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

TEST(PortIniExport, KeysBecomeTheirVariables) {
    ExportEnv env;
    ScopedEnv preset("PSX_AA_MODE", "fxaa");   // replaced by the ini's value
    g_port_ini = PortIni{"/games/velmora/velmora-port.ini",
                         {{"fill", "0"}, {"aspect", "16:9"}, {"width", "1920"}, {"height", "1080"},
                          {"refresh", "144"}, {"resolution", "1440p"}, {"aa", "fxaa_hq"}, {"filter", "3"},
                          {"geometry", "1"}, {"perspective", "1"}, {"cpu", "2"}, {"color", "1"}, {"lod", "1"},
                          {"aniso", "16"}, {"fmv", "1"}, {"vsync", "-1"}, {"bloom", "0.25"}, {"style", "vibrant"},
                          {"fullscreen", "2"}, {"unrelated", "x"}}};
    export_port_settings_env();
    const std::pair<const char*, const char*> expect[] = {
        {"PS1_VELMORA_FILL_SCREEN", "0"}, {"PS1_VELMORA_OUTPUT_ASPECT", "16:9"}, {"PS1_VELMORA_WINDOW_WIDTH", "1920"},
        {"PS1_VELMORA_WINDOW_HEIGHT", "1080"}, {"PS1_VELMORA_REFRESH_HZ", "144"}, {"PSX_INTERNAL_RESOLUTION", "1440p"},
        {"PSX_AA_MODE", "fxaa_hq"}, {"PSX_TEXTURE_FILTER", "3"}, {"PSX_GEOMETRY_CORRECTION", "1"},
        {"PSX_PERSPECTIVE_TEXTURING", "1"}, {"PSX_PGXP_CPU_MODE", "2"}, {"PSX_PGXP_COLOR", "1"},
        {"PSX_TEXTURE_LOD", "1"}, {"PSX_ANISO", "16"}, {"PSX_FMV_CHROMA", "1"}, {"PSX_VSYNC", "-1"},
        {"PSX_BLOOM", "0.25"}, {"PSX_POST_SHADER", "/games/velmora/velmora-postfx/vibrant.pfx"},
    };
    for (const auto& [name, value] : expect) EXPECT_EQ(env_or(name), value) << name;
    g_port_ini = PortIni{};
}

TEST(PortIniExport, OriginalModeStylesEmptyValuesAndTheFillDefault) {
    struct Case {
        Map values;
        const char* test_original;      // PS1_VELMORA_TEST_ORIGINAL, null = unset
        const char* fill_before;        // PS1_VELMORA_FILL_SCREEN before the export
        std::string fill, width, resolution, shader;
    };
    const Case cases[] = {
        {{}, nullptr, nullptr, "1", "<unset>", "<unset>", "<unset>"},                 // the default
        {{}, nullptr, "0", "0", "<unset>", "<unset>", "<unset>"},                     // environment kept
        {{{"fill", ""}, {"width", ""}}, nullptr, nullptr, "1", "<unset>", "<unset>", "<unset>"},  // empty: skipped
        {{{"width", "800"}, {"resolution", "4k"}, {"style", "neutral"}}, "1", nullptr, "1", "800", "<unset>",
         "<unset>"},                                                                   // window keys only
        {{{"width", "800"}, {"resolution", "4k"}}, "0", nullptr, "1", "800", "4k", "<unset>"},
        {{{"style", "Vibrant"}}, nullptr, nullptr, "1", "<unset>", "<unset>", "<unset>"},   // exact names only
        {{{"style", "neutral"}}, nullptr, nullptr, "1", "<unset>", "<unset>", "/p/velmora-postfx/neutral.pfx"},
    };
    for (const Case& c : cases) {
        ExportEnv env;
        ScopedEnv orig("PS1_VELMORA_TEST_ORIGINAL", c.test_original);
        ScopedEnv fill("PS1_VELMORA_FILL_SCREEN", c.fill_before);
        g_port_ini = PortIni{"/p/velmora-port.ini", c.values};
        export_port_settings_env();
        EXPECT_EQ(env_or("PS1_VELMORA_FILL_SCREEN"), c.fill);
        EXPECT_EQ(env_or("PS1_VELMORA_WINDOW_WIDTH"), c.width);
        EXPECT_EQ(env_or("PSX_INTERNAL_RESOLUTION"), c.resolution);
        EXPECT_EQ(env_or("PSX_POST_SHADER"), c.shader);
    }
    g_port_ini = PortIni{};
}

TEST(PortIniSave, WritesTheBannerAndKeysInByteOrderAndKeepsTheOldFile) {
    ScratchDir dir;
    fs::path p = dir.path / "velmora-port.ini";
    write_file(p, "fill=0\n");
    PortIni ini;
    port_ini_load(ini, p.string());
    ini.values["aspect"] = "16:9";
    ini.values["aa"] = "fxaa";
    ini.values["Zed"] = "upper case sorts first";
    ini.values["fill"] = "1";
    ASSERT_TRUE(port_ini_save(ini));
    EXPECT_EQ(read_file(p), "# Quendalor native port settings\nZed=upper case sorts first\naa=fxaa\naspect=16:9\nfill=1\n");
    EXPECT_EQ(read_file(dir.path / "velmora-port.ini.bak"), "fill=0\n");
    EXPECT_FALSE(fs::exists(dir.path / "velmora-port.ini.tmp"));

    // Round trip: what was written loads back as the same map (the banner is a comment).
    PortIni back;
    port_ini_load(back, p.string());
    EXPECT_EQ(back.values, ini.values);

    // A second save keeps the first save's file as the backup.
    ini.values["fill"] = "0";
    ASSERT_TRUE(port_ini_save(ini));
    EXPECT_NE(read_file(dir.path / "velmora-port.ini.bak").find("fill=1\n"), std::string::npos);
    EXPECT_NE(read_file(p).find("fill=0\n"), std::string::npos);
}

// Whatever map a file loads as, saving it and loading the result gives that map again, values
// that end in carriage returns included (the loader drops one CR before the line feed).
TEST(PortIniSave, SaveThenLoadGivesTheSameMap) {
    const char* const texts[] = {
        "a=b\r\r\n", "a=\r\r\n", "a=b\r\r\r\nc=d\r\n", "k\r=v\r\n", "a=\rb\r\r",
        "fill=1\r\nwidth=1280\r\n", "key=a=b\n", "empty=\nlast=no newline", "k=\xff\xfe\x01",
    };
    ScratchDir dir;
    for (const char* text : texts) {
        const Map first = load_text(dir, text);
        PortIni ini{(dir.path / "velmora-port.ini").string(), first};
        ASSERT_TRUE(port_ini_save(ini)) << text;
        PortIni back;
        port_ini_load(back, ini.path);
        EXPECT_EQ(back.values, first) << ::testing::PrintToString(std::string(text));
    }
}

TEST(PortIniSave, FirstSaveWithoutAnOldFileMakesNoBackup) {
    ScratchDir dir;
    PortIni ini{(dir.path / "velmora-port.ini").string(), {{"fill", "1"}}};
    ASSERT_TRUE(port_ini_save(ini));
    EXPECT_EQ(read_file(ini.path), "# Quendalor native port settings\nfill=1\n");
    EXPECT_FALSE(fs::exists(dir.path / "velmora-port.ini.bak"));
}

TEST(PortIniSave, FailureLeavesTheFileUnchanged) {
    ScratchDir dir;
    // The target is a folder: nothing can replace it, and the old backup is kept.
    fs::path folder = dir.path / "velmora-port.ini";
    fs::create_directories(folder / "inside");
    PortIni blocked{folder.string(), {{"fill", "1"}}};
    EXPECT_FALSE(port_ini_save(blocked));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));

    PortIni no_path;
    EXPECT_FALSE(port_ini_save(no_path));

    // A folder that cannot be written to (only meaningful when not running as root).
    fs::path ro = dir.path / "ro";
    fs::create_directories(ro);
    write_file(ro / "velmora-port.ini", "fill=0\n");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    write_file(ro / "probe", "x");
    bool writable = fs::exists(ro / "probe");
    if (!writable) {
        PortIni ini{(ro / "velmora-port.ini").string(), {{"fill", "1"}}};
        EXPECT_FALSE(port_ini_save(ini));
        EXPECT_EQ(read_file(ro / "velmora-port.ini"), "fill=0\n");
        EXPECT_FALSE(fs::exists(ro / "velmora-port.ini.bak"));
    }
    fs::permissions(ro, fs::perms::owner_all);
}

}  // namespace

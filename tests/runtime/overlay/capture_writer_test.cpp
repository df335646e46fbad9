#include "runtime/overlay/capture_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/json_check_testlib.h"
#include "overlay_testlib.h"
#include "platform/fs.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/overlay_capture.h"

namespace fs = std::filesystem;

namespace {

// A synthetic snapshot: RAM bytes and the four word bitmaps, with pages selected by hand.
struct Synthetic {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> executed = std::vector<uint32_t>(65536);
    std::vector<uint32_t> entry = std::vector<uint32_t>(65536);
    std::vector<uint32_t> segments = std::vector<uint32_t>(3 * 65536);
    uint32_t pages[64] = {};

    Synthetic() : ram(guest_ram_size) {
        for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 7 + (i >> 12));
    }
    static void set(std::vector<uint32_t>& map, uint32_t off) { map[off >> 7] |= 1u << ((off >> 2) & 31); }
    void select(uint32_t page) { pages[page >> 5] |= 1u << (page & 31); }
    void ran(uint32_t off) {
        set(executed, off);
        select(off / 4096);
    }
    void entered(uint32_t off, int plane) {
        set(entry, off);
        if (plane >= 0) {
            std::vector<uint32_t> one(65536);
            set(one, off);
            segments[size_t(plane) * 65536 + (off >> 7)] |= one[off >> 7];
        }
        select(off / 4096);
    }
    uint64_t write(const char* reason, uint64_t seq) {
        return overlay_capture_write_snapshot(16, pages, entry.data(), segments.data(), executed.data(), ram.data(),
                                              reason, seq);
    }
};

std::string start_store(bool durable = false, const char* immutable = nullptr, const char* game = "SLUS-000.01") {
    overlay_test_power_on();
    overlay_capture_reset();
    capture_writer_reset();
    const std::string dir = overlay_test_dir("capture");
    EXPECT_TRUE(overlay_capture_path_set((dir + "/overlay_captures.json").c_str()));
    testing::internal::CaptureStdout();
    overlay_capture_history_configure(durable, immutable, game);
    testing::internal::GetCapturedStdout();
    return dir;
}

// The members of one entry, by name, from the fixed layout the writer uses.
std::vector<std::string> member(const std::string& text, const std::string& key) {
    std::vector<std::string> out;
    const std::string tag = "    \"" + key + "\": ";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        const size_t begin = at + tag.size();
        size_t end = text.find('\n', begin);
        std::string v = text.substr(begin, end - begin);
        if (!v.empty() && v.back() == ',') v.pop_back();
        out.push_back(v);
    }
    return out;
}

std::vector<uint8_t> base64_decode(const std::string& quoted) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : quoted) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

TEST(CaptureWriter, EntriesSplitAtPage16AndTheFloorWithTheirAddressForms) {
    const std::string dir = start_store();
    const uint32_t saved_floor = overlay_region_floor;
    overlay_region_floor = 0x40000;   // page 64
    Synthetic s;
    s.ran(0xF000);                      // page 15
    s.entered(0x10004, 0);              // page 16, entered through kuseg
    s.ran(0x3F010);                     // page 63
    s.entered(0x40008, 1);              // page 64, through kseg0
    s.entered(0x4000C, 2);              // through kseg1
    s.ran(0x1FF000);                    // the last page of 2 MB
    s.select(0x100);                    // a selected page where nothing ran: no entry
    const uint64_t hash = s.write("test", 1);
    ASSERT_NE(hash, 0u);
    overlay_region_floor = saved_floor;
    const std::string text = read_text(dir + "/overlay_captures.json");
    EXPECT_EQ(json_error(text), "") << text.substr(0, 400);
    EXPECT_EQ(member(text, "load_addr"),
              (std::vector<std::string>{"\"0x8000F000\"", "\"0x80010000\"", "\"0x8003F000\"", "\"0x80040000\"",
                                        "\"0x801FF000\""}));
    EXPECT_EQ(member(text, "size"), (std::vector<std::string>{"4100", "4100", "4100", "4100", "4096"}));
    EXPECT_EQ(member(text, "guard_bytes"), (std::vector<std::string>{"4", "4", "4", "4", "0"}));
    EXPECT_EQ(member(text, "seeds"), member(text, "dispatch_entry_pcs"));
    for (const std::string& f : member(text, "function_entry_pcs")) EXPECT_EQ(f, "[]");
    const auto segs = member(text, "dispatch_entry_segments");
    ASSERT_EQ(segs.size(), 5u);
    EXPECT_EQ(segs[1], "{\"kuseg\": [\"0x00010004\"], \"kseg0\": [], \"kseg1\": []}");
    EXPECT_EQ(segs[3], "{\"kuseg\": [], \"kseg0\": [\"0x80040008\"], \"kseg1\": [\"0xA004000C\"]}");
    EXPECT_EQ(member(text, "executed_pcs")[0], "[\"0x8000F000\"]");
    EXPECT_EQ(member(text, "dispatch_entry_pcs")[3], "[\"0x80040008\", \"0x8004000C\"]");
    const auto b64 = member(text, "bytes_b64");
    const auto bytes = base64_decode(b64[0]);
    ASSERT_EQ(bytes.size(), 4100u);
    EXPECT_EQ(std::memcmp(bytes.data(), s.ram.data() + 0xF000, bytes.size()), 0);
    EXPECT_EQ(base64_decode(b64[4]).size(), 4096u);

    // The hash is the store's FNV-1a over the file.
    EXPECT_EQ(hash, capture_hash_update(CAPTURE_HASH_BASIS, text.data(), text.size()));
    EXPECT_TRUE(fs::exists(dir + "/overlay_captures.json.d/" + [&] {
        char b[32];
        std::snprintf(b, sizeof b, "%016llX.json", (unsigned long long)hash);
        return std::string(b);
    }()));
}

TEST(CaptureWriter, NothingRanGivesAnEmptyList) {
    const std::string dir = start_store();
    Synthetic s;
    s.select(20);
    ASSERT_NE(s.write("test", 1), 0u);
    EXPECT_EQ(read_text(dir + "/overlay_captures.json"), "[\n\n]\n");
}

TEST(CaptureWriter, HistoryKeepsOneCopyPerContentAndTheLatestFollowsTheSequence) {
    const std::string dir = start_store();
    const std::string hist = dir + "/overlay_captures.json.d";
    Synthetic a;
    a.ran(0x20000);
    const uint64_t ha = a.write("test", 2);
    EXPECT_EQ(a.write("test", 3), ha);
    EXPECT_EQ(files_starting(hist, "").size(), 1u) << "identical content adds nothing";

    // Another content whose name is taken by different bytes goes to "-1".
    Synthetic b;
    b.ran(0x30000);
    const std::string latest_a = read_text(dir + "/overlay_captures.json");
    char name[32];
    const uint64_t hb = b.write("test", 4);
    ASSERT_NE(hb, 0u);
    std::snprintf(name, sizeof name, "%016llX", (unsigned long long)hb);
    fs::remove(hist + "/" + name + ".json");
    write_file_text(hist + "/" + name + ".json", "other bytes");
    EXPECT_EQ(b.write("test", 5), hb);
    EXPECT_TRUE(fs::exists(hist + "/" + name + "-1.json"));
    EXPECT_EQ(read_text(hist + "/" + name + "-1.json"), read_text(dir + "/overlay_captures.json"));

    // A lower sequence finishing later leaves the latest file alone but is kept in the history.
    const std::string latest = read_text(dir + "/overlay_captures.json");
    Synthetic c;
    c.ran(0x50000);
    const uint64_t hc = c.write("test", 1);
    ASSERT_NE(hc, 0u);
    EXPECT_EQ(read_text(dir + "/overlay_captures.json"), latest);
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)hc);
    EXPECT_TRUE(fs::exists(hist + "/" + name));
    EXPECT_NE(latest, latest_a);
    EXPECT_TRUE(files_starting(dir, "overlay_captures.json.").size() == 1u) << "no temporary file is left";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

TEST(CaptureWriter, AddendumRecordsEachNewContentOnce) {
    const std::string dir = start_store(true, nullptr, "a b/c");
    EXPECT_STREQ(overlay_capture_game_tag(), "a_b_c");
    Synthetic s;
    s.ran(0x20000);
    const uint64_t h = s.write("autocap", 1);
    EXPECT_EQ(s.write("autocap", 2), h);
    const std::string add = read_text(dir + "/overlay_captures.addendum.jsonl");
    const auto lines = lines_of(add);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json_error(lines[0]), "");
    char head[256];
    EXPECT_EQ(lines[0].rfind("{\"schema\":\"tanvelisk overlay capture addendum v1\",\"game\":\"a_b_c\",\"session\":\"", 0),
              0u)
        << lines[0].substr(0, 200);
    std::snprintf(head, sizeof head, "\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"%016llX\",\"captures\":[{",
                  (unsigned long long)h);
    EXPECT_NE(lines[0].find(head), std::string::npos);
    EXPECT_EQ(lines[0].find("\": "), std::string::npos) << "compact";
    EXPECT_NE(lines[0].find("[{\"schema\":\"tanvelisk overlay capture v3\",\"load_addr\":\"0x80020000\""), std::string::npos);

    // A cut last line gets its newline before the next one.
    write_file_text(dir + "/overlay_captures.addendum.jsonl", add + "{\"cut");
    Synthetic t;
    t.ran(0x30000);
    ASSERT_NE(t.write("autocap", 3), 0u);
    const auto after = lines_of(read_text(dir + "/overlay_captures.addendum.jsonl"));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], "{\"cut");
    EXPECT_EQ(json_error(after[2]), "");

    const std::string long_id(80, 'x');
    start_store(true, nullptr, long_id.c_str());
    EXPECT_EQ(std::string(overlay_capture_game_tag()), std::string(63, 'x'));
    start_store(true, nullptr, nullptr);
    EXPECT_STREQ(overlay_capture_game_tag(), "UNKNOWN");
}

int (*saved_create)(const char*);
std::string refuse_under;
int refusing_create(const char* path) {
    if (!refuse_under.empty() && std::string(path).rfind(refuse_under, 0) == 0) {
        errno = EACCES;
        return -1;
    }
    return saved_create(path);
}

TEST(CaptureWriter, ImmutableCopiesAndTheirFallback) {
    const std::string immutable = overlay_test_dir("immutable");
    const std::string dir = start_store(true, immutable.c_str(), "GAME");
    Synthetic s;
    s.ran(0x20000);
    const uint64_t h = s.write("autocap", 1);
    auto lines = lines_of(read_text(dir + "/overlay_captures.addendum.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"schema\":\"tanvelisk overlay capture addendum v2\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"snapshot\":\"" + immutable + "/GAME_"), std::string::npos) << lines[0];
    EXPECT_EQ(files_starting(immutable, "GAME_").size(), 1u);

    // The copy fails (the folder refuses new files): a form 1 line, and the same content is
    // tried again next time.
    saved_create = fs_replace_create_step;
    fs_replace_create_step = refusing_create;
    refuse_under = immutable;
    Synthetic t;
    t.ran(0x30000);
    testing::internal::CaptureStderr();
    const uint64_t ht = t.write("autocap", 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tanvelisk: failed to persist overlay capture snapshot " + immutable + "/GAME_"),
              std::string::npos)
        << err;
    lines = lines_of(read_text(dir + "/overlay_captures.addendum.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"captures\":[{"), std::string::npos);
    refuse_under.clear();
    fs_replace_create_step = saved_create;
    EXPECT_EQ(t.write("autocap", 3), ht);
    lines = lines_of(read_text(dir + "/overlay_captures.addendum.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("\"sequence\":3"), std::string::npos);
    EXPECT_NE(lines[2].find("\"snapshot\":"), std::string::npos);
    EXPECT_NE(h, ht);
}

TEST(CaptureWriter, OverlongPathIsRefused) {
    start_store();
    const std::string path(768, 'p');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(overlay_capture_path_set(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tanvelisk: overlay capture path is too long (768 bytes)\n");
    EXPECT_TRUE(overlay_capture_path_set(std::string(767, 'p').c_str()));
    overlay_capture_path_set(nullptr);
    EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
    overlay_capture_reset();
}

TEST(CaptureWriter, Base64) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        std::string out;
        base64_append(out, reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in));
        EXPECT_EQ(out, c.out) << c.in;
    }
}

}  // namespace

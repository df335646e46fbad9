// Asset-root scan on folders made here: where the images and "Hashes.ini" are found, the name
// and "Hashes.ini" grammars, duplicate keys, the pack identity and every failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/temp_dir.h"
#include "render/textures/asset_root.h"
#include "render/textures/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

using TrackerPtr = std::unique_ptr<UploadTracker, void (*)(UploadTracker*)>;

// Scans root; the tracker (null on failure) and the message.
TrackerPtr scan_root(const fs::path& root, std::string* err = nullptr, const char* text = nullptr) {
    // The pointer starts at a bogus non-null value and the buffer at "x", so the two checks below
    // can tell a call that resets its outputs from one that leaves them alone: failure has to
    // store null, success has to empty the message.
    UploadTracker* t = reinterpret_cast<UploadTracker*>(uintptr_t(1));
    char buf[256] = "x";
    const std::string root_text = root.string();
    // A non-null text goes to the scan as it stands; root is used only when text is null. That
    // lets a test hand over the empty string itself.
    const int rc = texpack_scan_asset_root(text ? text : root_text.c_str(), &t, buf, sizeof buf);
    EXPECT_EQ(rc == 1, t != nullptr);
    EXPECT_TRUE(rc == 1 ? buf[0] == 0 : buf[0] != 0) << buf;
    if (err) *err = buf;
    // The returned pointer owns the tracker and frees it with tracker_destroy; on failure it holds
    // null and unique_ptr then skips the deleter.
    return TrackerPtr(t, tracker_destroy);
}

// The upload CRC fills the high half and the palette CRC the low half, so key_of(1, 2) is
// 0x0000000100000002. The casts back to uint32_t in the tests below rely on this layout.
uint64_t key_of(uint32_t upload_crc, uint32_t palette_crc) { return (uint64_t(upload_crc) << 32) | palette_crc; }

// FNV-1a over keys, eight bytes each, least significant first.
uint32_t fnv1a_keys(std::vector<uint64_t> keys) {
    // Sorting the by-value copy makes the result depend on the set of keys and not on the order
    // the caller lists them in.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    // For key 0x0000000100000002 the bytes mixed in are 02 00 00 00 01 00 00 00. The byte order is
    // spelled out by shifts, so the value does not depend on the machine's endianness.
    for (uint64_t k : keys)
        for (int i = 0; i < 8; i++) h = (h ^ uint32_t((k >> (8 * i)) & 0xFF)) * 0x01000193u;
    return h;
}

// gtest builds a new fixture object for each test, so tests do not see each other's folders.
struct AssetRootTest : ::testing::Test {
    ScopedTempDir tmp{"assetroot"};
};

}  // namespace

// Every case builds its own small tree, scans one folder of it, then compares the tracker's
// fields, each indexed image and the statistics call with the table row.
TEST_F(AssetRootTest, Layouts) {
    struct File {
        const char* path;
        const char* text;  // null makes a folder
    };
    struct Key {
        uint64_t key;
        const char* image;  // relative to the case folder
        const char* ini;
        // Set when several file names parse to this key. The entry stays in the index with the
        // first path: "1A2B3C4D-0.png" sorts before "1A2B3C4D-000.png" because '.' is below '0',
        // and before "1a2b..." because 'A' is below 'a'.
        bool ambiguous;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        // Joined to the case folder as written, so "pack/" reaches the scan with its trailing
        // separator.
        const char* open;
        const char* replacement_dir;
        std::vector<Key> keys;
        // files_seen counts numeric image files, duplicates included; ambiguous counts keys, not
        // files; ini_entries counts distinct keys that got a value. Three spellings of one key
        // therefore give 3 and 1, and a key assigned twice in Hashes.ini adds 1.
        uint64_t files_seen, ambiguous, ini_entries;
    };
    // In the grammar case only two keys survive: A-B from the padded first line, and C-D, where
    // "second" replaces "first" although the file ends without a newline. The commented line, the
    // section header, the empty value, the line without '=' and the two malformed keys add
    // nothing, hence ini_entries 2.
    const Case cases[] = {
        {"a root of numeric PNGs is its own folder and reads its own Hashes.ini",
         {{"pack/1A2B3C4D-0.png", ""}, {"pack/Hashes.ini", "1A2B3C4D-0=own"}, {"Hashes.ini", "1A2B3C4D-0=parent"}},
         "pack", "pack", {{key_of(0x1A2B3C4D, 0), "pack/1A2B3C4D-0.png", "own", false}}, 1, 0, 1},
        {"without its own Hashes.ini the parent's is read (trailing separator too)",
         {{"pack/1A2B3C4D-0.png", ""}, {"Hashes.ini", "1a2b3c4d-0 = parent"}},
         "pack/", "pack", {{key_of(0x1A2B3C4D, 0), "pack/1A2B3C4D-0.png", "parent", false}}, 1, 0, 1},
        {"a root whose file is spelled hashes.ini",
         {{"pack/1-2.png", ""}, {"pack/hashes.ini", "1-2=lower"}, {"Hashes.ini", "1-2=parent"}},
         "pack", "pack", {{key_of(1, 2), "pack/1-2.png", "lower", false}}, 1, 0, 1},
        {"the parent's Hashes.ini is found whatever its case",
         {{"pack/1-2.png", ""}, {"HASHES.ini", "1-2=parent upper"}},
         "pack", "pack", {{key_of(1, 2), "pack/1-2.png", "parent upper", false}}, 1, 0, 1},
        {"the exact spelling wins over another one",
         {{"pack/1-2.png", ""}, {"pack/HASHES.INI", "1-2=upper"}, {"pack/Hashes.ini", "1-2=exact"}},
         "pack", "pack", {{key_of(1, 2), "pack/1-2.png", "exact", false}}, 1, 0, 1},
        {"two names of one key: the first in path order keeps it and it counts once as ambiguous",
         {{"pack/1a2b3c4d-00000000.PNG", ""}, {"pack/1A2B3C4D-0.png", ""}, {"pack/1A2B3C4D-000.png", ""}},
         "pack", "pack", {{key_of(0x1A2B3C4D, 0), "pack/1A2B3C4D-0.png", "", true}}, 3, 1, 0},
        {"malformed names, other files and sub-folders are ignored",
         {{"pack/123456789-1.png", ""}, {"pack/1-2-3.png", ""}, {"pack/-1.png", ""}, {"pack/1-.png", ""},
          {"pack/0x1-2.png", ""}, {"pack/ 1-2.png", ""}, {"pack/+1-2.png", ""}, {"pack/1-2.jpg", ""},
          {"pack/1-2.png.txt", ""}, {"pack/.png", ""}, {"pack/3-4.png", ""}, {"pack/sub/5-6.png", ""},
          {"pack/7-8.png", nullptr}},
         "pack", "pack", {{key_of(3, 4), "pack/3-4.png", "", false}}, 1, 0, 0},
        {"Hashes.ini grammar: blanks, comments, sections, empty values, bad keys, last line wins",
         {{"pack/A-B.png", ""},
          {"pack/C-D.png", ""},
          {"pack/Hashes.ini",
           "  0A-0B = textures/a.png  \r\n#0C-0D=x\n[Textures]\n0C-0D=\n\nno equals here\nzz-1=bad key\n"
           "0C-0D-1=three\n0c-0d = first\r\n\t0C-0D=second"}},
         "pack", "pack",
         {{key_of(0xA, 0xB), "pack/A-B.png", "textures/a.png", false}, {key_of(0xC, 0xD), "pack/C-D.png", "second", false}},
         2, 0, 2},
        {"Hashes.ini entries without an image are counted but name nothing",
         {{"pack/1-1.png", ""}, {"pack/Hashes.ini", "1-1=a\n2-2=b\n3-3=c\n"}},
         "pack", "pack", {{key_of(1, 1), "pack/1-1.png", "a", false}}, 1, 0, 3},
        {"a pack root with Hashes.ini and one *-texture-replacements folder",
         {{"pack/Hashes.ini", "5-6=five"},
          {"pack/My-Texture-Replacements/5-6.png", ""},
          {"pack/My-Texture-Replacements/Hashes.ini", "5-6=inner"},
          {"pack/notes", nullptr}},
         "pack", "pack/My-Texture-Replacements",
         {{key_of(5, 6), "pack/My-Texture-Replacements/5-6.png", "five", false}}, 1, 0, 1},
        {"opening the *-texture-replacements folder itself reads the parent's Hashes.ini",
         {{"pack/Hashes.ini", "5-6=five"}, {"pack/x-texture-replacements/5-6.png", ""}},
         "pack/x-texture-replacements", "pack/x-texture-replacements",
         {{key_of(5, 6), "pack/x-texture-replacements/5-6.png", "five", false}}, 1, 0, 1},
        {"numeric PNGs in the root win over a *-texture-replacements subfolder",
         {{"pack/Hashes.ini", "1-1=one\n2-2=two"}, {"pack/1-1.png", ""}, {"pack/x-texture-replacements/2-2.png", ""}},
         "pack", "pack", {{key_of(1, 1), "pack/1-1.png", "one", false}}, 1, 0, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a folder of its own because the scan also looks in the parent of the
        // opened folder. With a shared parent, one case's Hashes.ini would be picked up by the
        // next.
        const fs::path base = tmp.path() / ("case" + std::to_string(n++));
        for (const File& f : c.files) {
            if (f.text) write_text_file(base / f.path, f.text);
            else fs::create_directories(base / f.path);
        }
        std::string err;
        TrackerPtr t = scan_root(base / c.open, &err);
        // A failed scan ends the whole test here, since everything below dereferences t.
        ASSERT_TRUE(t) << err;
        // The expected root has no trailing separator. lexically_normal keeps the one in "pack/",
        // which leaves filename() empty, and parent_path() then strips it to give "pack".
        fs::path root = (base / c.open).lexically_normal();
        if (root.filename().empty()) root = root.parent_path();
        EXPECT_EQ(t->root, root.string());
        EXPECT_EQ(t->replacement_dir, (base / c.replacement_dir).lexically_normal().string());
        EXPECT_EQ(t->files_seen, c.files_seen);
        EXPECT_EQ(t->ambiguous, c.ambiguous);
        EXPECT_EQ(t->ini_entries, c.ini_entries);
        // The equal count together with the lookup of every expected key below rules out extra
        // entries, such as a malformed name that was accepted.
        ASSERT_EQ(t->images.size(), c.keys.size());
        for (const Key& k : c.keys) {
            auto it = t->images.find(k.key);
            ASSERT_NE(it, t->images.end()) << std::hex << k.key;
            EXPECT_EQ(it->second.upload_crc, uint32_t(k.key >> 32));
            EXPECT_EQ(it->second.palette_crc, uint32_t(k.key));
            // The stored path keeps the file's spelling on disk, not a form rebuilt from the key.
            EXPECT_EQ(it->second.image_path, (base / k.image).string());
            EXPECT_EQ(it->second.ini_path, k.ini);
            EXPECT_EQ(it->second.ambiguous, k.ambiguous);
            // This holds for ambiguous keys too: the upload is known even though no single image
            // can be chosen for it.
            EXPECT_EQ(tracker_knows_upload_crc(t.get(), uint32_t(k.key >> 32)), 1);
        }
        TrackerStats st;
        tracker_stats(t.get(), &st);
        EXPECT_STREQ(st.root, t->root.c_str());
        EXPECT_STREQ(st.replacement_dir, t->replacement_dir.c_str());
        // Ambiguous keys stay in images but are not offered as replacements. In the duplicate-name
        // case one key minus one ambiguous key leaves 0.
        EXPECT_EQ(st.replacements, c.keys.size() - c.ambiguous);
        EXPECT_EQ(st.files_seen, c.files_seen);
        EXPECT_EQ(st.ambiguous, c.ambiguous);
        EXPECT_EQ(st.ini_entries, c.ini_entries);
        // A scan fills the image index only. No upload is recorded yet, ids start at 1, and the
        // image byte limit holds its starting value of 64 MiB.
        EXPECT_TRUE(t->uploads.empty());
        EXPECT_EQ(t->next_upload_id, 1u);
        EXPECT_EQ(t->image_bytes_max, 0x4000000u);
    }
}

TEST_F(AssetRootTest, RootIsMadeAbsoluteAndNormal) {
    write_text_file(tmp.path() / "pack" / "1-2.png", "");
    // The folder "sub" is never created, so the system could not resolve "sub/.." on disk. The
    // scan succeeds only if the path is normalised as text before the folder is looked up.
    TrackerPtr t = scan_root(tmp.path() / "pack" / "." / "sub" / ".." );
    ASSERT_TRUE(t);
    EXPECT_EQ(t->root, (tmp.path() / "pack").string());
    EXPECT_EQ(t->images.at(key_of(1, 2)).image_path, (tmp.path() / "pack" / "1-2.png").string());
}

// The table follows the order in which a scan gives up: the root must be a folder, it must hold
// numeric PNGs or a Hashes.ini file, then exactly one replacement folder, and that folder must
// hold numeric PNGs directly.
TEST_F(AssetRootTest, FailureMessages) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // a trailing '/' makes a folder
        const char* open;
        const char* message;
    };
    // Entry types matter as well as names: a folder called Hashes.ini and a plain file called
    // x-texture-replacements both count as absent. The suffix is matched without regard to case,
    // so "a-texture-replacements" and "B-Texture-Replacements" make two candidates and the pack is
    // refused.
    const Case cases[] = {
        {"missing root", {}, "nothing", "HD asset root is not a directory"},
        {"a file as root", {"file.png"}, "file.png", "HD asset root is not a directory"},
        {"an empty root", {"root/"}, "root", "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"PNGs only in a sub-folder, no Hashes.ini", {"root/sub/1-2.png"}, "root",
         "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"a folder called Hashes.ini", {"root/Hashes.ini/", "root/x-texture-replacements/1-2.png"}, "root",
         "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"Hashes.ini without a replacement folder", {"root/Hashes.ini"}, "root",
         "pack root must contain exactly one *-texture-replacements directory"},
        {"Hashes.ini and two replacement folders", {"root/Hashes.ini", "root/a-texture-replacements/", "root/B-Texture-Replacements/"},
         "root", "pack root must contain exactly one *-texture-replacements directory"},
        {"a file named like the replacement folder", {"root/Hashes.ini", "root/x-texture-replacements"}, "root",
         "pack root must contain exactly one *-texture-replacements directory"},
        {"a replacement folder without numeric PNGs", {"root/Hashes.ini", "root/x-texture-replacements/a.png",
         "root/x-texture-replacements/sub/1-2.png"}, "root", "replacement directory has no numeric PNGs"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = tmp.path() / ("fail" + std::to_string(n++));
        // The first case lists no files, so the base is made here; only the opened folder
        // "nothing" is then missing.
        fs::create_directories(base);
        for (const char* f : c.files) {
            const std::string p = f;
            // Entries must not be empty strings, because back() needs at least one character.
            if (p.back() == '/') fs::create_directories(base / p);
            else write_text_file(base / p, "");
        }
        std::string err;
        // scan_root also checks on each of these failures that the tracker pointer was reset to
        // null and that a message was written.
        EXPECT_FALSE(scan_root(base / c.open, &err));
        EXPECT_EQ(err, c.message);
    }

    // Bad arguments.
    std::string err;
    // An empty path is refused and does not stand for the current directory.
    EXPECT_FALSE(scan_root("", &err, ""));
    EXPECT_EQ(err, "HD asset root is not a directory");
    UploadTracker* t = nullptr;
    // A null path, a null place for the tracker and a null message buffer of size 0 are all
    // tolerated and answered with 0.
    EXPECT_EQ(texpack_scan_asset_root(nullptr, &t, nullptr, 0), 0);
    EXPECT_EQ(texpack_scan_asset_root(tmp.path().string().c_str(), nullptr, nullptr, 0), 0);
    char small[5];
    // Five bytes hold four characters and the terminator, so the message is cut to "HD a" and
    // still ends properly.
    EXPECT_EQ(texpack_scan_asset_root((tmp.path() / "nothing").string().c_str(), &t, small, sizeof small), 0);
    EXPECT_STREQ(small, "HD a");
}

TEST_F(AssetRootTest, UnlistableReplacementFolderFails) {
    const fs::path root = tmp.path() / "root";
    // Even an empty Hashes.ini qualifies the root as a pack, which is what takes the scan on to
    // the replacement folder. The valid PNG inside that folder means a failure must come from the
    // listing, not from a lack of images.
    write_text_file(root / "Hashes.ini", "");
    const fs::path repl = root / "x-texture-replacements";
    write_text_file(repl / "1-2.png", "");
    // The error_code form of the iterator reports a refused folder through ec, where the plain
    // constructor would throw.
    auto listable = [](const fs::path& p) {
        std::error_code ec;
        fs::directory_iterator it(p, ec);
        return !ec;
    };
    fs::permissions(repl, fs::perms::none);
    if (listable(repl)) {
        // Running with rights that list any folder: point the folder at one the system keeps closed.
        fs::permissions(repl, fs::perms::owner_all);
        fs::remove_all(repl);
        fs::create_directory_symlink("/proc/1/map_files", repl);
        // is_directory follows the link, so this skips where the target is missing as well as
        // where it can be listed. Nothing needs restoring on this path, as repl is a link by now.
        if (!fs::is_directory(repl) || listable(repl)) GTEST_SKIP() << "no folder here refuses to be listed";
    }
    std::string err;
    EXPECT_FALSE(scan_root(root, &err));
    EXPECT_EQ(err, "failed to scan replacement directory");
    std::error_code ec;
    // Access is given back so the temporary tree can be removed. A link is left alone because
    // permissions() follows it and would act on the target. Passing ec keeps a failure here from
    // throwing.
    if (!fs::is_symlink(repl)) fs::permissions(repl, fs::perms::owner_all, ec);
}

// A Hashes.ini larger than any real index is refused with its own message before it is read;
// one at the limit is read.
TEST_F(AssetRootTest, AnOversizedHashesIniIsRefused) {
    const fs::path root = tmp.path() / "root";
    write_text_file(root / "x-texture-replacements" / "00000001-00000002.png", "");
    const std::string line = "00000001-00000002 = a/b.png\n";
    TexturePackLimits limits;
    // The refusal message below names 2 MiB, so the limit is set to that same size, 2097152 bytes.
    limits.hashes_ini_bytes = 2u << 20;
    texpack_set_limits_for_test(limits);
    // The line has 28 bytes and the loop stops at 74898 of them, 2097144 bytes in all. One more
    // line makes 2097172 and crosses the limit. All lines repeat one key, so only the byte size
    // varies between the two scans.
    std::string text;
    while (text.size() + line.size() <= limits.hashes_ini_bytes) text += line;
    write_text_file(root / "Hashes.ini", text);
    std::string err;
    EXPECT_TRUE(scan_root(root, &err)) << err;
    write_text_file(root / "Hashes.ini", text + line);
    EXPECT_FALSE(scan_root(root, &err));
    EXPECT_EQ(err, "Hashes.ini exceeds 2 MiB");
    // The limits are set through a free function and belong to no tracker, so they would carry
    // over into later tests. The checks above are EXPECTs, which do not return, so a mismatch
    // still reaches this reset.
    texpack_reset_limits();
}

TEST_F(AssetRootTest, APipeNamedHashesIniIsNotRead) {
    write_text_file(tmp.path() / "pack" / "1-2.png", "");
    // The pipe lies in the parent folder, where the scan looks because the pack has no Hashes.ini
    // of its own. Opening a pipe for reading normally waits for a writer, and there is none.
    ASSERT_TRUE(make_fifo((tmp.path() / "Hashes.ini").string()));
    std::string err;
    TrackerPtr t = scan_root(tmp.path() / "pack", &err);  // would block on the pipe if it opened it
    ASSERT_TRUE(t) << err;
    // The pack's own numeric PNGs are enough for success; without a readable index the images just
    // have empty ini paths.
    EXPECT_EQ(t->ini_entries, 0u);
    EXPECT_EQ(t->images.at(key_of(1, 2)).ini_path, "");
}

TEST_F(AssetRootTest, IdentityDependsOnlyOnTheKeySet) {
    // Same keys, other spellings, other creation order, a Hashes.ini in one of them.
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
    write_text_file(a / "0000000A-0000000B.png", "");
    write_text_file(a / "c-d.PNG", "");
    write_text_file(b / "C-D.png", "");
    write_text_file(b / "a-B.png", "");
    write_text_file(b / "Hashes.ini", "A-B=x\nC-D=y\n");
    TrackerPtr ta = scan_root(a), tb = scan_root(b);
    ASSERT_TRUE(ta && tb);
    // The keys are given in descending order on purpose; fnv1a_keys sorts them as
    // 0x0000000A0000000B, then 0x0000000C0000000D.
    const uint32_t expect = fnv1a_keys({key_of(0xC, 0xD), key_of(0xA, 0xB)});
    // A zero here would be replaced by 1, as the last part of this test shows, and the plain
    // comparison below would not apply.
    EXPECT_NE(expect, 0u);
    EXPECT_EQ(tracker_identity(ta.get()), expect);
    EXPECT_EQ(tracker_identity(tb.get()), expect);
    // One more key changes it.
    write_text_file(b / "E-F.png", "");
    TrackerPtr tc = scan_root(b);
    ASSERT_TRUE(tc);
    EXPECT_NE(tracker_identity(tc.get()), expect);

    // A key set whose FNV-1a is 0 gets identity 1.
    ASSERT_EQ(fnv1a_keys({0xFEB27BB2F09AF62Aull}), 0u);
    // The file name is the key split in half: feb27bb2 is the high word and f09af62a the low one.
    write_text_file(tmp.path() / "zero" / "feb27bb2-f09af62a.png", "");
    TrackerPtr tz = scan_root(tmp.path() / "zero");
    ASSERT_TRUE(tz);
    // Identity 0 is what a null tracker reports, so a real pack must not return it.
    EXPECT_EQ(tracker_identity(tz.get()), 1u);
    EXPECT_EQ(tracker_identity(nullptr), 0u);
}

// The pack holds one plain key, 10-20, and one ambiguous key, since "30-40" and "030-40" parse to
// the same pair. The lookup tells four results apart: 1 found, 0 unknown, 2 ambiguous, 0xFFFFFFFF
// no tracker.
TEST_F(AssetRootTest, FindImageAndQueries) {
    write_text_file(tmp.path() / "pack" / "10-20.png", "");
    write_text_file(tmp.path() / "pack" / "30-40.png", "");
    write_text_file(tmp.path() / "pack" / "030-40.png", "");
    write_text_file(tmp.path() / "pack" / "Hashes.ini", "10-20=ten");
    TrackerPtr t = scan_root(tmp.path() / "pack");
    ASSERT_TRUE(t);
    AssetImageInfo info;
    // The stale 99 shows that info is cleared even when there is no tracker to search.
    info.upload_crc = 99;
    EXPECT_EQ(tracker_find_image(nullptr, 0x10, 0x20, &info), 0xFFFFFFFFu);
    EXPECT_EQ(info.upload_crc, 0u);
    // Both halves must match: upload CRC 0x10 exists, but not with palette 0x21.
    EXPECT_EQ(tracker_find_image(t.get(), 0x10, 0x21, &info), 0u);
    EXPECT_EQ(tracker_find_image(t.get(), 0x30, 0x40, &info), 2u);
    // An ambiguous key gives no path, so a caller cannot load the first file by mistake.
    EXPECT_EQ(info.image_path, nullptr);
    EXPECT_EQ(tracker_find_image(t.get(), 0x10, 0x20, nullptr), 1u);
    ASSERT_EQ(tracker_find_image(t.get(), 0x10, 0x20, &info), 1u);
    EXPECT_EQ(info.upload_crc, 0x10u);
    EXPECT_EQ(info.palette_crc, 0x20u);
    EXPECT_STREQ(info.image_path, (tmp.path() / "pack" / "10-20.png").string().c_str());
    EXPECT_STREQ(info.ini_path, "ten");
    EXPECT_EQ(tracker_knows_upload_crc(t.get(), 0x30), 1);
    // 0x20 occurs only as a palette CRC, and those do not count here.
    EXPECT_EQ(tracker_knows_upload_crc(t.get(), 0x20), 0);
    EXPECT_EQ(tracker_knows_upload_crc(nullptr, 0x10), 0);
    TrackerStats st;
    st.files_seen = 5;
    tracker_stats(nullptr, &st);
    EXPECT_EQ(st.files_seen, 0u);
    EXPECT_EQ(st.root, nullptr);
}

TEST(AssetRootNames, HashPairsAndTrim) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t a, b;
    };
    // Each side takes one to eight hex digits in either case, with exactly one dash between them.
    // Prefixes, signs and blanks are refused, so a caller has to trim first.
    const Case cases[] = {
        {"1A2B3C4D-0", true, 0x1A2B3C4D, 0},  {"ffffffff-FFFFFFFF", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"00000001-00000002", true, 1, 2},    {"123456789-1", false, 0, 0},
        {"1-123456789", false, 0, 0},          {"1-2-3", false, 0, 0},
        {"-1", false, 0, 0},                   {"1-", false, 0, 0},
        {"12", false, 0, 0},                   {"0x1-2", false, 0, 0},
        {"+1-2", false, 0, 0},                 {" 1-2", false, 0, 0},
        {"1-2 ", false, 0, 0},                 {"g-1", false, 0, 0},
        {"", false, 0, 0},                     {"-", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 7 proves that a zero half is really stored: "1A2B3C4D-0" must turn b from
        // 7 into 0.
        uint32_t a = 7, b = 7;
        EXPECT_EQ(parse_hash_pair(c.text, &a, &b), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.text;
            EXPECT_EQ(b, c.b) << c.text;
        }
    }
    uint32_t a = 0, b = 0;
    // The folder part is dropped and the extension is compared without case. With a trailing slash
    // the last path component is empty, so the same name fails.
    EXPECT_TRUE(parse_numeric_png_name("dir/AB-CD.PnG", &a, &b));
    EXPECT_EQ(a, 0xABu);
    EXPECT_EQ(b, 0xCDu);
    EXPECT_FALSE(parse_numeric_png_name("dir/AB-CD.png/", &a, &b));
    EXPECT_FALSE(parse_numeric_png_name("AB-CD.webp", &a, &b));
    // All six ASCII white-space characters are cut at both ends, while the blank between x and y
    // stays.
    EXPECT_EQ(trim_copy(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trim_copy("   "), "");
}

TEST(AssetRootPalette, PaletteCrc) {
    // 0x80000 halfwords are 512 lines of 1024.
    std::vector<uint16_t> vram(0x80000);
    // Values repeat only after 65536 halfwords, that is 64 lines, so reading a neighbouring column
    // or running on into the next line changes the entries.
    for (size_t i = 0; i < vram.size(); i++) vram[i] = uint16_t(i * 7 + 3);
    // 16 entries from column 1020 of line 300 wrap to column 0; clut y is reduced to 9 bits.
    uint16_t expect16[16];
    // Entries 0 to 3 come from columns 1020 to 1023 and entries 4 to 15 from columns 0 to 11 of
    // the same line. The call below passes y 812, which reduces to 300.
    for (int i = 0; i < 16; i++) expect16[i] = vram[300 * 1024 + ((1020 + i) & 1023)];
    EXPECT_EQ(palette_crc32(vram.data(), vram.size(), 1020, 300 + 512, 0), crc32_pixels(expect16, 16));
    std::vector<uint16_t> expect256(256);
    for (int i = 0; i < 256; i++) expect256[i] = vram[5 * 1024 + 100 + i];
    EXPECT_EQ(palette_crc32(vram.data(), vram.size(), 100, 5, 1), crc32_pixels(expect256.data(), 256));
    EXPECT_EQ(palette_crc32(vram.data(), vram.size(), 100, 5, 2), 0u);
    EXPECT_EQ(palette_crc32(vram.data(), vram.size() - 1, 100, 5, 0), 0u);
    EXPECT_EQ(palette_crc32(nullptr, vram.size(), 100, 5, 0), 0u);
}

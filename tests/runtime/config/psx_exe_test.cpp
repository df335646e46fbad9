/*
 * Builds small PS-X EXE images in memory and checks how they are parsed, validated and cut down.
 * make_header() and make_exe() produce a header and a filled payload from a few fields; the tests
 * then spoil one aspect and compare the exact message. The file and buffer readers give the same
 * verdict on a header, and the error string also carries a warning when a read succeeds, so
 * results are judged by the return value. Guard records and the text size check work on an already
 * assembled header or image.
 */
#include "runtime/config/psx_exe.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include "config_testlib.h"

namespace fs = std::filesystem;

namespace {

// Stores the low byte first, independent of the host's byte order: 0x80010000 becomes 00 00 01 80.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The tables fill this by position (pc0, t_addr, t_size, b_addr, b_size), so the order of the
// members must not change. The defaults describe an image that passes validation.
struct ExeFields {
    uint32_t pc0 = 0x80010000, t_addr = 0x80010000, t_size = 0x800, b_addr = 0, b_size = 0;
};

PsxExeHeader make_header(const ExeFields& f) {
    // Value-initialised, so the fields not set below read as zero, including the guard tag. No
    // check happens here, which lets the tests build bad headers.
    PsxExeHeader h{};
    std::memcpy(h.data(), "PS-X EXE", 8);
    put32(h.data() + kPsxExePc0, f.pc0);
    put32(h.data() + kPsxExeTAddr, f.t_addr);
    put32(h.data() + kPsxExeTSize, f.t_size);
    put32(h.data() + kPsxExeBAddr, f.b_addr);
    put32(h.data() + kPsxExeBSize, f.b_size);
    return h;
}

// A whole file: header then `payload_bytes` bytes (t_size unless given), filled with 0x11.
std::vector<uint8_t> make_exe(const ExeFields& f, int64_t payload_bytes = -1) {
    const PsxExeHeader h = make_header(f);
    std::vector<uint8_t> bytes(h.begin(), h.end());
    // With a negative payload_bytes the size follows t_size and the file is consistent; any other
    // value allows a deliberate mismatch. The filler is non-zero, so overlap checks see it as real
    // data.
    bytes.resize(kPsxExeHeaderSize + (payload_bytes < 0 ? f.t_size : uint64_t(payload_bytes)), 0x11);
    return bytes;
}

// Writes into the header part of a finished file, so it must come after make_exe() and before
// parsing.
void set_guard(std::vector<uint8_t>& bytes, uint32_t length) {
    std::memcpy(bytes.data() + kPsxExeGuardTag, "TVLKGRD1", 8);
    put32(bytes.data() + kPsxExeGuardLength, length);
}

// An unreadable file gives an empty vector, not an error, so the caller has to check for that.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(PsxExe, ReadsTheFixtureToolChainsExecutable) {
    std::string error;
    const auto image = psx_exe_load_file(GUEST_DIR "/config_exe_probe.exe", error);
    ASSERT_TRUE(image) << error;
    // Empty after a success also means no entry point warning: the start address lies within the
    // loaded range.
    EXPECT_EQ(error, "");
    EXPECT_EQ(image->t_addr(), 0x80010000u);
    EXPECT_EQ(image->pc0(), 0x80010000u);
    EXPECT_EQ(image->payload.size(), image->t_size());
    EXPECT_EQ(image->guard_length, 0u);
    const std::vector<uint8_t> text = read_all(GUEST_DIR "/config_exe_probe.bin");
    ASSERT_FALSE(text.empty());
    // Must stop the test here, because std::equal below walks the payload for the full length of
    // text and would run past a shorter one.
    ASSERT_LE(text.size(), image->payload.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), image->payload.begin()));
}

TEST(PsxExe, FileSizeLimits) {
    ScratchDir tmp;
    std::string error;
    ExeFields f;
    // The smallest accepted payload: 2048 header bytes and 4 more make the 2052 named in the
    // messages.
    f.t_size = 4;
    write_binary_file(tmp.path / "min.exe", make_exe(f));
    EXPECT_TRUE(psx_exe_load_file(tmp.path / "min.exe", error)) << error;

    std::vector<uint8_t> short_file = make_exe(f);
    short_file.pop_back();
    write_binary_file(tmp.path / "short.exe", short_file);
    EXPECT_FALSE(psx_exe_load_file(tmp.path / "short.exe", error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    EXPECT_FALSE(psx_exe_parse(short_file, error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    EXPECT_FALSE(psx_exe_load_file(tmp.path / "absent.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (tmp.path / "absent.exe").string());

    // Entries that are not regular files are never opened.
    fs::create_directory(tmp.path / "dir.exe");
    EXPECT_FALSE(psx_exe_load_file(tmp.path / "dir.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (tmp.path / "dir.exe").string());
    // A device that never reaches its end, so a reader that tried to load all of it would not
    // return.
    EXPECT_FALSE(psx_exe_load_file("/dev/zero", error));
    EXPECT_EQ(error, "Failed to open file: /dev/zero");
}

TEST(PsxExe, PayloadMustMatchTheHeaderSize) {
    ScratchDir tmp;
    std::string error;
    ExeFields f;
    f.t_size = 0x1000;
    // Truncated: the header promises more than the file holds.
    write_binary_file(tmp.path / "trunc.exe", make_exe(f, 0x800));
    // The file holds 2048 + 2048 = 4096 bytes, while the header asks for 2048 + 4096 = 6144. No
    // partial image is returned.
    EXPECT_FALSE(psx_exe_load_file(tmp.path / "trunc.exe", error));
    EXPECT_EQ(error, "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 4096");
    // Trailing bytes after the payload.
    EXPECT_FALSE(psx_exe_parse(make_exe(f, 0x1001), error));
    EXPECT_EQ(error, "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 6145");
}

TEST(PsxExe, OversizedFileIsJudgedFromItsHeaderAlone) {
    ScratchDir tmp;
    std::string error;
    ExeFields f;
    f.t_size = 4;
    const fs::path p = tmp.path / "huge.exe";
    write_binary_file(p, make_exe(f));
    // One byte more than the largest possible file, a 2048-byte header and 8 MiB of payload:
    // 8390657 bytes.
    const uint64_t size = 0x800ull + 0x800000ull + 1;
    fs::resize_file(p, size);  // sparse: no disk use
    EXPECT_FALSE(psx_exe_load_file(p, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 8390657");
    // A bad header is still reported first.
    f.t_size = 0;
    // The payload length is given because t_size is now 0. The message about the zero size must
    // win over the size mismatch, which applies as well.
    write_binary_file(p, make_exe(f, 4));
    fs::resize_file(p, size);
    EXPECT_FALSE(psx_exe_load_file(p, error));
    EXPECT_EQ(error, "Invalid file size: 0 bytes");
}

TEST(PsxExe, HeaderValidationMessages) {
    struct Case { const char* name; ExeFields f; const char* magic; const char* message; };
    // Region ends are computed from address and size: 0x80010000 + 0x7F0001 = 0x80800001, one byte
    // past the window. A load address in KSEG1 is measured against that segment's own end. Null
    // magic keeps the valid identifier, and a magic with NUL bytes is shown only up to the first
    // one.
    static const Case cases[] = {
        {"bad magic", {}, "PS-X EXF", "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"magic with NUL", {}, "PS\0\0\0\0\0\0", "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'"},
        {"load above 8 MiB", {0x00010000, 0x00800000, 4}, nullptr,
         "Invalid load address 0x00800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load in KSEG2", {0x80010000, 0xC0000000, 4}, nullptr,
         "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load in scratchpad", {0x80010000, 0x1F800000, 4}, nullptr,
         "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"zero size", {0x80010000, 0x80010000, 0}, nullptr, "Invalid file size: 0 bytes"},
        {"too big", {0x80000000, 0x80000000, 0x800001}, nullptr,
         "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"},
        {"past the window", {0x80010000, 0x80010000, 0x7F0001}, nullptr,
         "Load region overflows RAM: 0x80010000-0x80800001 (beyond 0x80800000)"},
        {"past the KSEG1 window", {0xA07FF000, 0xA07FF000, 0x1004}, nullptr,
         "Load region overflows RAM: 0xA07FF000-0xA0800004 (beyond 0xA0800000)"},
        {"entry outside RAM", {0x00800000, 0x00010000, 4}, nullptr,
         "Invalid entry point 0x00800000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry in BIOS", {0xBFC00000, 0xA0010000, 4}, nullptr,
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"segments differ", {0x80010000, 0xA0010000, 4}, nullptr,
         "Entry point 0x80010000 (KSEG0) and load address 0xA0010000 (KSEG1) are in different segments; "
         "an image has one link segment"},
        {"segments differ KUSEG", {0x00010000, 0x80010000, 4}, nullptr,
         "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different segments; "
         "an image has one link segment"},
    };
    for (const Case& c : cases) {
        PsxExeHeader h = make_header(c.f);
        if (c.magic) std::memcpy(h.data(), c.magic, 8);
        // Preset so that a refusal which forgets to set its message is noticed.
        std::string error = "untouched";
        EXPECT_FALSE(psx_exe_validate_header(h, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        // The whole-file reader refuses with the same message.
        std::vector<uint8_t> bytes(h.begin(), h.end());
        // Four payload bytes reach the minimum file size, so the header check is reached. In most
        // cases t_size does not agree with those four bytes, yet the header's message is the one
        // reported.
        bytes.resize(kPsxExeHeaderSize + 4, 0);
        EXPECT_FALSE(psx_exe_parse(bytes, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(PsxExe, AcceptedHeadersAndTheEntryPointWarning) {
    struct Case { ExeFields f; const char* message; };
    // The loaded range excludes its end: with 0x800 bytes at 0x80010000, an entry at 0x80010800
    // already lies outside. That is accepted with a warning, so a non-empty error text does not
    // mean failure here.
    static const Case cases[] = {
        {{0x80010000, 0x80010000, 0x7F0000}, ""},  // ends exactly at the end of the window
        {{0xA07FF000, 0xA07FF000, 0x1000}, ""},    // last page of the KSEG1 window
        {{0x00000000, 0x00000000, 4}, ""},
        {{0x80010004, 0x80010000, 8}, ""},
        {{0x80020000, 0x80010000, 0x800},
         "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010800). This may "
         "indicate overlay-based loading."},
        {{0x80010800, 0x80010000, 0x800},
         "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). This may "
         "indicate overlay-based loading."},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(psx_exe_validate_header(make_header(c.f), error)) << error;
        EXPECT_EQ(error, c.message);
    }
    // The warning survives a successful whole-file read.
    std::string error;
    const auto image = psx_exe_parse(make_exe({0x80020000, 0x80010000, 0x800}), error);
    ASSERT_TRUE(image);
    // Index 4 is the first case with a warning, which has the same fields as the image parsed
    // above. Inserting a case before it would shift this index.
    EXPECT_EQ(error, cases[4].message);
    // The window end is allowed for a whole file too.
    EXPECT_TRUE(psx_exe_parse(make_exe({0x80010000, 0x80010000, 0x7F0000}), error)) << error;
}

TEST(PsxExe, BssPlacement) {
    struct Case { const char* name; uint32_t b_addr, b_size; bool nonzero_tail; bool ok; const char* message; };
    // Code fills 0x80010000 to 0x80011000, and the overlapping sections start 0x400 bytes before
    // its end. An overlap is allowed while the covered bytes are zero. Segments are ignored in the
    // comparison, and a size of 0 turns the check off, so address 0 does not count as lying before
    // the code.
    static const Case cases[] = {
        {"no bss", 0x00000000, 0, true, true, ""},
        {"after the code", 0x80011000, 0x100, true, true, ""},
        {"after the code, other segment", 0x00011000, 0x100, true, true, ""},
        {"over zero bytes", 0x80010C00, 0x800, false, true, ""},
        {"over zero bytes, KSEG1 form", 0xA0010C00, 0x800, false, true, ""},
        {"over a non-zero byte", 0x80010C00, 0x800, true, false,
         "BSS section [0x80010C00, 0x80011400) overlaps non-zero code/data [0x80010000, 0x80011000)"},
        {"before the code", 0x8000F000, 0x100, false, false,
         "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80011000)"},
    };
    for (const Case& c : cases) {
        ExeFields f{0x80010000, 0x80010000, 0x1000, c.b_addr, c.b_size};
        std::vector<uint8_t> bytes = make_exe(f);
        // Clears offsets 0xC00 to 0xFFF, exactly the part of the payload the overlapping sections
        // cover. The optional last byte then puts a single non-zero value at 0x80010FFF.
        std::fill(bytes.begin() + kPsxExeHeaderSize + 0xC00, bytes.end(), 0);
        if (c.nonzero_tail) bytes.back() = 1;
        std::string error;
        EXPECT_EQ(psx_exe_parse(bytes, error).has_value(), c.ok) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(PsxExe, CheckSectionsRefusesAPayloadOfTheWrongSize) {
    // Assembled by hand because psx_exe_parse() would refuse this size mismatch before a caller
    // could get an image.
    PsxExeImage image;
    image.header = make_header({0x80010000, 0x80010000, 0x800});
    image.payload.assign(0x7FC, 0);
    std::string error;
    EXPECT_FALSE(psx_exe_check_sections(image, error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2044");
}

TEST(PsxExe, GuardRecordLength) {
    struct Case { bool tag; uint32_t length, payload; uint32_t expect; };
    // A length counts only if the tag is present, it is a non-zero multiple of 4 no larger than
    // 4096, and the payload has at least 4 bytes more. So 4096 fits in 4100 but not in 4099, and
    // 4100 is refused even with 8192 bytes available.
    static const Case cases[] = {
        {true, 4096, 4100, 4096}, {true, 4096, 4099, 0}, {true, 6, 100, 0}, {true, 8, 100, 8},
        {true, 0, 100, 0}, {true, 4100, 8192, 0}, {false, 8, 100, 0}, {true, 4, 8, 4}, {true, 4, 7, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = make_exe({0x80010000, 0x80010000, c.payload});
        if (c.tag) set_guard(bytes, c.length);
        PsxExeHeader h;
        std::memcpy(h.data(), bytes.data(), kPsxExeHeaderSize);
        EXPECT_EQ(exe_guard_record_read(h, c.payload), c.expect) << c.length << " in " << c.payload;
        std::string error;
        const auto image = psx_exe_parse(bytes, error);
        // An unusable guard record does not make the file invalid; the image is returned with
        // guard length 0.
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->guard_length, c.expect) << c.length << " in " << c.payload;
    }
}

TEST(PsxExe, GameTextSizeCheck) {
    struct Case { uint32_t pc0, text_size; bool ok; uint32_t t_size_after; const char* message; };
    // The image has 0x1234 bytes. The same size, or that size rounded up to a whole page (0x2000),
    // passes and changes nothing; a smaller whole page (0x1000) cuts the image. The entry point
    // must lie inside the requested size, so 0x1000 covers addresses up to 0x80011000 and excludes
    // 0x80011100.
    static const Case cases[] = {
        {0x80010100, 0x2000, true, 0x1234, ""},
        {0x80010100, 0x1234, true, 0x1234, ""},
        {0x80010100, 0x3000, false, 0x1234,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0x80010100, 0x1000, true, 0x1000, ""},
        {0x80010100, 0x1200, false, 0x1234, "truncated game.text_size 0x1200 must be 4 KiB page-aligned"},
        {0x80010100, 0, false, 0x1234, "game.text_size must be nonzero"},
        {0x80010100, 0x1002, false, 0x1234, "game.text_size 0x1002 is not instruction-aligned"},
        {0x80010100, 0x7F1000, false, 0x1234, "game.text_size 0x7F1000 extends past PS1 RAM"},
        {0x80011100, 0x1000, false, 0x1234, "game.text_size 0x1000 excludes entry_pc 0x80011100"},
        {0x8000F000, 0x2000, false, 0x1234, "game.text_size 0x2000 excludes entry_pc 0x8000F000"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = make_exe({c.pc0, 0x80010000, 0x1234});
        // A valid guard length in every image makes its loss visible: only the case that truncates
        // must bring it down to 0.
        set_guard(bytes, 8);
        std::string error;
        auto image = psx_exe_parse(bytes, error);
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->guard_length, 8u);
        // The case with its entry at 0x8000F000 leaves a warning from parsing, so the text is
        // cleared before the size check is judged.
        error.clear();
        EXPECT_EQ(game_text_size_check(*image, c.text_size, error), c.ok) << std::hex << c.text_size;
        EXPECT_EQ(error, c.message);
        // Header size, payload and guard length must move together. After a refusal all three keep
        // their old values.
        EXPECT_EQ(image->t_size(), c.t_size_after) << std::hex << c.text_size;
        EXPECT_EQ(image->payload.size(), c.t_size_after) << std::hex << c.text_size;
        EXPECT_EQ(image->guard_length, c.t_size_after == 0x1234 ? 8u : 0u) << std::hex << c.text_size;
    }
    // A payload that no longer matches its header is not truncated.
    std::string error;
    auto image = psx_exe_parse(make_exe({0x80010000, 0x80010000, 0x2000}), error);
    ASSERT_TRUE(image);
    // The request for 0x1000 would be a valid cut otherwise; it is refused because the header
    // still says 8192 while 6144 bytes remain.
    image->payload.resize(0x1800);
    EXPECT_FALSE(game_text_size_check(*image, 0x1000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 6144 bytes, header is 8192");
}

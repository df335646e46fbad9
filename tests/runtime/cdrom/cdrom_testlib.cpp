/*
 * Drives the CD-ROM controller through its register, event and tick functions, with no CPU or
 * scheduler running. The clock moves only in cd_advance and cd_wait_irq, and both share
 * psx_cycle_count and i_stat with the controller. A command round trip goes from cd_command
 * through cd_wait_irq and cd_response to cd_ack, while the fixture builders write images whose
 * sectors a test can regenerate for comparison.
 */
#include "cdrom_testlib.h"

#include <algorithm>
#include <cstring>

#include "runtime/cdrom/cdrom.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"

void cd_power_on() {
    psx_cycle_count = 1000;
    irq_reset();
    dma_reset();   // no channel-3 transfer left running by an earlier case
    cdrom_shutdown();
    cdrom_reset();
    spu_reset();
    cd_audio_reset();
}

bool cd_mount(const std::string& path) {
    cdrom_init(path.c_str());
    return cdrom_disc_present();
}

void cd_advance(uint64_t n) {
    while (n > 0) {
        uint32_t e = cdrom_next_event(0xFFFFFFFFu);
        // An event due now reports 0; stepping by at least 1 cycle keeps the loop moving.
        if (e == 0) e = 1;
        if (e > SCHED_MAX_STEP) e = SCHED_MAX_STEP;   // the scheduler's longest step
        const uint32_t step = n < e ? uint32_t(n) : e;
        psx_cycle_count += step;
        cdrom_tick(step);
        n -= step;
    }
}

// Returns 0 at once if the line is already pending, so an earlier interrupt must be acknowledged
// first. Steps are not cut to the limit, so the clock can end past it.
uint64_t cd_wait_irq(uint64_t limit) {
    const uint64_t start = psx_cycle_count;
    while ((i_stat & (1u << IRQ_CDROM)) == 0) {
        if (psx_cycle_count - start >= limit) return ~uint64_t(0);
        uint32_t e = cdrom_next_event(0xFFFFFFFFu);
        if (e == 0) e = 1;
        if (e > SCHED_MAX_STEP) e = SCHED_MAX_STEP;
        psx_cycle_count += e;
        cdrom_tick(e);
    }
    return psx_cycle_count - start;
}

void cd_write(uint32_t reg, uint32_t index, uint8_t value) {
    cdrom_reg_write(0x1F801800, uint8_t(index));
    cdrom_reg_write(0x1F801800 + reg, value);
}

uint8_t cd_read(uint32_t reg, uint32_t index) {
    cdrom_reg_write(0x1F801800, uint8_t(index));
    return cdrom_reg_read(0x1F801800 + reg);
}

uint8_t cd_status() { return cdrom_reg_read(0x1F801800); }

// Parameters go in first because the command takes whatever the FIFO holds when it is written.
// Index 0 is selected again since cd_read and cd_write leave theirs behind.
void cd_command(uint8_t cmd, const std::vector<uint8_t>& params) {
    cdrom_reg_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_reg_write(0x1F801802, p);
    cdrom_reg_write(0x1F801801, cmd);
}

std::vector<uint8_t> cd_response() {
    std::vector<uint8_t> r;
    while (cd_status() & 0x20) r.push_back(cdrom_reg_read(0x1F801801));
    return r;
}

uint8_t cd_irq_type() { return cd_read(3, 1) & 7; }

// 0x1F leaves bit 6 clear, so parameters already written for a later command survive. The I_STAT
// bit is cleared too, or the next cd_wait_irq would return immediately.
void cd_ack() {
    cd_write(3, 1, 0x1F);
    i_stat &= ~(1u << IRQ_CDROM);
}

std::vector<uint8_t> cd_next_response(uint64_t limit) {
    if (cd_wait_irq(limit) == ~uint64_t(0)) return {};
    // The type must be read before cd_ack, which clears it.
    std::vector<uint8_t> r{cd_irq_type()};
    for (uint8_t b : cd_response()) r.push_back(b);
    cd_ack();
    return r;
}

std::vector<uint8_t> cd_exchange(uint8_t cmd, const std::vector<uint8_t>& params) {
    cd_command(cmd, params);
    return cd_next_response();
}

uint8_t to_bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// 75 frames a second, 4,500 a minute: LBA 10 gives 160, which is 0 min, 2 s, 10 frames, or {0x00,
// 0x02, 0x10}.
std::vector<uint8_t> msf_of(uint32_t lba) {
    const uint32_t a = lba + 150;
    return {to_bcd(a / 4500), to_bcd((a / 75) % 60), to_bcd(a % 75)};
}

Bytes xa_raw_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                    const Bytes& payload) {
    Bytes s(2352, 0);
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(s.data(), sync, 12);
    const std::vector<uint8_t> t = msf_of(lba);
    s[12] = t[0];
    s[13] = t[1];
    s[14] = t[2];
    s[15] = 2;
    const uint8_t sub[4] = {file, channel, submode, coding};
    std::memcpy(s.data() + 16, sub, 4);
    std::memcpy(s.data() + 20, sub, 4);
    // Submode bit 0x20 marks Form 2. Longer payloads are cut to fit, and the bytes after them stay
    // zero, with no EDC or parity computed.
    const size_t room = (submode & 0x20) ? 2324 : 2048;
    std::memcpy(s.data() + 24, payload.data(), std::min(room, payload.size()));
    return s;
}

Bytes xa_payload(const std::vector<uint8_t>& params, const std::vector<uint32_t>& words) {
    Bytes p(2304, 0);
    for (size_t u = 0; u < 8 && u < params.size(); ++u) {
        p[4 + u] = params[u];
    }
    // Words start at byte 16 of the 128-byte group, low byte first. Unit u takes nibble u of each
    // word: 0x87 gives unit 0 a 7 and unit 1 an 8.
    for (size_t t = 0; t < 28 && t < words.size(); ++t)
        for (int b = 0; b < 4; ++b) p[16 + t * 4 + b] = uint8_t(words[t] >> (8 * b));
    return p;
}

Bytes data_sector(uint32_t i) { return pattern_bytes(2048, 1000 + i); }

static Bytes data_image(uint32_t n) {
    Bytes out;
    for (uint32_t i = 0; i < n; ++i) {
        Bytes s = data_sector(i);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::string write_data_iso(const TempDir& dir, uint32_t n) {
    std::string path = dir / "data.iso";
    write_file(path, data_image(n));
    return path;
}

std::string write_data_bin(const TempDir& dir, uint32_t n) {
    std::string path = dir / "data.bin";
    write_file(path, raw_from_iso(data_image(n), 2));
    return path;
}

std::string write_mixed_cue(const TempDir& dir) {
    Bytes bin = raw_from_iso(data_image(20), 2);
    // 72 - 20 = 52 audio sectors follow the 20 data sectors directly. The cue times below count
    // from the file start without the 150-frame offset, so 00:00:52 is LBA 52; they must change
    // together with the MIXED_ constants.
    Bytes audio = audio_sectors(MIXED_LEADOUT - MIXED_T2_START2, 0x11);
    bin.insert(bin.end(), audio.begin(), audio.end());
    write_file(dir / "mixed.bin", bin);
    write_text(dir / "mixed.cue",
               "FILE \"mixed.bin\" BINARY\n"
               "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:22\n"
               "  TRACK 03 AUDIO\n    INDEX 01 00:00:52\n");
    return dir / "mixed.cue";
}

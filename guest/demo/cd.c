#include "cd.h"

#include "hw.h"
#include "irq.h"
#include "status.h"

#define CD_WAIT_POLLS 4000000u
#define CD_WAIT_VBLANKS 180u   /* three seconds without an answer: the drive is not there */
#define CD_MODE_SPEED2 0x80
#define CD_MODE_AUTOPAUSE 0x02

static int playing_track;
static int cd_ready;   /* the drive answered Init with a disc in it */
static uint8_t sector[2048] __attribute__((aligned(4)));
static uint32_t root_lba, root_size;
static uint8_t root_dir[2048] __attribute__((aligned(4)));   /* the root's first sector, kept */
static int root_cached;

static uint8_t cd_flags(void) {
    CD_REG0 = 1;
    return CD_REG3 & 7;
}

static void cd_ack(void) {
    CD_REG0 = 1;
    CD_REG3 = 0x1F;
    /* the answer's bytes are dropped with the acknowledge */
}

/* Waits for the next interrupt; returns its type (1..5) with up to 8 answer bytes, 0 on timeout.
   Between looks at the flags the game sleeps until the drive raises its interrupt line. */
static int cd_wait(uint8_t* answer) {
    uint32_t waited = 0;
    for (;;) {
        const uint32_t seen = demo_cd_irq_count;
        uint8_t f = cd_flags();
        if (f) {
            f = cd_flags();   /* a second read, once the flags are stable */
            for (int n = 0; n < 8 && (CD_REG0 & 0x20); ++n) {
                const uint8_t b = CD_REG1;
                if (answer) answer[n] = b;
            }
            cd_ack();
            return f;
        }
        if (waited >= CD_WAIT_VBLANKS) break;
        const uint32_t v0 = demo_vblank_count;
        irq_wait(IRQ_CDROM, &demo_cd_irq_count, seen, CD_WAIT_VBLANKS - waited);
        waited += demo_vblank_count - v0;
    }
    demo_error(DEMO_ERR_CD_TIMEOUT);
    return 0;
}

static int cd_command_answer(uint8_t cmd, const uint8_t* params, int count, uint8_t* answer) {
    for (uint32_t i = 0; i < CD_WAIT_POLLS && (CD_REG0 & 0x80); ++i) {}   /* busy with the last */
    CD_REG0 = 1;
    CD_REG3 = 0x1F;
    CD_REG3 = 0x40;   /* clear the parameter FIFO */
    CD_REG0 = 0;
    for (int i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return cd_wait(answer);
}

static int cd_command(uint8_t cmd, const uint8_t* params, int count) { return cd_command_answer(cmd, params, count, 0); }

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

static int cd_setloc(uint32_t lba) {
    const uint32_t a = lba + 150;
    const uint8_t p[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    return cd_command(0x02, p, 3);
}

static int cd_setmode(uint8_t mode) { return cd_command(0x0E, &mode, 1); }

int cd_init(void) {
    CD_REG0 = 1;
    CD_REG3 = 0x1F;
    CD_REG2 = 0x1F;   /* all interrupt kinds enabled (cd_wait sleeps on the line) */
    CD_REG0 = 0;
    CD_REG3 = 0;
    if (cd_command(0x01, 0, 0) == 0) return -1;   /* Nop */
    if (cd_command(0x0A, 0, 0) != 3) return -1;   /* Init: INT3 then INT2 */
    if (cd_wait(0) != 2) return -1;
    if (cd_command(0x0C, 0, 0) != 3) return -1;   /* Demute */
    /* GetID: its second answer says whether a disc is in the drive (any data disc will do). */
    for (int tries = 0; tries < 8; ++tries) {
        uint8_t id[8] = {0};
        if (cd_command_answer(0x1A, 0, 0, id) != 3) continue;   /* still spinning up */
        id[1] = 0;
        const int r = cd_wait(id);
        if (r == 0) return -1;
        /* No disc: the missing flag, or the shell open; an unlicensed disc of ours answers INT5
           but names its Mode 2 data track. */
        if ((id[1] & 0x40) || (id[0] & 0x10) || (r == 5 && id[2] != 0x20)) return -1;
        cd_ready = 1;
        return 0;
    }
    return -1;
}

int cd_read_sectors(uint32_t lba, uint32_t count, void* buf) {
    if (cd_setmode(CD_MODE_SPEED2) != 3 || cd_setloc(lba) != 3 || cd_command(0x06, 0, 0) != 3) {
        demo_error(DEMO_ERR_CD_READ);
        return -1;
    }
    uint8_t* out = (uint8_t*)buf;
    int failed = 0;
    for (uint32_t s = 0; s < count; ++s) {
        const int r = cd_wait(0);
        if (r != 1) {
            failed = 1;
            break;
        }
        CD_REG0 = 0;
        CD_REG3 = 0x80;   /* the sector into the data FIFO */
        for (uint32_t i = 0; i < CD_WAIT_POLLS && !(CD_REG0 & 0x40); ++i) {}
        DMA_MADR(DMA_CDROM) = (uint32_t)(out + s * 2048);
        DMA_BCR(DMA_CDROM) = (1u << 16) | 512;
        DMA_CHCR(DMA_CDROM) = 0x11000000;
        for (uint32_t i = 0; i < CD_WAIT_POLLS && (DMA_CHCR(DMA_CDROM) & CHCR_BUSY); ++i) {}
        CD_REG0 = 0;
        CD_REG3 = 0;
    }
    /* Pause: INT3, then INT2 once the drive stopped (a sector may come in between). */
    int r = cd_command(0x09, 0, 0);
    for (int i = 0; i < 4 && r != 2 && r != 0; ++i) r = cd_wait(0);
    if (failed) {
        demo_error(DEMO_ERR_CD_READ);
        return -1;
    }
    return 0;
}

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int cd_find_file(const char* name, uint32_t* lba, uint32_t* size) {
    if (!cd_ready) return -1;
    if (!root_lba) {
        if (cd_read_sectors(16, 1, sector) != 0) return -1;
        if (sector[0] != 1 || sector[1] != 'C' || sector[2] != 'D' || sector[3] != '0') {
            demo_error(DEMO_ERR_CD_READ);
            return -1;
        }
        root_lba = le32(sector + 156 + 2);
        root_size = le32(sector + 156 + 10);
    }
    int len = 0;
    while (name[len]) ++len;
    for (uint32_t off = 0; off < root_size; off += 2048) {
        const uint8_t* dir = sector;
        if (off == 0 && root_cached) {
            dir = root_dir;
        } else {
            if (cd_read_sectors(root_lba + off / 2048, 1, sector) != 0) return -1;
            if (off == 0) {
                demo_memcpy(root_dir, sector, 2048);
                root_cached = 1;
            }
        }
        for (uint32_t p = 0; p < 2048;) {
            const uint8_t rec = dir[p];
            if (rec < 34 || p + rec > 2048) break;   /* the rest of this sector is unused */
            const uint8_t nlen = dir[p + 32];
            const char* n = (const char*)&dir[p + 33];
            int match = p + 33u + nlen <= 2048 && nlen >= len && demo_memcmp(n, name, (uint32_t)len) == 0 && (nlen == len || n[len] == ';');
            if (match) {
                *lba = le32(&dir[p + 2]);
                *size = le32(&dir[p + 10]);
                return 0;
            }
            p += rec;
        }
    }
    return -1;
}

int32_t cd_load_file(const char* name, void* buf, uint32_t max) {
    uint32_t lba, size;
    if (cd_find_file(name, &lba, &size) != 0) return -1;
    if (size > max) {
        demo_error(DEMO_ERR_FILE);
        return -1;
    }
    const uint32_t whole = size / 2048, rest = size % 2048;
    if (whole && cd_read_sectors(lba, whole, buf) != 0) return -1;
    if (rest) {
        if (cd_read_sectors(lba + whole, 1, sector) != 0) return -1;
        demo_memcpy((uint8_t*)buf + whole * 2048, sector, rest);
    }
    DEMO_STATUS->cd_files++;
    return (int32_t)size;
}

void cd_play_track(int track) {
    /* Drive volume: left to left and right to right at the normal level. */
    CD_REG0 = 2;
    CD_REG2 = 0x80;
    CD_REG3 = 0x00;
    CD_REG0 = 3;
    CD_REG1 = 0x80;
    CD_REG2 = 0x00;
    CD_REG3 = 0x20;   /* apply */
    const uint8_t t = bcd((uint32_t)track);
    cd_setmode(CD_MODE_SPEED2 | CD_MODE_AUTOPAUSE);
    cd_command(0x03, &t, 1);
    playing_track = track;
}

void cd_poll(void) {
    if (!playing_track) return;
    if (!cd_flags()) return;
    const int f = cd_flags();
    cd_ack();
    if (f == 4) {   /* the end of the track: play it again */
        const uint8_t t = bcd((uint32_t)playing_track);
        cd_command(0x03, &t, 1);
    }
}

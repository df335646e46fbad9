// SPU registers, sound RAM transfers, the IRQ address watch, key-on/key-off, replacement voices,
// sample events and the SPU event ring. Every access first runs the SPU up to the current cycle,
// so a register change lands between the two samples where the guest made it.
#include "runtime/devices/spu.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/core/host_frame.h"
#include "platform/env.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/audio_taps.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_shadow.h"
#include "runtime/devices/spu_voice.h"

Spu spu;
uint8_t spu_sound_ram[SPU_RAM_SIZE];
// Slot 0 never holds data: registration refuses it, while spu_replace_bind accepts it without a
// sample. The copies belong to this table and are freed by spu_reset.
SpuReplaceSample spu_replace_samples[SPU_REPLACE_SLOTS];

namespace {

constexpr uint32_t REG_FIRST = 0x1F801C00, REG_LAST = 0x1F801DFF;
// 0x60 bytes: 24 voices with two 16-bit volumes each, left first.
constexpr uint32_t MIRROR_FIRST = 0x1F801E00, MIRROR_LAST = 0x1F801E5F;

struct SpuEvents {
    SpuEventEntry* ring = nullptr;   // allocated on first use
    // Events logged since the last reset, not entries held. It gives the next sequence number and,
    // masked, the next ring position.
    uint64_t total = 0;
};
SpuEvents events;

SpuSampleCallback sample_callback = nullptr;
SpuSampleStats sample_stats;
int8_t sample_events_env = -1;   // -1 unread, 0 off, 1 on

// Bit i of the mask stands for voice first + i, so the low register covers voices 0..15 and the
// high one 16..23. Start and repeat come from the registers as they stand at this write.
void key_on_mask(uint32_t mask, uint32_t first) {
    for (uint32_t i = 0; i < 16 && first + i < SPU_HW_VOICES; ++i) {
        if ((mask >> i) & 1) {
            const uint32_t v = first + i;
            spu_voice_key_on(v, spu.regs[v * 8 + SPU_V_START], spu.regs[v * 8 + SPU_V_REPEAT]);
        }
    }
}

void key_off_voice(uint32_t v) {
    SpuVoice& vo = spu.voices[v];
    // An idle voice is left alone, so a key-off for it logs nothing.
    if (!vo.active) return;
    spu_event_log(SPU_EV_KEYOFF, v, vo.cur_addr);
    // Key-off only moves the envelope to release; the voice stays active here and still counts in
    // spu_replace_active_mask.
    vo.env_phase = SPU_ENV_RELEASE;
    vo.env_counter = 0;
}

void key_off_mask(uint32_t mask, uint32_t first) {
    for (uint32_t i = 0; i < 16 && first + i < SPU_HW_VOICES; ++i) {
        if ((mask >> i) & 1) key_off_voice(first + i);
    }
}

// A fixed volume sets the sweep level at once; either way a sweep continues from its level.
void volume_written(uint16_t value, SpuSweep& s) {
    // The shift drops the mode bit and turns bit 14 into the sign: 0x3FFF gives level 0x7FFE, and
    // 0x7FFF gives -2.
    if ((value & 0x8000) == 0) s.level = int16_t(uint16_t(value << 1));
    s.counter = 0;
}

// Builds the status from live state: bits 0..5 copy the control register, bit 6 is the IRQ flag,
// bit 7 repeats control bit 5, and bit 11 is bit 9 of the capture position. Control 0x0020 with
// the flag set reads 0x20 + 0x40 + 0x80 = 0xE0, plus 0x800 while the capture position has 0x200
// set.
uint16_t spustat() {
    const uint16_t cnt = spu.regs[SPU_R_CTRL];
    return uint16_t((cnt & 0x3F) | (spu.irq_flag ? 0x40 : 0) | (((cnt >> 5) & 1) << 7) |
                    (((spu.capture_pos >> 9) & 1) << 11));
}

}  // namespace

// Both ends are byte addresses and inclusive, compared in units of 8 bytes: 0x1006..0x1009 touches
// units 0x200 and 0x201. The first match returns, so one call raises the interrupt at most once.
void spu_irq_watch_slow(uint32_t first, uint32_t last) {
    const uint16_t target = spu.regs[SPU_R_IRQ_ADDR];
    for (uint32_t u = first >> 3; u <= (last >> 3); ++u) {
        if (uint16_t(u) == target) {
            spu.irq_flag = 1;
            irq_raise(IRQ_SPU, u * 8);
            spu_event_log(SPU_EV_IRQ, 0xFF, u * 8);
            return;
        }
    }
}

void spu_event_ring_ensure() {
    // A failed allocation leaves the pointer null instead of throwing, and the next logged event
    // tries again.
    if (events.ring == nullptr) events.ring = new (std::nothrow) SpuEventEntry[SPU_EVENT_RING_SIZE];
}

void spu_event_log(uint8_t kind, uint32_t v, uint32_t addr) {
    spu_event_ring_ensure();
    // The number advances even without a ring, so spu_event_total still counts events that could
    // not be stored.
    const uint64_t seq = events.total++;
    if (events.ring == nullptr) return;
    // The mask works as a modulo because the ring size is a power of two: sequence 0x100003
    // overwrites position 3.
    SpuEventEntry& e = events.ring[seq & (SPU_EVENT_RING_SIZE - 1)];
    std::memset(&e, 0, sizeof(e));
    e.seq = seq;
    e.frame = uint32_t(cur_frame);
    e.kind = kind;
    e.addr = addr;
    if (v < SPU_ALL_VOICES) {
        // These are the voice's registers at the moment of the event, so later guest writes do not
        // alter the record.
        const uint16_t* r = spu_voice_regs(v);
        e.v = uint8_t(v);
        e.pitch = r[SPU_V_PITCH];
        e.adsr_lo = r[SPU_V_ADSR1];
        e.adsr_hi = r[SPU_V_ADSR2];
        e.vol_l = r[SPU_V_VOL_L];
        e.vol_r = r[SPU_V_VOL_R];
    } else {
        e.v = 0xFF;
    }
}

uint64_t spu_event_total() { return events.total; }

uint32_t spu_event_read(SpuEventEntry* out, uint32_t max) {
    if (out == nullptr || events.ring == nullptr) return 0;
    uint64_t n = events.total;
    if (n > SPU_EVENT_RING_SIZE) n = SPU_EVENT_RING_SIZE;
    if (n > max) n = max;
    // With a total of 0x100005 and room for 10, first is 0xFFFFB: the copy takes positions
    // 0xFFFFB..0xFFFFF, then 0..4, which keeps the oldest first across the wrap.
    const uint64_t first = events.total - n;
    for (uint64_t i = 0; i < n; ++i) out[i] = events.ring[(first + i) & (SPU_EVENT_RING_SIZE - 1)];
    return uint32_t(n);
}

// Entries stay in memory, but a read copies no more than the total, so starting from 0 hides them.
// The ring itself stays allocated.
void spu_event_reset() { events.total = 0; }

const char* spu_event_name(uint32_t kind) {
    // The position in this table is the SPU_EV_ value, so a new kind must be added at the matching
    // index.
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}

void spu_reset() {
    // The samples live on the heap outside spu, so they are freed one by one; clearing spu below
    // also drops the voices' pending slots. The sample callback and the cached environment answer
    // survive a reset.
    for (SpuReplaceSample& s : spu_replace_samples) {
        std::free(s.data);
        s.data = nullptr;
        s.length = 0;
    }
    std::memset(&spu, 0, sizeof(spu));
    std::memset(spu_sound_ram, 0, sizeof(spu_sound_ram));
    spu_event_reset();
    std::memset(&sample_stats, 0, sizeof(sample_stats));
    spu_mix_reset();
    spu_shadow_reset();
}

uint32_t spu_reg_read(uint32_t addr) {
    if (addr >= MIRROR_FIRST && addr <= MIRROR_LAST) {
        spu_run_to_now();
        // Four bytes per voice: 0x1F801E06 gives voice 1, side 1 (right).
        const uint32_t v = (addr - MIRROR_FIRST) / 4, side = (addr >> 1) & 1;
        return uint16_t(spu_volume_current(spu.regs[v * 8 + side], spu.voice_sweep[v][side]));
    }
    if (addr < REG_FIRST || addr > REG_LAST) return 0;
    spu_run_to_now();
    // Halfword index, eight registers to a voice: 0x1F801C1A is offset 0x1A, register 13, hence
    // voice 1, register 5.
    const uint32_t r = (addr - REG_FIRST) >> 1;
    const uint16_t shadow = spu.regs[r];
    if (r < SPU_HW_VOICES * 8) {
        const uint32_t v = r >> 3, off = r & 7;
        if (off == SPU_V_VOL_L || off == SPU_V_VOL_R) {
            // In sweep mode (bit 15 set) the guest reads the moving level, otherwise the value it
            // wrote. The register offset doubles as the sweep's side index, so left and right must
            // stay 0 and 1.
            return (shadow & 0x8000) ? uint16_t(spu.voice_sweep[v][off].level) : shadow;
        }
        if (off == SPU_V_ENV) return uint16_t(spu.voices[v].env_level);
        return shadow;
    }
    switch (r) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R:
        return (shadow & 0x8000) ? uint16_t(spu.main_sweep[r - SPU_R_MAIN_L].level) : shadow;
    // The end flags come from spu.endx, so a guest write to these registers, which only reaches
    // spu.regs, does not show up in a read.
    case SPU_R_ENDX_LO: return spu.endx & 0xFFFF;
    case SPU_R_ENDX_HI: return (spu.endx >> 16) & 0xFF;
    case SPU_R_CUR_MAIN_L:
    case SPU_R_CUR_MAIN_R: {
        const uint32_t side = r - SPU_R_CUR_MAIN_L;
        return uint16_t(spu_volume_current(spu.regs[SPU_R_MAIN_L + side], spu.main_sweep[side]));
    }
    case SPU_R_STAT: return spustat();
    default: return shadow;
    }
}

void spu_reg_write(uint32_t addr, uint32_t value) {
    if (addr < REG_FIRST || addr > REG_LAST) return;
    spu_run_to_now();
    const uint16_t val = uint16_t(value);
    audio_event_push(AUDIO_EV_REG, int32_t(addr), val);
    const uint32_t r = (addr - REG_FIRST) >> 1;
    // The value is stored before any side effect because the IRQ cases below, and the watch
    // itself, read it back from spu.regs.
    spu.regs[r] = val;
    if (r < SPU_HW_VOICES * 8) {
        const uint32_t v = r >> 3, off = r & 7;
        if (off == SPU_V_VOL_L || off == SPU_V_VOL_R) {
            volume_written(val, spu.voice_sweep[v][off]);
        } else if (off == SPU_V_REPEAT) {
            // The register counts 8-byte units but the loop address is aligned down to a 16-byte
            // block: 0x0203 becomes 0x1018, then 0x1010.
            spu.voices[v].loop_addr = (uint32_t(val) * 8) & 0x7FFF0;
        }
        return;
    }
    switch (r) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R: volume_written(val, spu.main_sweep[r - SPU_R_MAIN_L]); break;
    case SPU_R_KON_LO:
        // Each half replaces only its own 16 bits, so last_kon holds the latest write to both
        // registers.
        spu.last_kon = (spu.last_kon & 0xFFFF0000u) | val;
        key_on_mask(val, 0);
        break;
    case SPU_R_KON_HI:
        spu.last_kon = (spu.last_kon & 0xFFFFu) | uint32_t(val) << 16;
        // Only the low 8 bits name voices here (16..23); last_kon still keeps the whole value.
        key_on_mask(val & 0xFF, 16);
        break;
    case SPU_R_KOFF_LO:
        spu.last_koff = (spu.last_koff & 0xFFFF0000u) | val;
        key_off_mask(val, 0);
        break;
    case SPU_R_KOFF_HI:
        spu.last_koff = (spu.last_koff & 0xFFFFu) | uint32_t(val) << 16;
        key_off_mask(val & 0xFF, 16);
        break;
    case SPU_R_MBASE: spu.reverb_addr = uint32_t(val) * 8; break;
    case SPU_R_IRQ_ADDR:
    case SPU_R_CTRL:
        // Writing either register with the enable bit clear acknowledges the interrupt by dropping
        // the flag. With it set, the current transfer address is checked at once, so a watch
        // placed where the transfer already points needs no further transfer to match.
        if ((spu.regs[SPU_R_CTRL] & SPU_CNT_IRQ_ENABLE) == 0) {
            spu.irq_flag = 0;
        } else {
            spu_irq_watch(spu.transfer_addr, spu.transfer_addr + 1);
        }
        break;
    case SPU_R_XFER_ADDR:
        spu.transfer_addr = uint32_t(val) * 8;
        spu_irq_watch(spu.transfer_addr, spu.transfer_addr + 1);
        break;
    case SPU_R_XFER_FIFO: {
        const uint32_t t = spu.transfer_addr;
        spu_irq_watch(t, t + 1);
        // The bound keeps t + 1 inside sound RAM. A write at 0x7FFFE fills the last two bytes and
        // the address then wraps to 0.
        if (t < 0x7FFFF) {
            spu_sound_ram[t] = uint8_t(val);
            spu_sound_ram[t + 1] = uint8_t(val >> 8);
        }
        spu.transfer_addr = (t + 2) & 0x7FFFF;
        break;
    }
    default: break;
    }
}

void spu_dma_write_word(uint32_t word) {
    spu_run_to_now();
    const uint32_t t = spu.transfer_addr;
    spu_irq_watch(t, t + 3);
    // A word that would cross the end is dropped whole, yet the address still moves on: from
    // 0x7FFFE it goes to 2.
    if (t <= 0x7FFFC) {
        spu_sound_ram[t] = uint8_t(word);
        spu_sound_ram[t + 1] = uint8_t(word >> 8);
        spu_sound_ram[t + 2] = uint8_t(word >> 16);
        spu_sound_ram[t + 3] = uint8_t(word >> 24);
    }
    spu.transfer_addr = (t + 4) & 0x7FFFF;
}

uint32_t spu_dma_read_word() {
    spu_run_to_now();
    const uint32_t t = spu.transfer_addr;
    // Reads pass the IRQ watch as well, and they advance the same transfer address that the FIFO
    // and DMA writes use.
    spu_irq_watch(t, t + 3);
    uint32_t word = 0;
    if (t <= 0x7FFFC) {
        word = spu_sound_ram[t] | uint32_t(spu_sound_ram[t + 1]) << 8 |
               uint32_t(spu_sound_ram[t + 2]) << 16 | uint32_t(spu_sound_ram[t + 3]) << 24;
    }
    spu.transfer_addr = (t + 4) & 0x7FFFF;
    return word;
}

uint8_t* spu_ram() { return spu_sound_ram; }
uint32_t spu_ram_size() { return SPU_RAM_SIZE; }

uint32_t spu_ram_read(uint32_t addr, void* dst, uint32_t len) {
    if (dst == nullptr || addr >= SPU_RAM_SIZE) return 0;
    // The address check above keeps the subtraction from going below zero, and comparing this way
    // avoids overflow in addr + len. A request for 0x40 bytes at 0x7FFF0 copies 16.
    const uint32_t n = len < SPU_RAM_SIZE - addr ? len : SPU_RAM_SIZE - addr;
    std::memcpy(dst, spu_sound_ram + addr, n);
    return n;
}

uint16_t spu_get_ctrl() { return spu.regs[SPU_R_CTRL]; }

bool spu_replace_register_sample(uint32_t slot, const uint8_t* bytes, uint32_t length) {
    if (slot < 1 || slot >= SPU_REPLACE_SLOTS || bytes == nullptr) return false;
    // ADPCM blocks are 16 bytes, so a sample must be a whole number of them.
    if (length == 0 || length > SPU_RAM_SIZE || length % 16 != 0) return false;
    SpuReplaceSample& s = spu_replace_samples[slot];
    if (s.data != nullptr) {
        // A registered slot is never replaced: asking again with the same bytes succeeds.
        return s.length == length && std::memcmp(s.data, bytes, length) == 0;
    }
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (copy == nullptr) return false;
    // The slot keeps its own copy, so the caller may release its bytes after the call.
    std::memcpy(copy, bytes, length);
    s.data = copy;
    s.length = length;
    return true;
}

bool spu_replace_bind(uint32_t voice, uint32_t slot) {
    if (voice >= SPU_HW_VOICES || slot >= SPU_REPLACE_SLOTS) return false;
    if (slot != 0 && spu_replace_samples[slot].data == nullptr) return false;
    // This only records the slot; a voice already playing is not restarted here.
    spu.voices[voice].pending_slot = slot;
    return true;
}

bool spu_replace_key_on(uint32_t voice, uint32_t slot, const SpuReplaceParams* params, uint32_t flags) {
    if (slot < 1 || slot >= SPU_REPLACE_SLOTS || spu_replace_samples[slot].data == nullptr) return false;
    if (voice >= SPU_HW_VOICES || flags > 3 || params == nullptr) return false;
    spu_run_to_now();
    spu.replace_in_use = 1;
    spu.replace_flags[voice] = uint8_t(flags);
    uint16_t* r = spu.replace_regs[voice];
    // The order must match the SPU_V_ register offsets, since the block is copied as a register
    // image and then read by those offsets.
    const uint16_t block[8] = {params->vol_l, params->vol_r, params->pitch, params->start,
                               params->adsr1, params->adsr2, params->env_level, params->repeat};
    std::memcpy(r, block, sizeof(block));
    const uint32_t v = SPU_HW_VOICES + voice;
    // The slot and the registers are set before the key-on that starts the voice. Replacement
    // voice 3 is voice 27 in spu.voices but index 3 in replace_regs and replace_flags.
    spu.voices[v].pending_slot = slot;
    spu_voice_key_on(v, r[SPU_V_START], r[SPU_V_REPEAT]);
    volume_written(r[SPU_V_VOL_L], spu.voice_sweep[v][0]);
    volume_written(r[SPU_V_VOL_R], spu.voice_sweep[v][1]);
    return true;
}

void spu_replace_key_off(uint32_t mask) {
    spu_run_to_now();
    for (uint32_t i = 0; i < SPU_HW_VOICES; ++i) {
        if ((mask >> i) & 1) key_off_voice(SPU_HW_VOICES + i);
    }
}

bool spu_replace_set_volume(uint32_t voice, uint16_t left, uint16_t right) {
    if (voice >= SPU_HW_VOICES) return false;
    spu_run_to_now();
    // Both the register and the sweep are updated, as for a guest volume write, so a fixed volume
    // applies from the current cycle.
    spu.replace_regs[voice][SPU_V_VOL_L] = left;
    spu.replace_regs[voice][SPU_V_VOL_R] = right;
    volume_written(left, spu.voice_sweep[SPU_HW_VOICES + voice][0]);
    volume_written(right, spu.voice_sweep[SPU_HW_VOICES + voice][1]);
    return true;
}

uint32_t spu_replace_active_mask() {
    uint32_t m = 0;
    for (uint32_t i = 0; i < SPU_HW_VOICES; ++i) {
        // The SPU is not run up to now first, so the mask shows the voices as of its last run.
        if (spu.voices[SPU_HW_VOICES + i].active) m |= 1u << i;
    }
    return m;
}

bool spu_sample_events_enabled() {
    if (sample_events_env < 0) {
        // The answer is cached until spu_sample_events_env_forget. Only exactly "0" turns events
        // off; "false" leaves them on.
        sample_events_env = env_string("PSX_SPU_SAMPLE_EVENTS", "") == "0" ? 0 : 1;
    }
    return sample_events_env != 0;
}

void spu_sample_events_env_forget() { sample_events_env = -1; }

void spu_sample_set_callback(SpuSampleCallback callback) { sample_callback = callback; }
SpuSampleCallback spu_sample_callback() { return sample_callback; }

uint32_t spu_sample_next_event() {
    ++sample_stats.next_calls;
    // The checks run in this order and each returns, so a refused call adds to one refusal
    // counter, that of the first reason found.
    if (!spu_sample_events_enabled()) {
        ++sample_stats.refused_disabled;
        return 0xFFFFFFFFu;
    }
    if (sample_callback == nullptr) {
        ++sample_stats.refused_no_callback;
        return 0xFFFFFFFFu;
    }
    if ((spu.regs[SPU_R_CTRL] & SPU_CNT_IRQ_ENABLE) == 0) {
        ++sample_stats.refused_irq_off;
        return 0xFFFFFFFFu;
    }
    // At cycle 1000 the remainder is 232 and the answer 536. On a boundary the answer is 768,
    // never 0, so the scheduler always has time to advance.
    return SPU_CYCLES_PER_SAMPLE - uint32_t(scheduler_now() % SPU_CYCLES_PER_SAMPLE);
}

void spu_sample_tick() {
    ++sample_stats.ticks;
    if (sample_callback == nullptr || !spu_sample_events_enabled()) return;
    const uint64_t now = scheduler_now();
    // Only a tick landing exactly on a multiple of 768 counts: cycle 1536 calls back with sample
    // number 2, cycle 1537 does nothing. The IRQ enable bit is not tested here, unlike in
    // spu_sample_next_event.
    if (now % SPU_CYCLES_PER_SAMPLE != 0) return;
    ++sample_stats.boundary_hits;
    sample_callback(now, now / SPU_CYCLES_PER_SAMPLE);
}

void spu_sample_stats_get(SpuSampleStats* out) {
    if (out != nullptr) *out = sample_stats;
}

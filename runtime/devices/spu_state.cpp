// SPU state blob (snapshot section 9), its digests and the diagnostic records. The blob is packed
// little-endian: register shadow, 24 voice records, common state, the replacement voices while
// they are in use, and the cycles since the last sample boundary.
#include "runtime/devices/spu_state.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "runtime/cdrom/hash.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_voice.h"

namespace {

// Converts the live SPU record to a packed blob and back, and fills digests and diagnostic
// snapshots from the same record. Saving and loading walk the same two field lists, one through
// Writer and the other through Reader, so their order cannot drift apart. Loading stages the blob
// in a static copy, checks it there, and only then replaces the live record and moves the sample
// anchor. The digests are taken over a freshly saved blob, cut at the offsets defined here. Saving
// first runs the SPU up to the present, whereas the snapshot getters read the record as it stands.
constexpr uint32_t REGS_BYTES = 512;
constexpr uint32_t VOICE_RECORD_BYTES = 114;
constexpr uint32_t COMMON_BYTES = 64;
// Per replacement voice: 16 bytes of registers, one flag byte, then an ordinary voice record, 131
// bytes in all. With 24 of them the older size grows from 3,312 to 6,456.
constexpr uint32_t REPLACE_BLOCK_BYTES = 16 + 1 + VOICE_RECORD_BYTES;
constexpr uint32_t VOICES_END = REGS_BYTES + SPU_HW_VOICES * VOICE_RECORD_BYTES;   // 3,248
static_assert(VOICES_END + COMMON_BYTES == SPU_STATE_SIZE_OLD);
static_assert(SPU_STATE_SIZE_OLD + SPU_HW_VOICES * REPLACE_BLOCK_BYTES == SPU_STATE_SIZE_REPLACE_OLD);

// Writes little-endian values; with no destination it only counts.
struct Writer {
    uint8_t* p;
    uint32_t n = 0;
    void bytes(const void* src, uint32_t len) {
        if (p != nullptr) std::memcpy(p + n, src, len);
        n += len;
    }
    // Each value takes its own type's width, so the field types fix the blob layout.
    template <typename T>
    void field(const T& v) {
        // A struct copied whole would carry its padding into the blob and the digests, so only
        // single numbers are accepted.
        static_assert(std::is_arithmetic_v<T>);
        bytes(&v, sizeof v);
    }
    template <typename T, std::size_t N>
    void field(const T (&a)[N]) { for (const T& x : a) field(x); }
};

// Reads little-endian values; every read checks that the blob holds it.
struct Reader {
    const uint8_t* p;
    uint32_t size;
    uint32_t n = 0;
    bool ok = true;
    void bytes(void* dst, uint32_t len) {
        // n never passes size, so size - n cannot wrap, whereas n + len could. The first short
        // read clears ok for good: later reads yield zeros, and a caller may test ok once after a
        // run of fields.
        if (!ok || size - n < len) {
            ok = false;
            std::memset(dst, 0, len);
            return;
        }
        std::memcpy(dst, p + n, len);
        n += len;
    }
    template <typename T>
    void field(T& v) {
        static_assert(std::is_arithmetic_v<T>);
        bytes(&v, sizeof v);
    }
    template <typename T, std::size_t N>
    void field(T (&a)[N]) { for (T& x : a) field(x); }
};

// The fields of a voice record and of the common state, in blob order, each at its own width.
// One list serves saving (Writer, const Spu) and loading (Reader, Spu).
template <typename IO, typename S>
void voice_fields(IO& io, S& s, uint32_t v) {
    // Reordering or retyping a field changes the blob format. The asserts on the size constants do
    // not look at this list, so its total must be kept equal to VOICE_RECORD_BYTES by hand; the
    // digest offsets and the digest buffer depend on it.
    auto& vo = s.voices[v];
    io.field(vo.active);
    io.field(vo.cur_addr);
    io.field(vo.loop_addr);
    io.field(vo.replace_slot);
    io.field(vo.pending_slot);
    io.field(vo.samples);
    io.field(vo.history);
    io.field(vo.index);
    io.field(vo.counter);
    io.field(vo.s1);
    io.field(vo.s2);
    io.field(vo.block_flags);
    io.field(vo.env_level);
    io.field(vo.env_counter);
    io.field(vo.env_phase);
    // Two sweeps per voice, left and then right.
    for (auto& sw : s.voice_sweep[v]) {
        io.field(sw.level);
        io.field(sw.counter);
    }
}

// These fields must add up to COMMON_BYTES. Their values are range-checked by stage, not here.
template <typename IO, typename S>
void common_fields(IO& io, S& s) {
    io.field(s.transfer_addr);
    io.field(s.key_on_count);
    io.field(s.endx);
    io.field(s.last_kon);
    io.field(s.last_koff);
    io.field(s.irq_flag);
    io.field(s.noise_level);
    io.field(s.noise_timer);
    io.field(s.reverb_addr);
    io.field(s.reverb_phase);
    io.field(s.reverb_prev_in);
    io.field(s.reverb_last_out);
    io.field(s.capture_pos);
    for (auto& sw : s.main_sweep) {
        io.field(sw.level);
        io.field(sw.counter);
    }
}

// A voice record whose values would take the voice step outside its buffers is refused.
bool read_voice(Reader& r, Spu& s, uint32_t v) {
    voice_fields(r, s, v);
    const SpuVoice& vo = s.voices[v];
    // An index of 28 is valid: key-on sets it, and the voice step then fetches a block before it
    // reads a sample. cur_addr is not tested, as fetch_block starts from 0 when it is 0x7FFF1 or
    // above.
    return r.ok && vo.replace_slot < SPU_REPLACE_SLOTS && vo.pending_slot < SPU_REPLACE_SLOTS &&
           vo.index >= 0 && vo.index <= 28 && vo.env_phase <= SPU_ENV_RELEASE;
}

// Bit i stands for voice first + i, so a first of 24 would put replacement voice 24 in bit 0.
uint32_t voices_active_mask(uint32_t first) {
    uint32_t m = 0;
    for (uint32_t i = 0; i < SPU_HW_VOICES; ++i) {
        if (spu.voices[first + i].active) m |= 1u << i;
    }
    return m;
}

// The low half comes first: 0x0003 at lo and 0x0001 at lo + 1 give 0x00010003.
uint32_t reg_pair(uint32_t lo) { return spu.regs[lo] | uint32_t(spu.regs[lo + 1]) << 16; }

}  // namespace

uint32_t spu_state_size() { return spu.replace_in_use ? SPU_STATE_SIZE_REPLACE : SPU_STATE_SIZE; }

bool spu_state_check(uint32_t size) {
    return size == SPU_STATE_SIZE || size == SPU_STATE_SIZE_OLD || size == SPU_STATE_SIZE_REPLACE ||
           size == SPU_STATE_SIZE_REPLACE_OLD;
}

// dst needs room for the size in use, up to SPU_STATE_SIZE_REPLACE. Even a counting call with null
// advances the SPU.
uint32_t spu_state_save(uint8_t* dst) {
    spu_run_to_now();
    const Spu& s = spu;
    Writer w{dst};
    w.field(s.regs);
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v) voice_fields(w, s, v);
    common_fields(w, s);
    if (s.replace_in_use) {
        for (uint32_t i = 0; i < SPU_HW_VOICES; ++i) {
            w.field(s.replace_regs[i]);
            w.field(s.replace_flags[i]);
            voice_fields(w, s, SPU_HW_VOICES + i);
        }
    }
    uint64_t anchor = 0;
    const uint64_t now = scheduler_now();
    uint32_t since = 0;
    // Stays 0 when there is no anchor or it lies ahead of now, where the subtraction would wrap.
    if (spu_time_anchor(&anchor) && now >= anchor) since = uint32_t(now - anchor);
    w.field(since);
    return w.n;
}

// Reads a blob into s (a copy of the live SPU) and checks it; the live SPU is not touched.
static bool stage(const uint8_t* blob, uint32_t size, Spu& s, uint32_t& remainder) {
    if (blob == nullptr || !spu_state_check(size)) return false;
    // Starting from the live record lets anything the blob does not carry keep its current value.
    s = spu;
    Reader r{blob, size};
    // Both sizes with replacement voices are larger than both without, so one comparison separates
    // them.
    const bool replace = size >= SPU_STATE_SIZE_REPLACE_OLD;
    r.field(s.regs);
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v) {
        if (!read_voice(r, s, v)) return false;
    }
    common_fields(r, s);
    if (!r.ok || s.transfer_addr >= SPU_RAM_SIZE || s.capture_pos > 0x3FF || s.reverb_phase > 1) {
        return false;
    }
    if (replace) {
        for (uint32_t i = 0; i < SPU_HW_VOICES; ++i) {
            r.field(s.replace_regs[i]);
            r.field(s.replace_flags[i]);
            // Only bit 0 (noise) and bit 1 (reverb) are used, so 3 is the highest value.
            if (!r.ok || s.replace_flags[i] > 3) return false;
            if (!read_voice(r, s, SPU_HW_VOICES + i)) return false;
        }
    } else {
        // A blob without replacement voices must also end those now playing; otherwise the copy of
        // the live record would carry them over.
        std::memset(s.replace_regs, 0, sizeof(s.replace_regs));
        std::memset(s.replace_flags, 0, sizeof(s.replace_flags));
        std::memset(&s.voices[SPU_HW_VOICES], 0, SPU_HW_VOICES * sizeof(SpuVoice));
        std::memset(&s.voice_sweep[SPU_HW_VOICES], 0, SPU_HW_VOICES * sizeof(s.voice_sweep[0]));
    }
    s.replace_in_use = replace;
    remainder = 0;
    if (size == SPU_STATE_SIZE || size == SPU_STATE_SIZE_REPLACE) {
        r.field(remainder);
        // Keeps the remainder below one sample. The older sizes lack the field and load with 0.
        remainder %= SPU_CYCLES_PER_SAMPLE;
    }
    return r.ok;
}

// The staging copy is static: the SPU record is too large for the stack.
static Spu staged;

// Overwrites the same static copy that spu_state_load uses, so the two must not overlap. Loading
// stages the blob again and does not rely on an earlier check.
bool spu_state_check_blob(const uint8_t* blob, uint32_t size) {
    uint32_t remainder;
    return stage(blob, size, staged, remainder);
}

bool spu_state_load(const uint8_t* blob, uint32_t size) {
    // Everything is read into a copy first, so a refused blob leaves the SPU untouched.
    Spu& s = staged;
    uint32_t remainder;
    if (!stage(blob, size, s, remainder)) return false;

    spu = s;
    const uint64_t now = scheduler_now();
    // Places the last sample boundary as far back as it was at saving: with now at 5,000 and a
    // remainder of 300 the anchor becomes 4,700. Early in a run, when now is smaller than the
    // remainder, now itself is used to avoid wrapping.
    spu_time_anchor_set(now < remainder ? now : now - remainder);
    spu_output_reset();
    return true;
}

// Goes through spu_state_save, so it advances the SPU. The third value also covers the replacement
// voices and the cycle remainder, and can therefore change with the position inside a sample.
void spu_digest(uint32_t out[3]) {
    if (out == nullptr) return;
    static uint8_t buf[SPU_STATE_SIZE_REPLACE];
    const uint32_t n = spu_state_save(buf);
    out[0] = crc32(buf, REGS_BYTES);
    out[1] = crc32(buf + REGS_BYTES, VOICES_END - REGS_BYTES);
    out[2] = crc32(buf + VOICES_END, n - VOICES_END);
}

// Clearing the whole record first also zeroes its padding bytes.
void spu_status_get(SpuStatusSnapshot* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    SpuMixStats ms;
    spu_mix_stats_get(&ms);
    CdAudioRingStats cs;
    cd_audio_stats_get(&cs);
    out->ctrl = spu.regs[SPU_R_CTRL];
    out->active_mask = voices_active_mask(0);
    out->main_l = int16_t(spu_volume_current(spu.regs[SPU_R_MAIN_L], spu.main_sweep[0]) / 2);
    out->main_r = int16_t(spu_volume_current(spu.regs[SPU_R_MAIN_R], spu.main_sweep[1]) / 2);
    out->cd_l = int16_t(spu.regs[SPU_R_CD_VOL_L]);
    out->cd_r = int16_t(spu.regs[SPU_R_CD_VOL_R]);
    out->key_on_count = spu.key_on_count;
    out->render_frames = ms.frames_rendered;
    out->nonzero_frames = ms.nonzero_frames;
    out->last_peak = ms.last_peak;
    out->peak = ms.peak;
    out->cd_frames = cs.fill;
    out->cd_push_frames = cs.pushed;
    out->cd_overflow_frames = cs.overflow;
    out->cd_underflow_frames = cs.underflow;
}

void spu_regs_get(SpuRegsSnapshot* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    const uint16_t cnt = spu.regs[SPU_R_CTRL];
    out->ctrl = cnt;
    out->main_l = spu.regs[SPU_R_MAIN_L];
    out->main_r = spu.regs[SPU_R_MAIN_R];
    out->kon = spu.last_kon & 0xFFFFFF;
    out->koff = spu.last_koff & 0xFFFFFF;
    out->pmon = reg_pair(SPU_R_PMON_LO);
    out->non = reg_pair(SPU_R_NON_LO);
    out->eon = reg_pair(SPU_R_EON_LO);
    out->endx = spu.endx & 0xFFFFFF;
    out->active_mask = voices_active_mask(0);
    out->irq_flag = spu.irq_flag;
    out->reverb_enabled = (cnt & SPU_CNT_REVERB_ENABLE) ? 1 : 0;
    // Address registers count units of 8 bytes: 0x0200 becomes 0x1000.
    out->irq_addr = uint32_t(spu.regs[SPU_R_IRQ_ADDR]) * 8;
    out->reverb_start = uint32_t(spu.regs[SPU_R_MBASE]) * 8;
    out->reverb_addr = spu.reverb_addr;
    out->capture_pos = spu.capture_pos;
    out->noise_level = spu.noise_level;
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v) {
        // Bit 15 of a volume register selects sweep mode, the same bit spu_volume_sweep tests.
        if (spu.regs[v * 8 + SPU_V_VOL_L] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (spu.regs[v * 8 + SPU_V_VOL_R] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    out->main_sweep = ((spu.regs[SPU_R_MAIN_L] >> 15) & 1) | (((spu.regs[SPU_R_MAIN_R] >> 15) & 1) << 1);
}

// Replacement voices cannot be queried here; their numbers give a zeroed record.
void spu_voice_get(uint32_t voice, SpuVoiceSnapshot* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    if (voice >= SPU_HW_VOICES) return;
    const SpuVoice& vo = spu.voices[voice];
    // Each hardware voice owns eight consecutive 16-bit registers, so voice 2 starts at regs[16].
    const uint16_t* r = &spu.regs[voice * 8];
    out->active = vo.active;
    out->vol_l = r[SPU_V_VOL_L];
    out->vol_r = r[SPU_V_VOL_R];
    out->pitch = r[SPU_V_PITCH];
    out->start = r[SPU_V_START];
    out->adsr_lo = r[SPU_V_ADSR1];
    out->adsr_hi = r[SPU_V_ADSR2];
    out->repeat = r[SPU_V_REPEAT];
    out->cur_addr = vo.cur_addr;
    out->loop_addr = vo.loop_addr;
    out->flags = vo.block_flags;
    out->sample_idx = uint8_t(vo.index);
    out->phase = uint16_t(vo.counter);
    out->env = uint16_t(vo.env_level);
    out->env_phase = vo.env_phase;
    out->vol_cur_l = spu_volume_current(r[SPU_V_VOL_L], spu.voice_sweep[voice][0]);
    out->vol_cur_r = spu_volume_current(r[SPU_V_VOL_R], spu.voice_sweep[voice][1]);
}

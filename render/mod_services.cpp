/*
 * Keeps one global table of function pointers through which the renderer reaches the mod runtime.
 * The table starts as a constant copy of the defaults, so a call through any entry works even
 * before start-up has set anything. Setting goes entry by entry and puts the default where the
 * caller gave null, which keeps every pointer callable without a test. Resetting copies the whole
 * default table back.
 */
#include "render/mod_services.h"

#include "runtime/core/bus.h"

namespace {

const uint16_t* no_bank(uint32_t, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}
bool override_off(bool, uint32_t, uint32_t) { return false; }
bool no_title_session() { return false; }
uint32_t read16(uint32_t addr) { return bus_read16(addr); }
uint32_t read32(uint32_t addr) { return bus_read32(addr); }
// Only the low 16 bits go out: 0x12345 is written as 0x2345.
void write16(uint32_t addr, uint32_t value) { host_write16(addr, uint16_t(value)); }
void write32(uint32_t addr, uint32_t value) { host_write32(addr, value); }
void empty_context(RenderModHookState* out) {
    if (out) *out = RenderModHookState{0, nullptr, nullptr, 0};
}
void keep_context(const RenderModHookState*) {}
bool no_option(const char*, const char*, const char*, char*, uint32_t) { return false; }
bool refuse(uint32_t) { return false; }

// Initialisers are matched by position, and neighbours such as read16 and read32 share a
// signature, so a swapped pair would still compile.
constexpr RenderModServices kDefaults{no_bank,       override_off, no_title_session, read16, read32,
                                      write16,       write32,      empty_context,    keep_context, no_option,
                                      refuse,        refuse,       refuse};

template <typename F>
void take(F& into, F from, F fallback) {
    // Null selects the default, not the entry installed earlier, so a second set with a null
    // removes the first one's callback.
    into = from ? from : fallback;
}

}  // namespace

RenderModServices render_mod = kDefaults;

void render_mod_services_set(const RenderModServices& s) {
    RenderModServices& r = render_mod;
    take(r.texture_bank_lookup, s.texture_bank_lookup, kDefaults.texture_bank_lookup);
    take(r.texture_override_applies, s.texture_override_applies, kDefaults.texture_override_applies);
    take(r.title_session_flags_textures, s.title_session_flags_textures, kDefaults.title_session_flags_textures);
    take(r.guest_read16, s.guest_read16, kDefaults.guest_read16);
    take(r.guest_read32, s.guest_read32, kDefaults.guest_read32);
    take(r.guest_write16, s.guest_write16, kDefaults.guest_write16);
    take(r.guest_write32, s.guest_write32, kDefaults.guest_write32);
    take(r.hook_context_save, s.hook_context_save, kDefaults.hook_context_save);
    take(r.hook_context_restore, s.hook_context_restore, kDefaults.hook_context_restore);
    take(r.option_get, s.option_get, kDefaults.option_get);
    take(r.set_interpolation_rate, s.set_interpolation_rate, kDefaults.set_interpolation_rate);
    take(r.set_interpolation_blend, s.set_interpolation_blend, kDefaults.set_interpolation_blend);
    take(r.set_interpolation_source, s.set_interpolation_source, kDefaults.set_interpolation_source);
}

void render_mod_services_reset() { render_mod = kDefaults; }

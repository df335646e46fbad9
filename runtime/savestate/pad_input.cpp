/*
 * Hands a sampled pad report to the emulated controller port and prints the diagnostics that
 * follow the Start button. Each tracer pairs an environment switch with an optional one-time
 * notice, and the log functions return without output while their switch is off. Line numbers, the
 * sim count and the last state of each port live in file-wide variables without locking, so
 * logging has to stay on one thread. The reset clears these together with the switches.
 */
#include "runtime/savestate/pad_input.h"

#include <atomic>
#include <cstdio>

#include "platform/clock.h"
#include "platform/env.h"
#include "runtime/devices/pad.h"

void sio_pad_apply_report(int port, const PadReport& r) {
    if (port < 0 || port > 1) return;
    if (pad_multitap_active(port) && !pad_multitap_analog()) pad_set_dualshock(port, 0);
    pad_set_buttons(port, r.buttons);
    if (r.type == 3) {
        // neGcon: twist on the first stick byte, the three pressure axes in the others.
        pad_set_sticks(port, r.sticks[0], 0x80, 0x80, 0x80);
        // The pressure axes are not passed in report order: sticks {t, a, b, c} arrive here as b,
        // c, a.
        pad_set_negcon(port, r.sticks[2], r.sticks[3], r.sticks[1]);
    } else {
        pad_set_sticks(port, r.sticks[0], r.sticks[1], r.sticks[2], r.sticks[3]);
        // Zeroes the pressures so that values from an earlier neGcon report do not linger after
        // the type changes.
        pad_set_negcon(port, 0, 0, 0);
    }
    // A type above 3 is applied as digital, although its buttons and sticks have already been
    // taken over above.
    pad_set_type(port, r.type > 3 ? 0 : r.type);
}

namespace {

// A tracer switch with the line its first use prints when on (null: none).
struct Tracer {
    EnvSwitch sw;
    const char* line;
    // Set by the first caller that prints the notice; cleared only by the reset.
    std::atomic<bool> told{false};
};

Tracer bisect{{"PSX_START_BISECT", EnvRule::Exactly1},
              "tanvelisk: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; "
              "hold Start 1s offline + online; compare streams)\n"};
Tracer no_gc{{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", EnvRule::Exactly1},
             "tanvelisk: start-bisect NO GameControllerUpdate in admit spin\n"};
Tracer no_tiphold{{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", EnvRule::Exactly1},
                  "tanvelisk: start-bisect NO TipHold capture refresh\n"};
Tracer no_catchup{{"PSX_START_BISECT_NO_CATCHUP", EnvRule::Exactly1}, "tanvelisk: start-bisect NO catch-up budget\n"};
Tracer no_replay{{"PSX_START_BISECT_NO_REPLAY_PRODUCE", EnvRule::Exactly1},
                 "tanvelisk: start-bisect NO Replay tip produce\n"};
Tracer spin{{"PSX_START_BISECT_SPIN", EnvRule::Exactly1}, nullptr};
Tracer consumer{{"PSX_START_CONSUMER", EnvRule::Exactly1},
                "tanvelisk: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold "
                "Start offline + online; compare game-visible timelines)\n"};
// The reset walks this list, so a new tracer has to be added here or it keeps its switch value and
// its told flag across a reset.
Tracer* const TRACERS[] = {&bisect, &no_gc, &no_tiphold, &no_catchup, &no_replay, &spin, &consumer};

bool tracer_on(Tracer& t) {
    if (!env_switch(t.sw)) return false;
    // The exchange hands false to one caller only, so the notice appears once even if two threads
    // ask at the same moment.
    if (t.line && !t.told.exchange(true)) {
        std::fputs(t.line, stderr);
        std::fflush(stderr);
    }
    return true;
}

// The pad sampling runs on the emulation thread only; these counts belong to it.
uint32_t bisect_lines = 0, consumer_lines = 0;
// Advances only while the consumer tracer is on, so it counts traced sims rather than all sims.
int consumer_sims = 0;
struct ConsumerPort {
    bool seen;
    int sim;
    bool start;
};
ConsumerPort consumer_ports[3]{};

// The digit is written into the caller's buffer, which must outlive the use of the result; a
// negative state returns a literal and leaves the buffer alone.
const char* start_state(int v, char buf[2]) {
    if (v < 0) return "na";
    buf[0] = v ? '1' : '0';
    buf[1] = 0;
    return buf;
}

}  // namespace

bool start_bisect_enabled() { return tracer_on(bisect); }
bool start_bisect_no_gc_update() { return tracer_on(no_gc); }
bool start_bisect_no_tiphold_capture() { return tracer_on(no_tiphold); }
bool start_bisect_no_catchup() { return tracer_on(no_catchup); }
bool start_bisect_no_replay_produce() { return tracer_on(no_replay); }
bool start_bisect_spin() { return tracer_on(spin); }
bool start_consumer_enabled() { return tracer_on(consumer); }

int start_bisect_log(const char* path, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                     int resim) {
    if (!start_bisect_enabled()) return 0;
    // One buffer per state, because all four strings have to stay valid together until fprintf has
    // run.
    char b[4][2];
    std::fprintf(stderr,
                 "tanvelisk: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++bisect_lines, "offline", path ? path : "?", host_ticks_ms(), uint32_t(sim), start_state(sdl, b[0]),
                 start_state(cap, b[1]), start_state(deb, b[2]), start_state(sio, b[3]), latch ? 1 : 0,
                 tip_hold ? 1 : 0, resim ? 1 : 0);
    return 1;
}

int start_consumer_sim() { return start_consumer_enabled() ? ++consumer_sims : 0; }

void start_consumer_log(int port, int sim, uint16_t buttons) {
    if (port < 0 || port > 2 || !start_consumer_enabled()) return;
    ConsumerPort& p = consumer_ports[port];
    // Active low: 0xFFF7 has bit 3 clear and means pressed, 0xFFFF means released.
    const bool start = !(buttons & 0x0008);
    // Only an exact repeat is dropped. If a port's first sample is a press in sim 5, it prints a
    // down arrow; the same again in sim 5 prints nothing, still held in sim 6 prints "-", and a
    // release within sim 6 prints an up arrow.
    if (p.seen && p.sim == sim && p.start == start) return;
    // A port seen for the first time counts as released before it.
    const char* edge = p.start == start ? "-" : start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    std::fprintf(stderr,
                 "tanvelisk: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++consumer_lines, "offline", uint32_t(sim), port, start ? 1 : 0, edge, buttons, host_ticks_ms(), 0);
    // Stored after the edge has been worked out, since that compares against the previous sample.
    p = ConsumerPort{true, sim, start};
}

void start_tracers_reset() {
    for (Tracer* t : TRACERS) {
        env_switch_forget(t->sw);
        // Lets the notice print again if the switch is still on when it is next read.
        t->told = false;
    }
    bisect_lines = consumer_lines = 0;
    consumer_sims = 0;
    for (ConsumerPort& p : consumer_ports) p = ConsumerPort{};
}

/*
 * Puts the bus, memory map, arenas, I/O dispatch and RAM tracking, with the globals set beside
 * them, back to fixed starting values, so state left by one test does not leak into the next.
 */
#include "bus_testlib.h"

#include "runtime/core/arenas.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma_context.h"
#include "runtime/overlay/bios_backend.h"

void bus_test_power_on() {
    memory_map_reset();
    bus_reset();
    arenas_reset();
    io_dispatch_reset();
    ram_tracking_reset();
    dma_depth = 0;
    dma_ch = -1;
    lockstep_state_set(0);
    lockstep_stepping = 0;
    render_pass_window_active = false;
    game_started_set(false);
    psx_bios_image = BiosBackendDescriptor{};
    last_store_pc = 0;
}

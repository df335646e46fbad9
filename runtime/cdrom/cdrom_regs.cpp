// The four byte registers: index and status, command and response FIFO, parameters and data,
// interrupt enable, flags and acknowledge, request, and the CD audio volume latches.
#include <algorithm>
#include <cstring>

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_commands.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_state.h"

// The request register opened the data path and the read slot still has a byte.
static bool data_byte_ready() {
    const SectorSlot& s = cd_read_slot();
    return (g_cdrom.request & 0x80) && s.sector_size > 0 && s.sector_read_pos < s.sector_size;
}

// The guest wants data, its slot is used up, and a newer sector waits in another slot.
static void note_starved() {
    CdromState& c = g_cdrom;
    const SectorSlot& s = cd_read_slot();
    if ((c.request & 0x80) && (s.sector_size <= 0 || s.sector_read_pos >= s.sector_size) && c.read_slot != c.write_slot)
        c.ring_starved += 1;
}

uint8_t cdrom_reg_read(uint32_t addr) {
    CdromState& c = g_cdrom;
    uint8_t v = 0;
    switch (addr & 3) {
    case 0:
        note_starved();
        v = c.index;
        if (c.param_count == 0) v |= 0x18;
        else if (c.param_count < 16) v |= 0x10;
        if (c.response_read < c.response_count) v |= 0x20;
        if (data_byte_ready()) v |= 0x40;
        if (c.queued) v |= 0x80;
        break;
    case 1:
        if (c.response_read < c.response_count && c.response_read < 16) v = c.response_fifo[c.response_read++];
        break;
    case 2:
        note_starved();
        if (data_byte_ready()) {
            SectorSlot& s = cd_read_slot();
            v = s.data[s.sector_read_pos++];
        }
        break;
    case 3:
        v = (c.index & 1) ? uint8_t(c.irq_flag | 0xE0) : c.irq_enable;
        break;
    }
    cdrom_trace_push('R', addr, v, 1);
    return v;
}

// A command byte: runs at once, or waits for the acknowledge of the response before it.
static void command_write(uint8_t value) {
    CdromState& c = g_cdrom;
    if (c.irq_flag == 0) {
        cdrom_execute_command(value);
        return;
    }
    c.queued_cmd = value;
    std::memcpy(c.queued_params, c.param_fifo, 16);
    c.queued_count = std::clamp(c.param_count, 0, 16);
    c.queued = 1;
    c.param_count = 0;
    cdrom_trace_push('Q', 0, value, 0);
    cdrom_command_history_push('Q', value, c.queued_params, c.queued_count);
}

static void acknowledge(uint8_t value) {
    CdromState& c = g_cdrom;
    const uint8_t old = c.irq_flag;
    c.irq_flag = uint8_t(old & (uint8_t(~value) | 0xE0));
    if ((old & 0x1F) != 0 && (c.irq_flag & 0x1F) == 0) {
        c.irq_raised = 0;
        cdrom_lid_open_irq();
    }
    if (value & 0x40) c.param_count = 0;
    if (c.int1_pending_now && c.held_release_due == 0) c.held_release_due = cdrom_now() + CD_HELD_RELEASE;
    cdrom_finish_pending();
    cd_run_queued();
}

void cdrom_reg_write(uint32_t addr, uint8_t value) {
    CdromState& c = g_cdrom;
    cdrom_trace_push('W', addr, value, 1);
    const uint32_t i = c.index;
    switch (addr & 3) {
    case 0:
        c.index = value & 3;
        break;
    case 1:
        if (i == 0) command_write(value);
        else if (i == 3) c.cd_volume_pending[3] = value;
        break;
    case 2:
        if (i == 0) {
            if (c.param_count < 16) c.param_fifo[c.param_count++] = value;
        } else if (i == 1) {
            c.irq_enable = value & 0x1F;
        } else if (i == 2) {
            c.cd_volume_pending[0] = value;
        } else {
            c.cd_volume_pending[2] = value;
        }
        break;
    case 3:
        if (i == 0) {
            c.request = value;
            if ((value & 0x80) == 0) cd_read_slot().sector_read_pos = 0;
        } else if (i == 1) {
            acknowledge(value);
        } else if (i == 2) {
            c.cd_volume_pending[1] = value;
        } else if (value & 0x20) {
            std::memcpy(c.cd_volume_applied, c.cd_volume_pending, 4);
        }
        break;
    }
}

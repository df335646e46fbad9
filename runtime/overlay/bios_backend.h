// BIOS backends: a backend is one translation of the BIOS bound to one BIOS image. Its
// descriptor names the image; its two slots run guest code. The registry holds the backends
// (the build's own are seeded from the generated list) and the active one, through which all
// host code runs guest code.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/dispatch.h"

// Field names are the keys the "bios_info" command reports.
struct BiosBackendDescriptor {
    uint32_t kbless_ram_lo;       // first RAM byte of the kernel copy compared with ROM
    uint32_t kbless_ram_hi;       // end (exclusive) of that window
    uint32_t kbless_rom_off;      // ROM offset of the window's source bytes
    uint32_t shell_entry_phys;    // physical entry of the BIOS shell, 0 = unknown
    uint32_t deliver_event_ret;   // return address of the HLE DeliverEvent path, 0 = unknown
    uint32_t size;                // image size in bytes
    uint32_t crc32;               // CRC-32 of the image the code was made from
    uint32_t image_wordsum;       // 32-bit wrapping sum of that image's words
    const char* sha256;           // 64 hexadecimal characters
    const char* image_id;         // display name
    uint64_t bundled;             // nonzero: the backend's code is linked into the executable
};

using BiosDispatchSlot = void (*)(CpuContext* cpu, uint32_t pc);
using BiosCallSlot = void (*)(CpuContext* cpu, uint32_t pc, uint32_t stop_pc);

struct BiosBackend {
    const BiosBackendDescriptor* descriptor;   // must be non-null
    BiosDispatchSlot dispatch;                 // run from pc until the code returns to the host
    BiosCallSlot call;                         // run a guest call until it returns to stop_pc
    const KernelLabelEntry* kernel_labels;     // sorted by label
    uint32_t kernel_label_count;
    const GuestRange* kernel_patch_ranges;     // kernel bytes excluded from the bless comparison
    uint32_t kernel_patch_range_count;
};

constexpr uint32_t BIOS_BACKEND_MAX = 8;

// Copy of the active backend's descriptor (all zero while none is active).
extern BiosBackendDescriptor psx_bios_image;

// 1 when appended or already registered; 0 for a null record, a record whose descriptor or
// slots are null, or a full registry.
int bios_backend_register(const BiosBackend* backend);
uint32_t bios_backend_count();
const BiosBackend* bios_backend_at(uint32_t i);        // null out of range
const BiosBackend* bios_backend_first_with_code();     // first with bundled set, or null
int bios_backend_any_without_code();
const BiosBackend* bios_backend_find(const char* image_id);
// Makes backend active: copies its descriptor into psx_bios_image, takes over its slots, label
// table and patch ranges. 0 (nothing changes) for a record register would refuse.
int bios_backend_activate(const BiosBackend* backend);
const BiosBackend* bios_backend_active();              // null while none is active

// The active backend's kernel label table and patch ranges (empty while none is active).
const KernelLabelEntry* bios_active_kernel_labels(uint32_t* count);
const GuestRange* bios_active_patch_ranges(uint32_t* count);

// Run guest code through the active backend's slots; nothing happens while none is active.
void bios_backend_notify(CpuContext* cpu, uint32_t pc);
void bios_backend_call(CpuContext* cpu, uint32_t pc, uint32_t stop_pc);

// Back to the seeded state: only the build's own backends registered, none active.
void bios_backend_registry_reset();

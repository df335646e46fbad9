/* Interface between the runtime and a BIOS module (a BIOS backend built from the player's own
 * BIOS image by the overlay tool chain). Written in C so that the module compilers (tcc, gcc)
 * include it as it is; the runtime includes it too and pins the layouts against its own records
 * (bios_module.cpp).
 *
 * A module exports:
 *   uint32_t psx_bios_module_abi(void)            returns BIOS_MODULE_ABI
 *   uint32_t psx_bios_module_codegen_hash(void)   the code generator identity it was built with
 *   int      psx_bios_module_init(const OverlayHostApi* overlay, const BiosHostApi* bios)
 *            nonzero when it accepts the tables; it copies what it needs (the tables are only
 *            valid during the call)
 *   const BiosModuleBackend* psx_bios_module_backend(void)
 *            its backend: descriptor, the two entry points, kernel labels and patch ranges. */
#ifndef TANVELISK_BIOS_MODULE_ABI_H
#define TANVELISK_BIOS_MODULE_ABI_H

#include <stdbool.h>
#include <stdint.h>

#include "runtime/overlay/overlay_module.h"

#define BIOS_MODULE_ABI 0x20002u
#define BIOS_HOST_API_SIZE 192u
#define BIOS_HOST_API_SLOTS 23

/* The image a backend was made from, field for field the runtime's record. */
typedef struct BiosModuleDescriptor {
    uint32_t kbless_ram_lo;
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;
    uint32_t shell_entry_phys;
    uint32_t deliver_event_ret;
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;
    const char* image_id;
    uint64_t bundled;
} BiosModuleDescriptor;

/* Kernel label rows (label, function start, function end) and patch ranges (start, end). */
typedef struct BiosModuleKernelLabel {
    uint32_t label;
    uint32_t func_start;
    uint32_t func_end;
} BiosModuleKernelLabel;
typedef struct BiosModuleRange {
    uint32_t start;
    uint32_t end;
} BiosModuleRange;

typedef struct BiosModuleBackend {
    const BiosModuleDescriptor* descriptor;
    void (*notify)(OverlayCpu* cpu, uint32_t pc);                         /* run from pc */
    void (*call)(OverlayCpu* cpu, uint32_t pc, uint32_t return_pc);       /* run until return_pc */
    const BiosModuleKernelLabel* kernel_labels;
    uint32_t kernel_label_count;
    const BiosModuleRange* kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
} BiosModuleBackend;

/* The host services of a BIOS module: the size word, then one pointer-sized slot each. */
typedef struct BiosHostApi {
    uint32_t bios_api_struct_size;                                                             /* 0 */
    void (*bios_api_raise_overflow)(OverlayCpu* cpu);                                          /* 1 */
    void (*bios_api_raise_break)(OverlayCpu* cpu, uint32_t code, uint32_t pc);                 /* 2 */
    void (*bios_api_report_address_error_load)(OverlayCpu* cpu, uint32_t address, uint32_t pc); /* 3 */
    void (*bios_api_exception_return_jump)(OverlayCpu* cpu);                                   /* 4 */
    bool (*bios_api_dispatch_dynamic)(OverlayCpu* cpu, uint32_t pc, uint32_t stop_pc);         /* 5 */
    int (*bios_api_text_addr_needs_interp)(uint32_t address);                                  /* 6 */
    int (*bios_api_text_native_allowed)(uint32_t pc);                                          /* 7 */
    int (*bios_api_kernel_bless_check)(uint32_t pc);                                           /* 8 */
    bool (*bios_api_guest_in_game_window)(uint32_t pc);                                        /* 9 */
    bool (*bios_api_game_started)(void);                                                       /* 10 */
    void (*bios_api_fntrace_hook)(OverlayCpu* cpu, uint32_t pc);                               /* 11 */
    void (*bios_api_guest_call_trace_hook)(uint32_t phys_pc);                                  /* 12 */
    void (*bios_api_noop_hook)(void);                                                          /* 13 */
    void (*bios_api_segment_miss_record)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                         uint32_t kind);                                       /* 14 */
    int (**bios_api_call_hook_ptr)(OverlayCpu* cpu, uint32_t phys_pc);                         /* 15 */
    int32_t* bios_api_dispatch_depth_ptr;                                                      /* 16 */
    uint64_t* bios_api_static_hits_ptr;                                                        /* 17 */
    uint32_t* bios_api_current_func_ptr;                                                       /* 18 */
    uint64_t* bios_api_bail_flattened_ptr;                                                     /* 19 */
    uint32_t* bios_api_ram_mask_ptr;                                                           /* 20 */
    uint64_t* bios_api_frame_counter_ptr;                                                      /* 21 */
    bool* bios_api_dispatch_hooks_flag_ptr;                                                    /* 22 */
    int (*bios_api_mod_dispatch_hook_run)(OverlayCpu* cpu, uint32_t pc);                       /* 23 */
} BiosHostApi;

#endif

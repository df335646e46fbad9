/* Interface between the runtime and a native overlay module (a shard built by the overlay tool
 * chain). Written in C so that the shard compilers (tcc, gcc) include it as it is; the runtime
 * includes it too and pins the layouts against its own records (overlay_host_api.cpp).
 *
 * A shard exports:
 *   uint32_t overlay_abi(void)            returns OVERLAY_MODULE_ABI
 *   uint64_t overlay_pair_id(void)        optional; equals the manifest's P line
 *   void     overlay_init(const OverlayHostApi* api)
 *   void     overlay_flush_cycles(void)   charges the module's pending cycles
 *   void     func_XXXXXXXX(OverlayCpu* cpu)   one per manifest function (upper-case hex address);
 *            it leaves in cpu->pc 0 or the next guest PC to dispatch. */
#ifndef TANVELISK_OVERLAY_MODULE_H
#define TANVELISK_OVERLAY_MODULE_H

#include <stdbool.h>
#include <stdint.h>

/* Compiled into each shard and returned by its overlay_abi. If a layout below changed while this
   number stayed, shards built against the old and the new layout would report the same value. */
#define OVERLAY_MODULE_ABI 0x2001Eu
/* Slots are numbered 0 to 51, so the count is one above the last index. */
#define OVERLAY_HOST_SLOTS 52

/* The guest CPU context as a module sees it: the runtime's record, field for field. */
struct OverlayModuleCpu {
    /* Modules reach these fields by offsets fixed when the shard was compiled, so moving, resizing
       or inserting one breaks shards already built. */
    uint32_t gpr[32];
    uint32_t pc;
    /* Multiply and divide results in the MIPS manner: a division leaves the quotient in lo and the
       remainder in hi, so 7 / 2 gives lo 3 and hi 1. */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    /* The registers above take 524 bytes, so with 8-byte pointers four bytes of padding put this
       field at offset 528. The accessors take no cpu argument and must find guest memory by other
       means. */
    uint32_t (*read32)(uint32_t address);
    void (*write32)(uint32_t address, uint32_t value);
    uint16_t (*read16)(uint32_t address);
    void (*write16)(uint32_t address, uint16_t value);
    uint8_t (*read8)(uint32_t address);
    void (*write8)(uint32_t address, uint8_t value);
    /* 64 bits wide because a 32-bit cycle count would wrap after about two minutes at the guest's
       clock of roughly 33.9 MHz. */
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    /* One entry more than gpr has registers, so index 32 is in bounds without naming a register.
       These 33 bytes and the three single bytes after them make 36, which leaves
       pending_load_latency aligned without padding. */
    uint8_t load_delay[33];
    uint8_t load_delay_cursor;
    uint8_t last_load_reg;
    uint8_t pending_load_reg;
    uint32_t pending_load_latency;
};

#ifdef __cplusplus
/* The runtime's C++ code passes its own CpuContext where a C shard sees OverlayModuleCpu. Both
   sides work on the same memory, so the two layouts must match; a forward declaration is enough,
   as only pointers are used here. */
struct CpuContext;
typedef struct CpuContext OverlayCpu;
#else
typedef struct OverlayModuleCpu OverlayCpu;
#endif

/* The five precision hooks of slot 43, in this order. */
struct OverlayPgxpHooks {
    /* The hooks receive the raw instruction word, from which register numbers can be decoded. */
    void (*cpu_load)(OverlayCpu* cpu, uint32_t instr, uint32_t address, uint32_t value);
    void (*cpu_store)(OverlayCpu* cpu, uint32_t instr, uint32_t address, uint32_t rt_value);
    /* The operands a and b are passed by value because the instruction may overwrite a source:
       after addu r2, r2, r3 the old r2 is no longer in gpr. */
    void (*cpu_alu)(OverlayCpu* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
    void (*cpu_muldiv)(OverlayCpu* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value);
    /* Here value comes before address, the reverse of cpu_load and cpu_store. Both are uint32_t,
       so the compiler won't notice a swap. */
    void (*cop2_transfer)(OverlayCpu* cpu, uint32_t instr, uint32_t value, uint32_t address);
};

/* The host services, one pointer-sized slot each, in this fixed order. */
typedef struct OverlayHostApi {
    /* Modules find a service by its position alone. Reordering entries would make a built shard
       call the wrong function, with no error at load or link time. */
    void (*api_call_guest)(OverlayCpu* cpu, uint32_t target_pc, uint32_t return_pc);           /* 0 */
    void (*api_irq_poll)(OverlayCpu* cpu);                                                     /* 1 */
    void (*api_irq_poll_at)(OverlayCpu* cpu, uint32_t resume_pc);                              /* 2 */
    void (*api_add_cycles)(uint32_t n);                                                        /* 3 */
    void (*api_gte_execute)(OverlayCpu* cpu, uint32_t command);                                /* 4 */
    int (*api_syscall)(OverlayCpu* cpu, uint32_t code);                                        /* 5 */
    void (*api_unknown_dispatch)(OverlayCpu* cpu, uint32_t target, uint32_t physical);         /* 6 */
    /* Holds its place so that later slots keep their offsets; with 8-byte pointers slot 8 stays at
       byte 64. */
    void* api_reserved;                                                                        /* 7 */
    void (*api_exception_exit)(void);                                                          /* 8 */
    /* Slots 9 to 11 hold addresses of variables, not copies, so a module reads or changes the
       current value without a call. The variables must outlive every module that holds the table. */
    bool* bail_flag_ptr;                                                                       /* 9 */
    uint64_t* bail_first_count_ptr;                                                            /* 10 */
    uint64_t* bail_resolved_count_ptr;                                                         /* 11 */
    int32_t (*api_ws_remap_screen_x)(int32_t x);                                               /* 12 */
    int32_t (*api_ws_x_margin)(void);                                                          /* 13 */
    void (*api_ws_tag_sprite_from_call)(const OverlayCpu* cpu);                                /* 14 */
    uint32_t (*api_ws_backdrop_adjust_x)(uint32_t x, uint32_t right, int32_t width);           /* 15 */
    void (*api_bailout)(OverlayCpu* cpu, uint32_t pc, uint32_t reason);                        /* 16 */
    uint32_t (*api_load_u32)(OverlayCpu* cpu, uint32_t address, uint32_t dest, uint32_t mask); /* 17 */
    uint32_t (*api_load_u16)(OverlayCpu* cpu, uint32_t address, uint32_t dest, uint32_t mask); /* 18 */
    uint32_t (*api_load_u8)(OverlayCpu* cpu, uint32_t address, uint32_t dest, uint32_t mask);  /* 19 */
    uint32_t (*api_load_u32_polled)(OverlayCpu* cpu, uint32_t address);                        /* 20 */
    void (*api_icache_fetch)(OverlayCpu* cpu, uint32_t pc);                                    /* 21 */
    uint64_t (*api_muldiv_issue)(OverlayCpu* cpu, uint32_t latency);                           /* 22 */
    void (*api_mfhi_mflo_interlock)(OverlayCpu* cpu);                                          /* 23 */
    /* Signed and unsigned forms are separate because multiply time depends on the operand's
       magnitude: 0xFFFFFFFF is -1 to this one and 4,294,967,295 to the next. */
    uint8_t (*api_mult_latency_signed)(int32_t operand);                                       /* 24 */
    uint8_t (*api_mult_latency_unsigned)(uint32_t operand);                                    /* 25 */
    void (*api_gte_interlock)(OverlayCpu* cpu);                                                /* 26 */
    void (*api_gte_interlock_reg)(OverlayCpu* cpu, uint32_t dest);                             /* 27 */
    int32_t (*api_precise_slice)(OverlayCpu* cpu, uint32_t block_pc, uint32_t length, int32_t force); /* 28 */
    /* GTE registers go through calls because some accesses do more than move a word; writing data
       register 15, for instance, pushes the screen coordinate FIFO. A plain access to gte_data
       would miss that. */
    uint32_t (*api_gte_read_data)(OverlayCpu* cpu, uint8_t n);                                 /* 29 */
    uint32_t (*api_gte_read_control)(OverlayCpu* cpu, uint8_t n);                              /* 30 */
    void (*api_gte_write_data)(OverlayCpu* cpu, uint8_t n, uint32_t value);                    /* 31 */
    void (*api_gte_write_control)(OverlayCpu* cpu, uint8_t n, uint32_t value);                 /* 32 */
    void (*api_exception_return_request)(void);                                                /* 33 */
    uint32_t (*api_ws_widen_screen_constant)(uint32_t value);                                  /* 34 */
    void (*api_pgxp_swc2_store)(uint32_t address, uint32_t gte_reg);                           /* 35 */
    int32_t (*api_ws_widen_by_aspect)(int32_t imm);                                            /* 36 */
    int32_t (*api_ws_squash_plane_nx)(int32_t value);                                          /* 37 */
    int32_t (*api_ws_unclip_x_bound)(int32_t value);                                           /* 38 */
    int32_t (*api_ws_select_if_wide)(int32_t vanilla, int32_t flag);                           /* 39 */
    int32_t (*api_ws_aspect_cone_eval)(uint32_t pc, int32_t vanilla, uint32_t object, int32_t x, int32_t y,
                                       int32_t z);                                             /* 40 */
    int32_t (*api_ws_widen_terrain_angle)(int32_t angle);                                      /* 41 */
    bool (*api_game_code_intact)(uint32_t pc);                                                 /* 42 */
    /* One slot leads to all five hooks, so a hook appended to that struct moves no slot here. The
       pointed-to table must stay alive as long as modules can use it. */
    const struct OverlayPgxpHooks* pgxp_hooks;                                                 /* 43 */
    int32_t (*api_ws_push_screen_edge)(int32_t imm);                                           /* 44 */
    bool (*api_mod_hooks_dispatch)(OverlayCpu* cpu, uint32_t pc);                              /* 45 */
    uint32_t* store_pc_ptr;                                                                    /* 46 */
    int32_t (*api_ws_and_if_wide)(int32_t a, int32_t b);                                       /* 47 */
    bool (*api_ws_nclip_branch)(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla);        /* 48 */
    int32_t (*api_ws_widen_half_extent)(int32_t value, int32_t half_extent);                   /* 49 */
    int32_t (*api_nclip_sign_at_site)(int32_t value, uint32_t site);                           /* 50 */
    /* With 8-byte pointers this slot sits at byte 408 and the table ends at 416. A new service
       belongs after it, with OVERLAY_HOST_SLOTS raised to match, so that existing offsets hold. */
    void (*api_mod_word_hooks_dispatch)(OverlayCpu* cpu, uint32_t pc, uint32_t word);          /* 51 */
} OverlayHostApi;

#endif

// Debug commands that report where the emulation spends its time: the phase profiles, the
// starvation and host-sample rings, the boundary probe, the fixed call-exception profile, the
// kernel bless counters, the stack samples, the game options and the text translation.
#pragma once
#include <cstdint>
#include <vector>

#include "diagnostics/phase_sampler.h"

void cmd_phase_profile(int32_t id, const char* request);
void cmd_phase_hot(int32_t id, const char* request);
void cmd_starv_ring(int32_t id, const char* request);
void cmd_host_profile(int32_t id, const char* request);
void cmd_xlate(int32_t id, const char* request);
void cmd_vk_perf(int32_t id, const char* request);
void cmd_game_options(int32_t id, const char* request);
void cmd_stack_profile(int32_t id, const char* request);
void cmd_xprobe(int32_t id, const char* request);
void cmd_xprobe_arm(int32_t id, const char* request);
void cmd_xprobe_watch(int32_t id, const char* request);
void cmd_ce_profile(int32_t id, const char* request);
void cmd_kernel_bless(int32_t id, const char* request);

// The used slots of a hot table by count, highest first; equal counts keep slot order.
std::vector<uint32_t> phase_hot_order(const HotTable& table);

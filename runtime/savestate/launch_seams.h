// The save-state and netplay operations start-up and the host shutdown call. See
// launch_seams.cpp for what the parts not built yet answer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/savestate/netplay_front.h"       // netplay_end_reason_text
#include "runtime/savestate/savestate_service.h"   // savestate_request_load
#include "runtime/savestate/selfcheck.h"           // selfcheck_init

struct CpuContext;
struct NetplayConfig;

// 0 when a session started, else an error code.
int netplay_start(const NetplayConfig* config);
// The message for a start error code, and an optional system text (empty when none).
void netplay_start_error_text(int code, char* message, size_t message_size, char* system, size_t system_size);
void netplay_shutdown();
int netplay_stop();
void netplay_teardown_hook();
void rewind_shutdown();

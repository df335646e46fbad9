// Debug commands over the BIOS side of execution: dispatches to unknown addresses, the BIOS-call
// log, the guest TTY, the BIOS backend in use and the high-level BIOS call log.
#pragma once
#include <cstdint>

void cmd_unknown_dispatch_log(int32_t id, const char* request);
void cmd_bioscall_dump(int32_t id, const char* request);
void cmd_guest_tty_dump(int32_t id, const char* request);
void cmd_bios_info(int32_t id, const char* request);
void cmd_hle_dump(int32_t id, const char* request);

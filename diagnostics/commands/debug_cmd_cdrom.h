// Debug commands over the CD-ROM drive: the read log, the disc roster and disc changes, the
// instant-load rate, read bursts, timing statistics and the interrupt-overwrite record.
#pragma once
#include <cstdint>

void cmd_cd_read_log(int32_t id, const char* request);
void cmd_disc_select(int32_t id, const char* request);
void cmd_cd_reinsert(int32_t id, const char* request);
void cmd_cdrom_instant_rate(int32_t id, const char* request);
void cmd_cd_overwrite(int32_t id, const char* request);
void cmd_cdrom_bursts(int32_t id, const char* request);
void cmd_cdrom_timing(int32_t id, const char* request);

// Debug commands that drive the controller ports: forced button words, timed presses, the host
// input layer, the input route, the pad status, the turbo flag, and the four execution-control
// commands that only answer that they are gone.
#pragma once
#include <cstdint>

void cmd_set_input(int32_t id, const char* request);
void cmd_press(int32_t id, const char* request);
void cmd_clear_input(int32_t id, const char* request);
void cmd_pad_status(int32_t id, const char* request);
void cmd_input_route_clear(int32_t id, const char* request);
void cmd_input_route_append(int32_t id, const char* request);
void cmd_input_route_start(int32_t id, const char* request);
void cmd_input_route_stop(int32_t id, const char* request);
void cmd_input_route_status(int32_t id, const char* request);
void cmd_turbo(int32_t id, const char* request);
void cmd_turbo_state(int32_t id, const char* request);
void cmd_pause(int32_t id, const char* request);
void cmd_continue(int32_t id, const char* request);
void cmd_step(int32_t id, const char* request);
void cmd_run_to_frame(int32_t id, const char* request);

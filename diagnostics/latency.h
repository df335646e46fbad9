// Input-to-present latency marks.
#pragma once

void latency_frame_begin();
void latency_mark(int stage);           // stage 1: the frame's pacing is done
void latency_input_update();
void latency_set_present_mode(int interval);
void latency_set_backend_name(const char* name);

// The present-shot hand-off between a debug command (or menu) that asks for a screenshot and the
// presenter that takes it: one pending path under a mutex, and a result with a completion
// sequence number the command side polls without the mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// 0 for a null or empty path, a headless run, or a path that is not relative or holds "..";
// else stores it below the base folder (at most 511 characters, replacing one not yet taken)
// and returns 1.
int present_shot_request(const char* path);
// Copies a pending path into buf (cut to len - 1 characters), clears it and returns 1; 0 when
// none is pending or the buffer is null or empty.
int present_shot_take_request(char* buf, int len);
void present_shot_complete(int success);   // result := success (0/1); sequence += 1
int present_shot_seq();
int present_shot_result();

// Whether a requested shot path may be written: below the base folder (when set), a relative
// path with no "..", "." or empty element (paths come from outside input).
bool present_shot_path_allowed(const char* path);
// The folder shots are written below (the base directory); empty: the current directory.
void present_shot_set_base_dir(const std::string& folder);

void present_shot_reset();   // nothing pending, no base folder, result 0, sequence 0 (tests)

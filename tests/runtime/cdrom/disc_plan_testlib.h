// The mod runtime as a launch leaves it for the disc tests: the active plan of that fingerprint
// (none for an empty one), and the stock disc the session runs (no derived disc).
#pragma once
#include <string>

void use_plan(const std::string& fingerprint);
void use_disc(const std::string& path);

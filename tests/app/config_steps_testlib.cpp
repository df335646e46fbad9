/*
 * Builds configuration input and start-up contexts, and observes what a step prints and which
 * seams it calls. Seam calls arrive through a plain function pointer, so a file-level pointer
 * leads them to the live record.
 */
#include "config_steps_testlib.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/core/seam_log.h"

std::string game_toml(const std::string& extra_game, const std::string& rest) {
    // extra_game precedes the [recompiler] header, so its keys belong to [game]; rest needs its
    // own header to leave [recompiler].
    return "[game]\nname = \"Fixture Title\"\nid = \"FIX-00001\"\nexe = \"main.exe\"\n"
           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x20000\"\n"
           "stack_base = \"0x801FFFF0\"\n" +
           extra_game + "\n[recompiler]\nseeds = \"seeds.toml\"\n\n" + rest;
}

StepContext::StepContext(const std::filesystem::path& base, std::vector<std::string> list) : args(std::move(list)) {
    main_static_init();
    ctx.argc = args.argc();
    ctx.argv = args.argv();
    ctx.base_dir = base.string();
    ctx.window_title = supported_game_name;
}

void capture_begin() {
    // Text still buffered from earlier would otherwise be captured too.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

void capture_end(std::string& out, std::string& err) {
    std::fflush(stdout);
    std::fflush(stderr);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
}

namespace {
SeamRecord* active_record = nullptr;
void record_seam(const char* name) {
    if (active_record) active_record->names.push_back(name);
}
}  // namespace

SeamRecord::SeamRecord() {
    // One record at a time: a second takes over the calls, and destroying either stops recording.
    active_record = this;
    seam_listener = record_seam;
}

SeamRecord::~SeamRecord() {
    seam_listener = nullptr;
    active_record = nullptr;
}

bool SeamRecord::in_order(const std::vector<std::string>& want) const {
    size_t i = 0;
    for (const std::string& n : names)
        if (i < want.size() && n == want[i]) ++i;
    return i == want.size();
}

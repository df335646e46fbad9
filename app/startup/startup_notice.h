// The named start-up notices (settings file ignored, disc and BIOS prompts and checks): the
// title and text go to stderr as "%s: %s", and a message box shows them unless the run is
// headless or the window hidden.
#pragma once
#include <string>

enum class StartupNoticeKind { error, warning, information };

void startup_notice(StartupNoticeKind kind, const std::string& title, const std::string& text);

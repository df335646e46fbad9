#include "app/startup/startup_notice.h"

#include <cstdio>

#include "app/startup/startup.h"
#include "diagnostics/crash_handlers.h"
#include "platform/sdl_display.h"

void startup_notice(StartupNoticeKind kind, const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (headless || hidden_window) return;
    const SdlMessageKind k = kind == StartupNoticeKind::error     ? SdlMessageKind::error
                             : kind == StartupNoticeKind::warning ? SdlMessageKind::warning
                                                                  : SdlMessageKind::information;
    // A stop signal closes the notice: start-up goes on and the run stops at its first safe
    // point, the same orderly way as a signal that arrives while the game runs.
    sdl_message_box(k, title.c_str(), text.c_str(), exit_request_pending);
}

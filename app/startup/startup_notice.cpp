#include "app/startup/startup_notice.h"

#include <cstdio>

#include "app/startup/startup.h"
#include "platform/sdl_display.h"

void startup_notice(StartupNoticeKind kind, const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (headless || hidden_window) return;
    const SdlMessageKind k = kind == StartupNoticeKind::error     ? SdlMessageKind::error
                             : kind == StartupNoticeKind::warning ? SdlMessageKind::warning
                                                                  : SdlMessageKind::information;
    sdl_message_box(k, title.c_str(), text.c_str());
}

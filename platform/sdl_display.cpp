#include "platform/sdl_display.h"

#include <SDL.h>

#include <cstdio>
#include <deque>

int sdl_display_mode_height(void* window) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
    int index = 0;
    if (window) {
        index = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
        if (index < 0) index = 0;
    }
    if (index >= SDL_GetNumVideoDisplays()) return 0;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
    return mode.h > 0 ? mode.h : 0;
}

namespace {
// A box that cannot be shown (no usable display, no font for the X server's dialogs) would
// otherwise vanish without a trace; one line names it.
void tell_box_failed(const char* title) {
    std::fprintf(stderr, "tanvelisk: cannot show the dialog \"%s\": %s\n", title ? title : "", SDL_GetError());
}
}  // namespace

bool sdl_message_box(SdlMessageKind kind, const char* title, const char* text) {
    const Uint32 flags = kind == SdlMessageKind::error     ? SDL_MESSAGEBOX_ERROR
                         : kind == SdlMessageKind::warning ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
    if (SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0) return true;
    tell_box_failed(title);
    return false;
}

namespace {
struct BoxScript {
    bool on = false;
    std::deque<int> answers;
    std::vector<SdlBoxRecord> log;
    void (*hook)(int) = nullptr;
};
BoxScript box_script;
}  // namespace

int sdl_button_box(void* window, const char* title, const char* text, const char* const* labels, int count) {
    if (box_script.on) {
        SdlBoxRecord rec{title ? title : "", text ? text : "", {}};
        for (int i = 0; i < count; ++i) rec.labels.emplace_back(labels[i] ? labels[i] : "");
        box_script.log.push_back(std::move(rec));
        if (box_script.hook) box_script.hook(int(box_script.log.size()) - 1);
        if (box_script.answers.empty()) return -1;
        const int answer = box_script.answers.front();
        box_script.answers.pop_front();
        return answer;
    }
    std::vector<SDL_MessageBoxButtonData> buttons(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) buttons[size_t(i)] = SDL_MessageBoxButtonData{0, i, labels[i]};
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.window = static_cast<SDL_Window*>(window);
    data.title = title;
    data.message = text;
    data.numbuttons = count;
    data.buttons = buttons.data();
    data.colorScheme = nullptr;
    int id = -1;
    if (SDL_ShowMessageBox(&data, &id) != 0) {
        tell_box_failed(title);
        return -1;
    }
    return id;
}

void sdl_button_box_script(const std::vector<int>& answers) {
    box_script.on = true;
    box_script.answers.assign(answers.begin(), answers.end());
    box_script.log.clear();
}
void sdl_button_box_script_hook(void (*hook)(int)) { box_script.hook = hook; }
void sdl_button_box_unscript() { box_script = BoxScript{}; }
const std::vector<SdlBoxRecord>& sdl_button_box_log() { return box_script.log; }

#include "platform/sdl_display.h"

#include <SDL.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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


namespace {
struct BoxScript {
    bool on = false;
    std::deque<int> answers;
    std::vector<SdlBoxRecord> log;
    void (*hook)(int) = nullptr;
};
BoxScript box_script;
}  // namespace

namespace {

// One box to show, with copies of everything it names (a box given up on outlives its caller).
struct ButtonBox {
    SDL_Window* window = nullptr;
    std::string title, text;
    std::vector<std::string> labels;
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
};

int show_button_box_now(const ButtonBox& box) {
    const int count = int(box.labels.size());
    std::vector<SDL_MessageBoxButtonData> buttons(box.labels.size());
    // A lone button answers Return and Escape, as SDL's simple box does.
    const Uint32 lone = count == 1 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0;
    for (int i = 0; i < count; ++i) buttons[size_t(i)] = SDL_MessageBoxButtonData{lone, i, box.labels[size_t(i)].c_str()};
    SDL_MessageBoxData data{};
    data.flags = box.flags;
    data.window = box.window;
    data.title = box.title.c_str();
    data.message = box.text.c_str();
    data.numbuttons = count;
    data.buttons = buttons.data();
    data.colorScheme = nullptr;
    int id = -1;
    if (SDL_ShowMessageBox(&data, &id) != 0) {
        tell_box_failed(box.title.c_str());
        return -1;
    }
    return id;
}

// SDL shows an X11 box from a process it forks and waits for, so a box left open when the
// program ends would stay on the screen: a process forked from a box thread is ended with the
// thread, and the thread ends with the program.
thread_local bool on_box_thread = false;
void box_child_follows_its_thread() {
    if (on_box_thread) prctl(PR_SET_PDEATHSIG, SIGKILL);
}
std::once_flag fork_rule_once;

struct BoxOnThread {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    int id = -1;
};

// -1 when the box could not be shown or was given up on (gave_up, when given, says which).
int show_button_box_on_thread(ButtonBox box, bool (*give_up)(), bool* gave_up = nullptr) {
    std::call_once(fork_rule_once, [] { pthread_atfork(nullptr, nullptr, box_child_follows_its_thread); });
    auto shared = std::make_shared<BoxOnThread>();
    std::thread([shared, box = std::move(box)] {
        on_box_thread = true;
        const int id = show_button_box_now(box);
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->id = id;
        shared->done = true;
        shared->answered.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(shared->lock);
    while (!shared->done) {
        if (give_up()) {
            if (gave_up) *gave_up = true;
            return -1;
        }
        shared->answered.wait_for(hold, std::chrono::milliseconds(10));
    }
    return shared->id;
}

}  // namespace

bool sdl_message_box(SdlMessageKind kind, const char* title, const char* text, bool (*give_up)()) {
    const Uint32 flags = kind == SdlMessageKind::error     ? SDL_MESSAGEBOX_ERROR
                         : kind == SdlMessageKind::warning ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
    if (give_up == nullptr) {
        if (SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0) return true;
        tell_box_failed(title);
        return false;
    }
    ButtonBox box{nullptr, title ? title : "", text ? text : "", {"OK"}, flags};
    bool gave_up = false;
    return show_button_box_on_thread(std::move(box), give_up, &gave_up) >= 0 || gave_up;
}

int sdl_button_box(void* window, const char* title, const char* text, const char* const* labels, int count,
                   bool (*give_up)()) {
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
    ButtonBox box{static_cast<SDL_Window*>(window), title ? title : "", text ? text : "", {}};
    for (int i = 0; i < count; ++i) box.labels.emplace_back(labels[i] ? labels[i] : "");
    if (give_up == nullptr) return show_button_box_now(box);
    return show_button_box_on_thread(std::move(box), give_up);
}

void sdl_button_box_script(const std::vector<int>& answers) {
    box_script.on = true;
    box_script.answers.assign(answers.begin(), answers.end());
    box_script.log.clear();
}
void sdl_button_box_script_hook(void (*hook)(int)) { box_script.hook = hook; }
void sdl_button_box_unscript() { box_script = BoxScript{}; }
const std::vector<SdlBoxRecord>& sdl_button_box_log() { return box_script.log; }

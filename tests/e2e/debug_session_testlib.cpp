#include "debug_session_testlib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "app/frontend/frontend_window.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/json_check_testlib.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/run_loop.h"

namespace {

constexpr uint32_t FRAME_LIMIT = 20000;   // a session that never finishes still ends

struct Session {
    const std::vector<std::string>* requests = nullptr;
    std::vector<std::string> replies;
    const DebugSessionOptions* options = nullptr;
    std::thread client;
    std::atomic<bool> client_done{false};
    std::atomic<size_t> replied{0};
    uint32_t done_frame = 0;
    int port = 0;
};
Session* session = nullptr;
int last_port = 0;

void client_main() {
    for (const std::string& r : *session->requests) {
        session->replies.push_back(debug_session_ask(session->port, r));
        session->replied.store(session->replies.size());
    }
    session->client_done.store(true);
}

void session_frame(uint32_t frame) {
    frame_capture_step();   // what the host frame does
    cur_frame += 1;
    Session& s = *session;
    if (s.options->each_frame) s.options->each_frame(frame);
    if (frame == s.options->start_frame) {
        s.client = std::thread(client_main);
        if (s.options->pause_at_start) {
            while (!s.client_done.load()) {
                debug_command_poll();
                host_sleep_ms(1);
            }
            if (s.options->on_paused) s.options->on_paused();
        }
        while (s.replied.load() < s.options->hold_polls_for && !s.client_done.load()) host_sleep_ms(1);
    }
    if (s.client_done.load() && s.done_frame == 0) s.done_frame = frame;
    if (s.done_frame != 0 && frame >= s.done_frame + s.options->frames_after) scheduler_request_stop();
}

// Matches pattern[p..] against text[t..].
bool match_from(const std::string& pattern, size_t p, const std::string& text, size_t t) {
    while (p < pattern.size()) {
        if (pattern.compare(p, 3, "<*>") == 0) {
            for (size_t k = t; k <= text.size(); ++k)
                if (match_from(pattern, p + 3, text, k)) return true;
            return false;
        }
        if (pattern.compare(p, 3, "<n>") == 0 || pattern.compare(p, 3, "<x>") == 0 ||
            pattern.compare(p, 3, "<f>") == 0) {
            const char kind = pattern[p + 1];
            size_t k = t;
            if (kind != 'x' && k < text.size() && text[k] == '-') ++k;
            const size_t digits_from = k;
            auto digit = [&](char c) {
                return kind == 'x' ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
            };
            while (k < text.size() && digit(text[k])) ++k;
            if (k == digits_from) return false;
            if (kind == 'f') {
                if (k >= text.size() || text[k] != '.') return false;
                const size_t fraction = ++k;
                while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
                if (k == fraction) return false;
            }
            t = k;
            p += 3;
            continue;
        }
        if (t >= text.size() || pattern[p] != text[t]) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

}  // namespace

std::string debug_session_ask(int port, const std::string& request) {
    std::string reply;
    const int fd = socket_connect_loopback(port);
    if (fd < 0) return "<no connection>";
    const std::string line = request + "\n";
    socket_send(fd, line.data(), line.size());
    char buffer[65536];
    for (long n; (n = socket_recv(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, size_t(n));
    socket_close(fd);
    return reply;
}

int debug_session_port() { return last_port; }

std::vector<std::string> debug_session_run(const std::vector<std::string>& requests,
                                           const DebugSessionOptions& options) {
    Session s;
    s.requests = &requests;
    s.options = &options;
    s.port = socket_free_loopback_port();
    last_port = s.port;
    session = &s;
    cur_frame = 0;   // a fresh host: power-on records lie in frame 0, the first host frame is frame 1
    rom_demo_power_on(false, options.ram_8mb);
    if (options.after_power_on) options.after_power_on();
    frame_history_reset();   // no fingerprints or frames of an earlier session
    diag_set_cpu_context(&g_cpu);
    frontend_register_debug_services();
    ::testing::internal::CaptureStdout();   // the server's LISTENING line
    // The port was free when asked for, but tests running beside this one can take it before
    // the server binds it: then ask for another.
    debug_server_start(s.port);
    for (int attempt = 0; attempt < 8 && !debug_server_local_address(nullptr, nullptr); ++attempt) {
        s.port = socket_free_loopback_port();
        last_port = s.port;
        debug_server_start(s.port);
    }
    ::testing::internal::GetCapturedStdout();
    rom_demo_run(FRAME_LIMIT, session_frame);
    if (s.client.joinable()) s.client.join();
    scheduler_clear_stop();
    debug_server_stop();
    frame_history_reset();   // the server's start allocated it; later tests start without
    session = nullptr;
    return std::move(s.replies);
}

bool golden_match(const std::string& pattern, const std::string& text) { return match_from(pattern, 0, text, 0); }

void golden_check(const std::vector<GoldenRow>& rows, const DebugSessionOptions& options) {
    std::vector<std::string> requests;
    for (const GoldenRow& r : rows) requests.push_back(r.request);
    const std::vector<std::string> replies = debug_session_run(requests, options);
    ASSERT_EQ(replies.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string expect = rows[i].later ? rows[i].later() : rows[i].expect;
        EXPECT_TRUE(golden_match(expect, replies[i]))
            << "request " << rows[i].request << "\n  expected " << expect << "\n  received " << replies[i];
        if (expect.empty()) continue;
        std::string joined;
        for (char c : replies[i])
            if (c != '\n') joined += c;
        EXPECT_EQ(json_error(joined), "") << rows[i].request << ": " << replies[i];
    }
}

std::string reply_value(const std::string& reply, const std::string& key, size_t* from) {
    const std::string quoted = "\"" + key + "\":";
    const size_t at = reply.find(quoted, from ? *from : 0);
    if (at == std::string::npos) return "<none>";
    const size_t start = at + quoted.size();
    const size_t end = reply.find_first_of(",}]", start);
    if (from) *from = end;
    return reply.substr(start, end - start);
}

std::string golden_shape(int id, const std::string& format) {
    std::string out;
    bool id_done = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && !std::isalpha(static_cast<unsigned char>(format[j]))) ++j;
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
        const char conv = format[j];
        if (conv == 'd' && !id_done) {
            out += std::to_string(id);
            id_done = true;
        } else if (conv == 'd' || conv == 'u') {
            out += "<n>";
        } else if (conv == 'X' || conv == 'x') {
            out += "<x>";
        } else if (conv == 'f') {
            out += "<f>";
        } else {
            out += "<*>";
        }
        i = j;
    }
    return out + "\n";
}

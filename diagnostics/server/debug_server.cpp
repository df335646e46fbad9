#include "diagnostics/server/debug_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/server/debug_instruments.h"
#include "diagnostics/server/debug_reply.h"
#include "runtime/trace/diag_output.h"
#include "diagnostics/phase_sampler.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/thread_name.h"
#include "runtime/core/lockstep_hooks.h"

namespace {

constexpr size_t REQUEST_SIZE = 8192;   // at most 8,191 bytes of request text
const char PONG_LINE[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char BUSY_LINE[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

enum HandOff { IDLE = 0, PENDING = 1, REPLY_READY = 2 };

struct DebugServer {
    int port = DEBUG_SERVER_DEFAULT_PORT;
    std::atomic<int> listen_socket{-1};
    int last_socket_error = 0;
    std::mutex mutex;
    std::condition_variable request_posted;
    std::condition_variable reply_ready;
    bool handoff_ready = false;     // mutex, conditions and reply exist (polls may look)
    std::atomic<bool> running{false};
    std::thread io_thread;
    std::atomic<int> client_socket{-1};   // the connection being served, woken at stop
    int state = IDLE;               // under mutex
    bool stale = false;             // under mutex: the pending request's client got the busy line
    char request[REQUEST_SIZE] = {};
    bool in_command = false;        // emulation thread only
    void (*after_reply)() = nullptr;   // emulation thread only: runs once the reply is sent
    std::atomic<unsigned long long> send_ms_total{0};
};
DebugServer server;

DebugServerTiming timing = debug_server_timing_default();

// Waits on reply_ready until the hand-off leaves PENDING, the server stops or the wait limit
// passes. Wake-ups by signal do not count as waits.
void wait_while_pending(std::unique_lock<std::mutex>& lock) {
    int timeouts = 0;
    while (server.state == PENDING && server.running.load()) {
        if (server.reply_ready.wait_for(lock, std::chrono::milliseconds(timing.wait_ms)) == std::cv_status::timeout &&
            ++timeouts >= timing.waits)
            break;
    }
}

// Reads one request line (framing: up to the first line feed, at most 8,191 bytes, a carriage
// return before the line feed removed). False when the peer closed or failed first.
bool read_request(int client, char* line) {
    size_t have = 0;
    while (have < REQUEST_SIZE - 1) {
        const long n = socket_recv(client, line + have, REQUEST_SIZE - 1 - have);
        if (n <= 0) return false;
        const char* lf = static_cast<const char*>(std::memchr(line + have, '\n', size_t(n)));
        have += size_t(n);
        if (lf) {
            have = size_t(lf - line);
            break;
        }
    }
    if (have > 0 && line[have - 1] == '\r') --have;
    line[have] = '\0';
    return true;
}

bool is_ping(const char* line) {
    if (!std::strstr(line, "\"ping\"")) return false;
    char name[64];
    return json_get_field(line, "cmd", name, sizeof name) && std::strcmp(name, "ping") == 0;
}

void serve_client(int client) {
    char line[REQUEST_SIZE];
    if (!read_request(client, line)) return;
    if (is_ping(line)) {
        send_all_timed(client, PONG_LINE, sizeof PONG_LINE - 1);
        return;
    }
    std::unique_lock<std::mutex> lock(server.mutex);
    // A request that timed out earlier runs (its reply discarded) before this one is posted, so
    // no client ever receives another request's reply.
    wait_while_pending(lock);
    if (server.state == PENDING) {
        lock.unlock();
        send_all_timed(client, BUSY_LINE, sizeof BUSY_LINE - 1);
        return;
    }
    std::memcpy(server.request, line, std::strlen(line) + 1);
    server.state = PENDING;
    server.stale = false;
    server.request_posted.notify_all();
    wait_while_pending(lock);
    if (server.state == REPLY_READY) {
        // The emulation thread leaves the reply alone while the state is REPLY_READY, so it is
        // sent without the lock: a slow client never holds up a poll.
        lock.unlock();
        if (reply_length() > 0) send_all_timed(client, reply_data(), reply_length());
        lock.lock();
        server.state = IDLE;
        server.reply_ready.notify_all();
        return;
    }
    server.stale = true;
    lock.unlock();
    send_all_timed(client, BUSY_LINE, sizeof BUSY_LINE - 1);
}

void io_thread_main(int listen_fd) {
    platform_thread_set_name("psx-dbg-io");
    while (server.running.load()) {
        const int client = socket_accept(listen_fd);
        if (client < 0) {
            if (!server.running.load()) break;
            host_sleep_ms(5);
            continue;
        }
        server.client_socket.store(client);
        if (server.running.load()) serve_client(client);
        server.client_socket.store(-1);
        socket_close(client);
    }
}

void run_request(int32_t id, const char* line) {
    char name[64];
    request_command_name(line, name);
    const DebugCommandHandler handler = debug_command_find(name);
    // Guest memory the handler reads is neither recorded by the access traces nor replayed.
    debug_access_depth += 1;
    if (handler) handler(id, line);
    else reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
    debug_access_depth -= 1;
}

}  // namespace

DebugServerTiming debug_server_timing_default() { return DebugServerTiming{1000, 30, 2000, 15000}; }
void debug_server_set_timing(const DebugServerTiming& t) { timing = t; }

uint64_t send_all_timed(int socket, const char* data, size_t length) {
    const uint64_t start = platform_tick_ms();
    socket_set_blocking(socket, true);
    socket_set_send_timeout(socket, timing.send_timeout_ms);
    size_t sent = 0;
    while (sent < length) {
        if (platform_tick_ms() - start > uint64_t(timing.send_limit_ms)) break;
        size_t piece = length - sent;
        if (piece > (1u << 20)) piece = 1u << 20;
        const long n = socket_send(socket, data + sent, piece);
        if (n <= 0) break;
        sent += size_t(n);
    }
    socket_set_blocking(socket, false);
    const uint64_t elapsed = platform_tick_ms() - start;
    server.send_ms_total.fetch_add(elapsed);
    return elapsed;
}

void debug_server_start(int port) {
    if (server.listen_socket.load() >= 0) return;   // already listening
    if (port > 0) server.port = port;
    debug_instruments_arm_switches();
    debug_client_path_set_base_here();

    int error = 0;
    const int fd = socket_tcp_open(&error);
    if (fd < 0) {
        server.last_socket_error = error;
        std::printf("tanvelisk: debug server socket() FAILED\n");
        std::fflush(stdout);
        return;
    }
    if (!socket_bind_loopback(fd, server.port, &error)) {
        server.last_socket_error = error;
        std::printf("tanvelisk: debug server bind(%d) FAILED\n", server.port);
        std::fflush(stdout);
        socket_close(fd);
        return;
    }
    if (!socket_listen(fd, 16, &error)) {
        server.last_socket_error = error;
        std::printf("tanvelisk: debug server bind(%d) FAILED\n", server.port);
        std::fflush(stdout);
        socket_close(fd);
        return;
    }
    server.last_socket_error = 0;
    server.listen_socket.store(fd);
    std::printf("tanvelisk: debug server LISTENING on 127.0.0.1:%d\n", server.port);
    std::fflush(stdout);
    diag_client_folder_set_current();

    phase_sampler_start();

    {
        std::lock_guard<std::mutex> lock(server.mutex);
        server.state = IDLE;
        server.stale = false;
    }
    server.handoff_ready = true;
    server.running.store(true);
    try {
        server.io_thread = std::thread(io_thread_main, fd);
    } catch (...) {
        server.running.store(false);   // listening, but nothing accepts
    }

    debug_instruments_allocate();
}

int debug_server_stop() {
    server.running.store(false);
    const int fd = server.listen_socket.exchange(-1);
    socket_shutdown(fd);                       // ends a pending accept
    socket_shutdown(server.client_socket.load());   // and a read or send in progress
    if (server.io_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            server.reply_ready.notify_all();
        }
        server.io_thread.join();
    }
    socket_close(fd);
    return 0;
}

void debug_server_status(bool* listening, int* port, int* last_error) {
    if (listening) *listening = server.listen_socket.load() >= 0;
    if (port) *port = server.port;
    if (last_error) *last_error = server.last_socket_error;
}

bool debug_server_local_address(uint32_t* address, int* port) {
    const int fd = server.listen_socket.load();
    return fd >= 0 && socket_local_address(fd, address, port);
}

unsigned long long debug_send_ms_total() { return server.send_ms_total.load(); }
unsigned long long debug_clients_dropped() { return 0; }

void debug_command_poll() {
    if (!server.handoff_ready || server.in_command) return;
    char line[REQUEST_SIZE];
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        if (server.state != PENDING) return;
        std::memcpy(line, server.request, REQUEST_SIZE);
        line[REQUEST_SIZE - 1] = '\0';
    }
    reply_begin();
    server.in_command = true;
    if (line[0]) run_request(request_id(line), line);
    server.in_command = false;
    reply_end();
    void (*const after)() = server.after_reply;
    server.after_reply = nullptr;
    {
        std::unique_lock<std::mutex> lock(server.mutex);
        if (server.state == PENDING) {
            // A request whose client already got the busy line has run; its reply is dropped.
            server.state = server.stale ? IDLE : REPLY_READY;
            server.stale = false;
            server.reply_ready.notify_all();
        }
        // The action waits until the I/O thread has sent the reply (or gave up on it).
        if (after)
            server.reply_ready.wait_for(lock, std::chrono::milliseconds(timing.send_limit_ms + 1000), [] {
                return server.state != REPLY_READY || !server.running.load();
            });
    }
    if (after) after();
}

void debug_server_after_reply(void (*action)()) { server.after_reply = action; }

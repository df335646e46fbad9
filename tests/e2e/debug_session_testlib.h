// A debug command session on the running demo ROM: the machine powered on as start-up does it,
// the front end's services and the CPU context handed to the diagnostics, the debug server on
// 127.0.0.1 at a free port, and a real TCP client on its own thread that sends each request on
// its own connection while the guest runs, so every request runs at one of the guest's safe
// points. Also the golden-reply matcher the command tables use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DebugSessionOptions {
    uint32_t start_frame = 3;   // the host frame at which the client starts
    // When set, the guest stays at start_frame while the requests run: the emulation thread
    // polls from the frame hook, so replies see the machine exactly as it is there. on_paused
    // then runs on the emulation thread, still at that frame, after the last reply.
    bool pause_at_start = false;
    std::function<void()> on_paused;
    // When above 0, the frame hook at start_frame holds the guest, without polling, until the
    // client has received that many replies (the server's busy path).
    uint32_t hold_polls_for = 0;
    uint32_t frames_after = 0;  // host frames the guest runs after the client is done
    bool ram_8mb = false;
    // Runs once after power-on, before the guest starts (e.g. binding the OpenGL renderer).
    std::function<void()> after_power_on;
    // Runs at every host frame, after the session's own step (e.g. presenting the frame).
    std::function<void(uint32_t frame)> each_frame;
};

// Runs the session; the replies in request order (each the exact bytes received).
std::vector<std::string> debug_session_run(const std::vector<std::string>& requests,
                                           const DebugSessionOptions& options = {});
// One request on its own connection to the running server (for clients the test drives itself).
std::string debug_session_ask(int port, const std::string& request);
int debug_session_port();   // the port of the last session

// Golden replies: exact text, with placeholders for live values.
//   <n>  a decimal integer (optionally negative)   <x>  a run of hexadecimal digits
//   <f>  a decimal number with a fraction          <*>  any text (shortest that lets the rest match)
bool golden_match(const std::string& pattern, const std::string& text);

struct GoldenRow {
    std::string request;   // without the line feed
    std::string expect;    // the whole reply, line feeds included
    // When set, gives the expected reply after the run (for replies that wrap another
    // component's report, read from that component once the session is over).
    std::function<std::string()> later = nullptr;
};
// Runs every row's request in one session and checks each reply against its pattern and, unless
// the expected reply is empty, that the reply's lines joined are one valid JSON value.
void golden_check(const std::vector<GoldenRow>& rows, const DebugSessionOptions& options = {});

// The value after "key": in a reply (searched from *from when given, which then moves past it),
// up to the next ',', '}' or ']'; "<none>" when the key is absent.
std::string reply_value(const std::string& reply, const std::string& key, size_t* from = nullptr);

// A reply format (printf style) turned into a golden pattern: the first %d becomes the id, other
// integer conversions <n>, %08X and %llX <x>, fixed-point conversions <f>, %s <*>; a line feed
// is appended.
std::string golden_shape(int id, const std::string& format);

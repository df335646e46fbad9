/*
 * Starts the built program as a child in a temporary folder, talks to it in JSON lines over
 * loopback TCP, and judges the pictures, text and sound it leaves behind. The constructor lays out
 * the folder, spawns the child and starts a reader thread; that thread fills the shared output
 * buffer and raises an end flag under a lock, which wait_ready and wait_exit watch. Requests go
 * through command and ask, with a new connection for each request. A test constructs the run,
 * calls wait_ready, sends commands, then quit and wait_exit; the destructor kills and reaps a
 * child that was not waited for. The picture, text and sound helpers are free functions that work
 * on files and buffers, so they need no live child.
 */
#include "program_harness_testlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "common/stb_image_quiet.h"
#include "common/temp_dir.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "platform/spawn.h"

// Goldens and failure pictures are written compressed (the program's own writer stores them).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using Clock = std::chrono::steady_clock;

// Waits are given in seconds of a plain build on an idle machine. The sanitizer build runs the
// program several times slower, and CI runs it beside every other test: its waits are longer.
std::chrono::seconds scaled(int seconds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    // A wait given as 20 lasts 100 s here and 40 s in the other branch. Callers pass unscaled
    // seconds.
    return std::chrono::seconds(seconds * 5);
#else
    return std::chrono::seconds(seconds * 2);
#endif
}

bool update_goldens() {
    // Just the exact text "1" switches rewriting on; "10", "true" or an empty value leave the
    // goldens alone.
    const char* v = std::getenv("TANVELISK_UPDATE_GOLDENS");
    return v && v[0] == '1' && v[1] == '\0';
}

// A name that is safe as one file name: letters, digits, '-', '_' and '.', nothing else.
std::string file_name_of(const std::string& name) {
    std::string out;
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    // The leading '_' keeps the result from being empty, "." or "..": "a/b c" becomes "a_b_c",
    // ".." becomes "_..", and "" becomes "_".
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

}  // namespace

// ---- Running the program ----

struct ProgramRun::State {
    std::string name;
    ProgramOptions options;
    std::unique_ptr<ScopedTempDir> folder;
    int port = 0;
    // Taken without the lock, so one thread at a time may issue commands.
    int next_id = 1;
    SpawnedChild child;
    bool running = false;     // started and not yet waited for
    // Filled in by wait_exit and kept, so a second call returns the same result.
    ProgramExit exit;
    // Must be joined before the State goes: destroying a joinable std::thread terminates the
    // process.
    std::thread reader;
    // Guards eof and output, the two fields the reader thread writes while the test thread may
    // read them.
    mutable std::mutex lock;
    std::condition_variable output_ended;
    bool eof = false;
    std::string output;
};

// Each failure below records a test failure and returns with running still false and no reader
// thread, so started() and wait_ready() then give false and the destructor has no child to kill.
ProgramRun::ProgramRun(const std::string& name, ProgramOptions options) : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.name = file_name_of(name);
    s.options = std::move(options);
    s.folder = std::make_unique<ScopedTempDir>("program-" + s.name);
    const fs::path dir = s.folder->path();

    // The program takes settings.toml from its own folder: a hard link puts the executable in
    // the run's folder (it then is its own folder), a copy where no link can be made.
    const fs::path exe = dir / "tanvelisk-game";
    std::error_code ec;
    fs::create_hard_link(program_path(), exe, ec);
    // On success copy_file clears ec, so the check that follows sees the outcome of the copy and
    // not the failed link.
    if (ec) fs::copy_file(program_path(), exe, ec);
    if (ec) {
        ADD_FAILURE() << "cannot place the program in " << dir << ": " << ec.message();
        return;
    }
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the child starts.
    if (!s.options.settings_toml.empty()) std::ofstream(dir / "settings.toml") << s.options.settings_toml;
    for (const ProgramOptions::PlacedFile& f : s.options.files) {
        const fs::path to = dir / f.to;
        // An absolute path would replace dir in dir / f.to, and ".." could climb out of it. The
        // test is on the text, so a harmless name such as "a..b" is refused too.
        if (f.to.empty() || fs::path(f.to).is_absolute() || f.to.find("..") != std::string::npos) {
            ADD_FAILURE() << "a placed file must name a path inside the run's folder: " << f.to;
            return;
        }
        fs::create_directories(to.parent_path(), ec);
        // Skipped when the folder could not be made, so that ec still holds that first error for
        // the message.
        if (!ec) fs::copy_file(f.from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            ADD_FAILURE() << "cannot place " << f.from << " as " << to << ": " << ec.message();
            return;
        }
    }

    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), s.options.args.begin(), s.options.args.end());
    if (s.options.debug_server) {
        // The port stays 0 without a debug server, and ask() and wait_ready() take 0 to mean there
        // is nothing to connect to.
        s.port = socket_free_loopback_port();
        argv.push_back("--debug-port");
        argv.push_back(std::to_string(s.port));
    }
    SpawnOptions o;
    o.cwd = dir.string();
    o.search_path = false;
    o.env = {"SDL_VIDEODRIVER=offscreen"};
    if (s.options.disk_audio) {
        o.env.push_back("SDL_AUDIODRIVER=disk");
        o.env.push_back("SDL_DISKAUDIOFILE=" + audio_file().string());
    } else {
        o.env.push_back("SDL_AUDIODRIVER=dummy");
    }
    // The test's own pairs replace the defaults of the same name (a window: SDL_VIDEODRIVER).
    for (const std::string& pair : s.options.env) {
        // The '=' is kept in the name: "SDL_VIDEODRIVER=x11" gives "SDL_VIDEODRIVER=", which
        // cannot match a longer variable name that merely begins the same way.
        const std::string name = pair.substr(0, pair.find('=') + 1);
        std::erase_if(o.env, [&](const std::string& d) { return d.compare(0, name.size(), name) == 0; });
    }
    o.env.insert(o.env.end(), s.options.env.begin(), s.options.env.end());
    int error = 0;
    if (!platform_spawn_start(argv, o, 0, &s.child, &error)) {
        ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(error);
        return;
    }
    s.running = true;

    // One thread drains the child's output (stdout and stderr share the pipe) into output.log
    // and into memory, so the child never blocks on a full pipe.
    s.reader = std::thread([&s, log_path = dir / "output.log"] {
        std::ofstream log(log_path, std::ios::binary);
        char buffer[4096];
        for (;;) {
            const long n = platform_child_read(&s.child, buffer, sizeof buffer);
            if (n <= 0) break;
            log.write(buffer, n);
            // Flushed after each block, so output.log is current while the child still runs.
            log.flush();
            // Locked after the blocking read, not around it; otherwise output() would hang until
            // the child next wrote something.
            std::lock_guard<std::mutex> g(s.lock);
            s.output.append(buffer, size_t(n));
        }
        std::lock_guard<std::mutex> g(s.lock);
        // Set under the lock so that a waiter cannot test the flag, miss the notification and then
        // sleep until its time limit.
        s.eof = true;
        s.output_ended.notify_all();
    });
}

ProgramRun::~ProgramRun() {
    State& s = *s_;
    if (s.running) {
        // The order matters: killing the group closes the pipe's writing ends, which lets the
        // reader see the end and the join return. The group is killed, not just the child, because
        // a surviving helper process would hold the pipe open.
        platform_child_kill_group(s.child.pid);
        platform_child_wait(&s.child);
        s.running = false;
    }
    if (s.reader.joinable()) s.reader.join();
    // Closed after the join, since the reader uses this descriptor until it ends.
    platform_child_close_output(&s.child);
    // A failed test keeps what the program said, beside the mismatching pictures.
    if (::testing::Test::HasFailure() && s.folder) {
        // Read without the lock, which is fine here as the reader has been joined.
        std::ofstream(output_dir() / (s.name + ".log"), std::ios::binary) << s.output;
    }
}

// Stays true after a normal end, but turns false once wait_exit had to kill the child at the time
// limit.
bool ProgramRun::started() const { return s_->running || s_->exit.exited; }
const fs::path& ProgramRun::dir() const { return s_->folder->path(); }
int ProgramRun::port() const { return s_->port; }
// Gives 0 once the child is reaped, because the system may hand the old id to another process.
int ProgramRun::pid() const { return s_->running ? int(s_->child.pid) : 0; }
fs::path ProgramRun::audio_file() const { return dir() / "audio.raw"; }

std::string ProgramRun::output() const {
    std::lock_guard<std::mutex> g(s_->lock);
    return s_->output;
}

bool ProgramRun::wait_ready(int timeout_seconds) {
    if (s_->port == 0 || !s_->running) return false;
    const auto deadline = Clock::now() + scaled(timeout_seconds);
    while (Clock::now() < deadline) {
        {
            // A child that has ended cannot answer any more, so this gives up at once instead of
            // using up the time limit. The lock is dropped before connecting and sleeping, so the
            // reader is not held up.
            std::lock_guard<std::mutex> g(s_->lock);
            if (s_->eof) return false;
        }
        // A bare connection is tried first, so that no request id is spent while nothing listens
        // yet. It is closed before command() opens its own.
        const int fd = socket_connect_loopback(s_->port);
        if (fd >= 0) {
            socket_close(fd);
            if (reply_ok(command("ping"))) return true;
        }
        sleep_ms(50);
    }
    return false;
}

std::string ProgramRun::ask(const std::string& json) {
    if (s_->port == 0) return "";
    const int fd = socket_connect_loopback(s_->port);
    if (fd < 0) return "";
    const std::string line = json + "\n";
    std::string reply;
    // A request that was not sent whole is not waited on; the reply stays empty.
    if (socket_send(fd, line.data(), line.size()) == long(line.size())) {
        char buffer[8192];
        for (;;) {
            const long n = socket_recv(fd, buffer, sizeof buffer);
            // The reply ends when the server closes the connection, not at the line feed, so a
            // reply may span several reads. A receive error also ends the loop and keeps what came
            // before it.
            if (n <= 0) break;
            reply.append(buffer, size_t(n));
        }
    }
    socket_close(fd);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
}

std::string ProgramRun::command(const std::string& cmd, const std::string& fields) {
    // Nothing is escaped, so cmd and fields must already be valid inside JSON. A press may give
    // {"cmd":"press","id":5,"buttons":65519,"frames":3}.
    std::string request = "{\"cmd\":\"" + cmd + "\",\"id\":" + std::to_string(s_->next_id++);
    if (!fields.empty()) request += "," + fields;
    return ask(request + "}");
}

int64_t ProgramRun::frame() {
    const std::string v = reply_field(command("frame"), "frame");
    // A missing field or an empty reply gives -1, which wait_frame takes as a lost server.
    return v.empty() ? -1 : std::strtoll(v.c_str(), nullptr, 10);
}

bool ProgramRun::wait_frame(int64_t n, int timeout_seconds) {
    const auto deadline = Clock::now() + scaled(timeout_seconds);
    while (Clock::now() < deadline) {
        const int64_t f = frame();
        if (f < 0) return false;   // the server is gone
        if (f >= n) return true;
        // Frames come at the guest's rate (about 60 a second): sleep most of the way there.
        sleep_ms(int(std::clamp<int64_t>((n - f) * 16 / 2, 5, 200)));
    }
    return false;
}

bool ProgramRun::press(uint32_t buttons, uint32_t frames) {
    // Returns once the request is answered, not when the frames have passed; a test that needs the
    // press finished must wait for a later frame.
    return reply_ok(command("press", "\"buttons\":" + std::to_string(buttons) + ",\"frames\":" + std::to_string(frames)));
}

bool ProgramRun::hold(uint32_t buttons) {
    char hex[16];
    // Sent as quoted hex text, unlike the decimal number in press(). Bits above the low 16 are
    // dropped: 0xFFEF is sent as "0xFFEF", and so is 0x1FFEF.
    std::snprintf(hex, sizeof hex, "0x%04X", buttons & 0xFFFF);
    return reply_ok(command("set_input", std::string("\"buttons\":\"") + hex + "\""));
}

bool ProgramRun::release() { return reply_ok(command("clear_input")); }

std::vector<uint8_t> ProgramRun::read_ram(uint32_t addr, uint32_t len) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", addr);
    const std::string reply =
        command("read_ram", std::string("\"addr\":\"") + hex + "\",\"len\":" + std::to_string(len));
    const std::string digits = reply_field(reply, "hex");
    // Two digits make a byte, so len 4 needs exactly 8; a shorter or longer reply counts as
    // failure instead of giving partial data. With len 0 success and failure look the same.
    if (!reply_ok(reply) || digits.size() != size_t(len) * 2) return {};
    std::vector<uint8_t> bytes(len);
    // Digits pair up in address order: "0AFF" gives 0x0A, then 0xFF.
    for (uint32_t i = 0; i < len; ++i) bytes[i] = uint8_t(std::strtoul(digits.substr(i * 2, 2).c_str(), nullptr, 16));
    return bytes;
}

bool ProgramRun::read_u32(uint32_t addr, uint32_t* value) {
    // The bytes are joined lowest address first, whatever the host's byte order: 78 56 34 12 gives
    // 0x12345678. On failure *value is left untouched.
    const std::vector<uint8_t> b = read_ram(addr, 4);
    if (b.size() != 4) return false;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

uint32_t ProgramRun::read_u32(uint32_t addr) {
    // Memory that really holds 0xFFFFFFFF looks like a failure here; the overload with a pointer
    // tells the two apart.
    uint32_t v = 0xFFFFFFFF;
    return read_u32(addr, &v) ? v : 0xFFFFFFFF;
}

bool ProgramRun::screenshot(const std::string& relative_path) {
    // The child resolves the path against its working folder, which is dir(), so the same relative
    // path finds the file here.
    return reply_ok(command("screenshot_file", "\"path\":\"" + relative_path + "\"")) &&
           fs::exists(dir() / relative_path);
}

bool ProgramRun::renderer_shot(const std::string& relative_path) {
    return reply_ok(command("screenshot_hires", "\"path\":\"" + relative_path + "\"")) &&
           fs::exists(dir() / relative_path);
}

bool ProgramRun::frame_shot(int64_t n, const std::string& relative_path) {
    // Waiting for n + 1 makes sure frame n is complete: for n = 100 the request goes out once the
    // counter shows 101 or more.
    if (!wait_frame(n + 1)) return false;
    return reply_ok(command("display_ring_get", "\"frame\":" + std::to_string(n) + ",\"path\":\"" + relative_path + "\"")) &&
           fs::exists(dir() / relative_path);
}

bool ProgramRun::state_op(const char* op, int slot, int timeout_seconds) {
    // The request is queued and served at the guest's next safe point; the status's generation
    // moves on when it has been done.
    const std::string before = reply_field(command("savestate_status"), "generation");
    if (!reply_ok(command("savestate", "\"slot\":" + std::to_string(slot) + ",\"op\":\"" + op + "\""))) return false;
    const auto deadline = Clock::now() + scaled(timeout_seconds);
    while (Clock::now() < deadline) {
        const std::string status = command("savestate_status");
        if (status.empty()) return false;
        // A new generation alone is not enough: pending must also be 0, and the last operation and
        // slot must be the ones asked for, so that another request's result is not taken for this
        // one.
        if (reply_field(status, "generation") != before && reply_field(status, "pending") == "0")
            return reply_field(status, "last_ok") == "1" && reply_field(status, "last_op") == op &&
                   reply_field(status, "last_slot") == std::to_string(slot);
        sleep_ms(20);
    }
    return false;
}

bool ProgramRun::save_slot(int slot, int timeout_seconds) { return state_op("save", slot, timeout_seconds); }
bool ProgramRun::load_slot(int slot, int timeout_seconds) { return state_op("load", slot, timeout_seconds); }

bool ProgramRun::quit() { return reply_ok(command("quit")); }

ProgramExit ProgramRun::wait_exit(int timeout_seconds) {
    State& s = *s_;
    // Also the path of a run that was not started: it returns the defaults, status -1 with neither
    // flag set.
    if (!s.running) return s.exit;
    {
        // The pipe ends when the child (and all it started) ended.
        std::unique_lock<std::mutex> g(s.lock);
        // Watching the pipe's end gives the wait a time limit, ahead of platform_child_wait. The
        // predicate covers an end that came before this call.
        if (!s.output_ended.wait_for(g, scaled(timeout_seconds), [&] { return s.eof; })) {
            s.exit.timed_out = true;
        }
    }
    // Must come before the wait, which would otherwise block on a child that does not end. The
    // lock is released by now, so the reader can store the last output.
    if (s.exit.timed_out) platform_child_kill_group(s.child.pid);
    s.exit.status = platform_child_wait(&s.child);
    s.exit.exited = !s.exit.timed_out;
    s.running = false;
    // After the join output() is complete, so tests can check the final lines as soon as this
    // returns.
    if (s.reader.joinable()) s.reader.join();
    return s.exit;
}

std::string reply_field(const std::string& reply, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    // A plain text search, not a parser: the first "key": in the reply wins, even inside a nested
    // object, and no space may stand before the colon. {"ok":true,"frame":120} gives "120" for
    // frame.
    const size_t at = reply.find(tag);
    if (at == std::string::npos) return "";
    size_t p = at + tag.size();
    while (p < reply.size() && reply[p] == ' ') ++p;
    if (p < reply.size() && reply[p] == '"') {
        // The string ends at the next quote; escapes are not interpreted, so an escaped quote cuts
        // the value short.
        const size_t end = reply.find('"', p + 1);
        return end == std::string::npos ? "" : reply.substr(p + 1, end - p - 1);
    }
    size_t end = p;
    while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']') ++end;
    return reply.substr(p, end - p);
}

// Matches this exact spelling, without a space after the colon.
bool reply_ok(const std::string& reply) { return reply.find("\"ok\":true") != std::string::npos; }

fs::path program_path() { return fs::path(fs_executable_dir()) / ".." / "app" / "tanvelisk-game"; }
fs::path program_rom() { return program_path().parent_path() / "bios" / "openbios.bin"; }
fs::path demo_file(const std::string& name) { return fs::path(GUEST_DIR) / name; }
std::string demo_package_relative(const std::string& id) { return "mods/bundled/" + id + "/1.0.0/manifest.toml"; }

std::filesystem::path demo_package_manifest(const std::string& id) {
    return program_path().parent_path() / demo_package_relative(id);
}

bool demo_disc_built() {
    return fs::exists(demo_file("demo.cue")) && fs::exists(demo_file("demo.bin")) && fs::exists(demo_file("demo.chd"));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Copying an empty buffer sets the fail bit on s but adds nothing, so an empty file and an
    // unreadable one both give "".
    s << in.rdbuf();
    return s.str();
}

// ---- Lines of output ----

namespace {

// Matches p from pi against s from si, both to their ends. Where a part can take several lengths,
// it calls itself on the rest of the pattern for each length until one fits.
bool match_at(const std::string& p, size_t pi, const std::string& s, size_t si) {
    while (pi < p.size()) {
        if (p[pi] == '*') {
            // Starts with the empty run; k may reach s.size(), so a trailing '*' also matches
            // nothing.
            for (size_t k = si; k <= s.size(); ++k)
                if (match_at(p, pi + 1, s, k)) return true;
            return false;
        }
        // compare() clips at the end of p, so a '<' near the end is simply an ordinary character.
        if (p.compare(pi, 3, "<n>") == 0 || p.compare(pi, 3, "<x>") == 0) {
            const bool hex = p[pi + 1] == 'x';
            size_t k = si;
            if (!hex && k < s.size() && s[k] == '-') ++k;
            const size_t digits_from = k;
            while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k])) : std::isdigit(static_cast<unsigned char>(s[k]))))
                ++k;
            if (k == digits_from) return false;
            // The longest run first, then shorter ones, so that a digit may also start the rest.
            for (size_t end = k; end > digits_from; --end)
                if (match_at(p, pi + 3, s, end)) return true;
            return false;
        }
        if (si >= s.size() || s[si] != p[pi]) return false;
        ++pi;
        ++si;
    }
    return si == s.size();
}

}  // namespace

bool line_matches(const std::string& pattern, const std::string& line) { return match_at(pattern, 0, line, 0); }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // find("") succeeds at every position, so an empty part is answered here as 0.
    if (part.empty()) return 0;
    // Moving on by one character counts overlaps: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool has_line(const std::string& text, const std::string& pattern) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The pattern has to cover the whole line, so a fragment needs '*' on both sides. Empty
        // text has no lines and matches nothing, not even "*".
        if (line_matches(pattern, line)) return true;
    }
    return false;
}

// ---- Pictures ----

Image load_png(const fs::path& path) {
    Image image;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.empty()) return image;
    // n receives the file's own channel count and is not used: the 3 passed to the decoder makes
    // it deliver RGB whatever the file holds.
    int w = 0, h = 0, n = 0;
    // The program's decoder reads from memory only.
    unsigned char* data = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 3);
    if (!data) return image;
    image.width = w;
    image.height = h;
    image.rgb.assign(data, data + size_t(w) * size_t(h) * 3);
    stbi_image_free(data);
    return image;
}

bool save_png(const fs::path& path, const Image& image) {
    if (image.empty()) return false;
    // Rows are packed without padding, hence a stride of width * 3.
    return stbi_write_png(path.string().c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3) != 0;
}

Image crop(const Image& image, Rect r) {
    // One zero side is enough to select the whole image, so a default Rect means no cropping.
    if (r.w == 0 || r.h == 0) return image;
    Image out;
    // A region partly outside is refused, not clipped: x 300 with w 40 on a 320 wide image gives
    // an empty result, which image_diff reports as not the same size.
    if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || r.x + r.w > image.width || r.y + r.h > image.height) return out;
    out.width = r.w;
    out.height = r.h;
    out.rgb.resize(size_t(r.w) * size_t(r.h) * 3);
    // Copied row by row because the source rows are image.width pixels apart and the result's are
    // r.w.
    for (int y = 0; y < r.h; ++y)
        std::memcpy(&out.rgb[size_t(y) * size_t(r.w) * 3], image.at(r.x, r.y + y), size_t(r.w) * 3);
    return out;
}

ImageDiff image_diff(const Image& a, const Image& b, int tolerance, Rect region) {
    ImageDiff d;
    const Image ca = crop(a, region), cb = crop(b, region);
    // The early result has same_size false but also zero differences, so callers must look at
    // same_size before trusting over_fraction.
    if (ca.empty() || cb.empty() || ca.width != cb.width || ca.height != cb.height) return d;
    d.same_size = true;
    const size_t pixels = size_t(ca.width) * size_t(ca.height);
    for (size_t i = 0; i < pixels; ++i) {
        int worst = 0;
        // A pixel is judged by its worst channel and so counts once: (10,20,30) against (12,20,25)
        // gives 5, which is over a tolerance of 4 but not of 5.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(ca.rgb[i * 3 + c]) - int(cb.rgb[i * 3 + c])));
        d.max_channel_diff = std::max(d.max_channel_diff, worst);
        if (worst > tolerance) ++d.over_pixels;
    }
    d.over_fraction = pixels ? double(d.over_pixels) / double(pixels) : 0.0;
    return d;
}

fs::path golden_dir() { return fs::path(TEST_SOURCE_DIR) / "program" / "golden"; }

fs::path output_dir() {
    const fs::path dir = fs::path(fs_executable_dir()) / "program_output";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

void expect_matches_golden(const fs::path& actual_path, const std::string& golden_name, Tolerance t, Rect region) {
    const Image actual = load_png(actual_path);
    // Checked before the update branch, so a missing or unreadable picture cannot replace a
    // golden. ASSERT leaves this function only; the calling test runs on.
    ASSERT_FALSE(actual.empty()) << "no picture at " << actual_path;
    const fs::path golden_path = golden_dir() / golden_name;
    if (update_goldens()) {
        std::error_code ec;
        fs::create_directories(golden_dir(), ec);
        // Stores the full picture; region and tolerance play no part in an update.
        EXPECT_TRUE(save_png(golden_path, actual)) << "cannot write " << golden_path;
        std::printf("golden written: %s\n", golden_path.string().c_str());
        return;
    }
    const Image golden = load_png(golden_path);
    ASSERT_FALSE(golden.empty()) << "no golden " << golden_path
                                 << " (make it with TANVELISK_UPDATE_GOLDENS=1 build/dev/tests/test_program)";
    const ImageDiff d = image_diff(actual, golden, t.channel, region);
    // With fraction 0.01, a region of 320x240 (76800 pixels) may have 768 differing pixels, and
    // 769 fail.
    const bool ok = d.same_size && d.over_fraction <= t.fraction;
    if (ok) return;

    // The actual picture and a difference picture (white where over the tolerance, the golden
    // dimmed elsewhere) for whoever looks at the failure.
    const std::string stem = golden_name.substr(0, golden_name.rfind('.'));
    const fs::path out_actual = output_dir() / (stem + ".actual.png");
    const fs::path out_diff = output_dir() / (stem + ".diff.png");
    save_png(out_actual, actual);
    // Compares the full pictures even when a region was given, so white may also show outside the
    // region that decided the result.
    if (actual.width == golden.width && actual.height == golden.height) {
        Image diff = golden;
        for (size_t i = 0; i < diff.rgb.size(); i += 3) {
            int worst = 0;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(actual.rgb[i + c]) - int(golden.rgb[i + c])));
            // A quarter of the golden is at most 63, so the 255 of a differing pixel stands out: a
            // matching 200 is drawn as 50.
            for (int c = 0; c < 3; ++c) diff.rgb[i + c] = worst > t.channel ? 255 : uint8_t(golden.rgb[i + c] / 4);
        }
        save_png(out_diff, diff);
    }
    ADD_FAILURE() << golden_name << ": "
                  << (d.same_size ? "" : "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                                             " against " + std::to_string(golden.width) + "x" +
                                             std::to_string(golden.height) + "; ")
                  << "max channel difference " << d.max_channel_diff << ", " << d.over_pixels << " pixels ("
                  << d.over_fraction * 100 << "%) over " << t.channel << " where " << t.fraction * 100
                  << "% may be; actual picture at " << out_actual;
}

// ---- Sound ----

std::vector<int16_t> load_s16_stereo(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rounds down to whole frames of 4 bytes: 10 bytes give 4 samples and the last 2 bytes are
    // dropped.
    std::vector<int16_t> samples(bytes.size() / 4 * 2);
    // Going through uint8_t stops a negative char from spreading its sign into the high byte. FF
    // 7F gives 32767 and 00 80 gives -32768 on a host of either byte order.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[i * 2])) | uint16_t(uint8_t(bytes[i * 2 + 1])) << 8);
    return samples;
}

namespace {

// The mono mix of frames [first, first + count) in full-scale units; clipped to the data.
std::vector<double> mono_window(const std::vector<int16_t>& stereo, size_t first, size_t count) {
    const size_t frames = stereo.size() / 2;
    // Without this, frames - first would wrap around to a huge unsigned number.
    if (first >= frames) return {};
    count = std::min(count, frames - first);
    std::vector<double> mono(count);
    // Averages left and right: 16384 in both gives 0.5, while equal sound in opposite phase
    // cancels to 0.
    for (size_t i = 0; i < count; ++i)
        mono[i] = (double(stereo[(first + i) * 2]) + double(stereo[(first + i) * 2 + 1])) / (2.0 * 32768.0);
    return mono;
}

// The power of one frequency in the window (Goertzel), scaled so that a full-scale sine at
// exactly that frequency gives its mean square (0.5).
double goertzel(const std::vector<double>& x, int rate, double frequency) {
    const double w = 2.0 * M_PI * frequency / double(rate);
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    // Just the last two states are carried, so the cost is one pass over the window for each
    // frequency, which need not be a whole DFT bin.
    for (double v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double n = double(x.size());
    // A sine of amplitude A over many cycles has a squared magnitude near (A * n / 2)^2; times 2 /
    // n^2 that is A^2 / 2, the sine's mean square.
    return 2.0 * power / (n * n);
}

double mean_square(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0.0 : sum / double(x.size());
}

}  // namespace

double audio_energy(const std::vector<int16_t>& stereo, size_t first, size_t count) {
    const size_t frames = stereo.size() / 2;
    if (first >= frames) return 0.0;
    count = std::min(count, frames - first);
    double sum = 0;
    // Squares the channels separately, so opposite phases do not cancel as they do in the mono
    // mix. Samples of 16384 throughout give 0.25.
    for (size_t i = first * 2; i < (first + count) * 2; ++i) sum += double(stereo[i]) * double(stereo[i]);
    return count ? sum / (double(count) * 2.0 * 32768.0 * 32768.0) : 0.0;
}

double dominant_frequency(const std::vector<int16_t>& stereo, int rate, size_t first, size_t count,
                          const std::vector<double>& candidates, double* power) {
    const std::vector<double> x = mono_window(stereo, first, count);
    // Starting at -1 lets the first candidate win even in silence, and ties keep the earlier one.
    // For a window past the end goertzel gives NaN, no comparison holds, and the result is 0.
    double best = 0, best_power = -1;
    for (double f : candidates) {
        const double p = goertzel(x, rate, f);
        if (p > best_power) {
            best_power = p;
            best = f;
        }
    }
    if (power) {
        // A lone sine gives about 0.5 / 0.5 = 1, two equally strong ones about 0.5 for either. The
        // cap is needed, for example, for a constant signal tested at 0 Hz, where the sine scaling
        // yields twice the mean square.
        const double total = mean_square(x);
        *power = total > 0 ? std::min(1.0, best_power / total) : 0.0;
    }
    return best;
}

double peak_frequency(const std::vector<int16_t>& stereo, int rate, size_t first, size_t count, double lo, double hi,
                      double step) {
    const std::vector<double> x = mono_window(stereo, first, count);
    double best = 0, best_power = -1;
    // step must be positive or the loop does not end. The whole window is filtered again at each
    // step: 400 to 500 Hz in steps of 1 takes 101 passes.
    for (double f = lo; f <= hi; f += step) {
        const double p = goertzel(x, rate, f);
        if (p > best_power) {
            best_power = p;
            best = f;
        }
    }
    return best;
}

bool demo_wait_for_game(ProgramRun& run, int timeout_seconds) {
    constexpr uint32_t STATUS = 0x800F0000, DEMO_MAGIC = 0x4F4D4544, FRAME = 4;
    // A round waits for 6 frames, about a tenth of a second at 60 a second, so ten rounds make up
    // one second of the limit.
    for (int i = 0; i < timeout_seconds * 10; ++i) {
        if (run.read_u32(STATUS) == DEMO_MAGIC) {
            const uint32_t f = run.read_u32(STATUS + FRAME);
            // 0 means the counter has not moved yet, and 0xFFFFFFFF is what read_u32 returns for a
            // failed read.
            if (f != 0 && f != 0xFFFFFFFF) return true;
        }
        if (!run.wait_frame(run.frame() + 6, 5)) return false;
    }
    return false;
}

bool tool_on_path(const char* tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        // The last entry has no colon after it; min turns npos into the end of the string. Empty
        // entries, as in "/a::/b", are skipped.
        const size_t colon = std::min(dirs.find(':', from), dirs.size());
        if (colon > from && fs::exists(fs::path(dirs.substr(from, colon - from)) / tool)) return true;
        from = colon + 1;
    }
    return false;
}

XServer::XServer(const std::string& screen) {
    // Numbers run from 90 to 889, clear of the low ones that desktops use: process id 12345 gives
    // ":435".
    display_ = ":" + std::to_string(90 + int(::getpid() % 800));
    SpawnedChild child;
    SpawnOptions o;
    int error = 0;
    if (!platform_spawn_start({"Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp"}, o, 0, &child,
                              &error))
        return;
    // Stored before the polling, so the destructor also ends a server that started but did not
    // answer.
    pid_ = child.pid;
    output_fd_ = child.output_fd;
    // The server is up when a client can ask it something.
    for (int i = 0; i < 100; ++i) {
        if (xdotool({"getmouselocation"}) == 0) {
            running_ = true;
            return;
        }
        sleep_ms(100);
    }
}

XServer::~XServer() {
    // pid_ keeps its initial -1 when the server could not be spawned, and then there is nothing to
    // end.
    if (pid_ <= 0) return;
    SpawnedChild child;
    child.pid = pid_;
    child.output_fd = output_fd_;
    platform_child_kill_group(child.pid);
    platform_child_wait(&child);
    platform_child_close_output(&child);
}

int XServer::xdotool(std::vector<std::string> args, std::string* output) const {
    args.insert(args.begin(), "xdotool");
    SpawnOptions o;
    o.env = {"DISPLAY=" + display_};
    o.timeout_seconds = 20;
    const SpawnResult r = platform_spawn(args, o);
    // Handed over whatever the exit status, so a caller can see the tool's message after a
    // failure.
    if (output) *output = r.output;
    return r.status;
}

std::string XServer::window() const {
    std::string out;
    if (xdotool({"search", "--name", "Tanvelisk"}, &out) != 0) return {};
    // The search may list several windows, one id to a line; the first is taken.
    return out.substr(0, out.find('\n'));
}

std::string XServer::wait_window(int timeout_ms) const {
    std::string id = window();
    // Looks once before sleeping, and counts just the sleeps, so 5000 allows up to 50 further
    // looks and can last longer than 5 s.
    for (int waited = 0; id.empty() && waited < timeout_ms; waited += 100) {
        sleep_ms(100);
        id = window();
    }
    return id;
}

bool XServer::key(const std::string& window, const std::string& name) const {
    return xdotool({"key", "--window", window, name}) == 0;
}

// The program as a player runs it, driven from a test: the built tanvelisk-game started as a child
// process in a fresh folder of its own with a chosen settings.toml, command line and environment,
// its output kept in a file, and the loopback debug server used to press buttons, wait for
// frames, read guest RAM, take screenshots, save and load state slots and quit. Also the checks
// a program test makes on what came out: pictures against goldens, lines of output, the sound
// written by SDL's disk audio driver.
//
// Goldens live in tests/program/golden/. To rewrite them from the current build (after a
// deliberate change to a picture), run the program tests with the update switch set:
//
//     TANVELISK_UPDATE_GOLDENS=1 build/dev/tests/test_program
//
// and look at the PNG files that changed before committing them. A mismatch writes the actual
// picture (and a difference picture) to build/<type>/tests/program_output/.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// ---- Running the program ----

struct ProgramOptions {
    std::vector<std::string> args;   // the command line after the program's name
    std::vector<std::string> env;    // NAME=value pairs added to the test's environment
    // Written as settings.toml beside the program (the program reads its settings from its own
    // folder, so the run uses a link to the executable inside the run's folder). Empty: none.
    std::string settings_toml;
    bool debug_server = true;        // adds --debug-port <a free port>
    // SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILE=<folder>/audio.raw; else the dummy driver. The
    // program opens an audio device only with a window (--hidden-window), not headless.
    bool disk_audio = false;
    int timeout_seconds = 60;        // the whole run; the child is killed after this long
    // Files put into the run's folder before the start: each copied from an existing file to a
    // relative path (folders made on the way), e.g. the build's ROM to bios/openbios.bin, where
    // a run from a game.toml looks for it beside the program.
    struct PlacedFile {
        std::filesystem::path from;
        std::string to;
    };
    std::vector<PlacedFile> files;
};

struct ProgramExit {
    bool exited = false;      // the child ended on its own (or after quit) before the time limit
    bool timed_out = false;   // the time limit ran out and the child was killed
    int status = -1;          // exit status, -1 when a signal ended it
};

class ProgramRun {
public:
    // Starts the program at once in a new folder named after name; started() tells whether it
    // runs. The folder and everything in it go with the object; when the test has failed by
    // then, the program's output is kept as program_output/<name>.log.
    ProgramRun(const std::string& name, ProgramOptions options);
    ~ProgramRun();   // kills a child that still runs
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const;
    const std::filesystem::path& dir() const;   // the run's working folder
    int port() const;                           // the debug server's port, 0 without one
    int pid() const;                            // the child's process id while it runs, else 0
    std::filesystem::path audio_file() const;   // where the disk audio driver writes

    // Waits until the debug server answers a ping; false when the child ended or time ran out.
    bool wait_ready(int timeout_seconds = 20);
    // One request line (without the line feed) on its own connection; the reply without its
    // trailing line feed, empty when there was none.
    std::string ask(const std::string& json);
    // Sends {"cmd":<cmd>,"id":<n>,<fields>} and returns the reply; fields is the inside of the
    // object without braces ("" for none).
    std::string command(const std::string& cmd, const std::string& fields = "");

    int64_t frame();                                       // the host frame counter, -1 on failure
    bool wait_frame(int64_t n, int timeout_seconds = 30);  // polls until frame() >= n
    // Holds the pad word buttons on port 1 for frames frames. The word is the guest's own: active
    // low, 0xFFFF with nothing pressed (0xFFEF: the bit-4 button alone, Up on a digital pad).
    bool press(uint32_t buttons, uint32_t frames);
    bool hold(uint32_t buttons);   // until release()
    bool release();
    std::vector<uint8_t> read_ram(uint32_t addr, uint32_t len);   // empty on failure
    uint32_t read_u32(uint32_t addr);                             // 0xFFFFFFFF on failure
    bool read_u32(uint32_t addr, uint32_t* value);
    // Saves the displayed picture as PNG at the run folder's relative path; false on failure.
    // screenshot reads the display area of the console's VRAM (after the renderer's copy back);
    // renderer_shot asks the active renderer to draw the display area itself (the OpenGL
    // backend's own output at its internal scale).
    bool screenshot(const std::string& relative_path);
    bool renderer_shot(const std::string& relative_path);
    // The picture the console displayed at host frame n exactly, from the display ring (which
    // keeps the last 64 frames): waits for frame n to pass, then writes it as PNG.
    bool frame_shot(int64_t n, const std::string& relative_path);
    // A state save or load of slot, waited for until the program has done it; false when the
    // request was refused (e.g. a run without save states configured) or it failed.
    bool save_slot(int slot, int timeout_seconds = 20);
    bool load_slot(int slot, int timeout_seconds = 20);
    bool quit();   // true when the program took the request (it then leaves on its own)

    // Waits for the child to end (killing it at the time limit) and reports how it ended.
    ProgramExit wait_exit(int timeout_seconds = 30);
    std::string output() const;   // everything the child wrote to stdout and stderr so far

    struct State;

private:
    bool state_op(const char* op, int slot, int timeout_seconds);

public:

private:
    std::unique_ptr<State> s_;
};

// The value of "key": in a one-object JSON reply as text (quotes removed from a string), empty
// when the key is absent.
std::string reply_field(const std::string& reply, const std::string& key);
bool reply_ok(const std::string& reply);   // "ok":true

// The built program and its own ROM, the demo disc files and the demo's game.toml.
std::filesystem::path program_path();
std::filesystem::path program_rom();
std::filesystem::path demo_file(const std::string& name);   // GUEST_DIR/<name>
bool demo_disc_built();                                      // demo.cue, demo.bin and demo.chd exist
// A mod package the build ships for the demo: its manifest under mods/bundled/ beside the
// program, and the same path relative to a run's folder.
std::string demo_package_relative(const std::string& id);   // mods/bundled/<id>/1.0.0/manifest.toml
std::filesystem::path demo_package_manifest(const std::string& id);

// In a test: fails when the program or the package's manifest is missing, skips when the build
// made no demo beside the program.
#define REQUIRE_DEMO_PACKAGE(id)                                                                      \
    do {                                                                                              \
        ASSERT_TRUE(std::filesystem::exists(program_path())) << "build the program first";           \
        ASSERT_TRUE(std::filesystem::exists(demo_package_manifest(id)))                              \
            << "the build put no package in " << demo_package_manifest(id);                          \
        if (!std::filesystem::exists(program_path().parent_path() / "demo/game.toml"))               \
            GTEST_SKIP() << "the build made no demo beside the program";                             \
    } while (0)

std::string read_file(const std::filesystem::path& path);   // the whole file, empty when unreadable

// ---- Lines of output ----

// True when a line of text matches pattern: exact characters, '*' any run of characters,
// "<n>" a decimal integer (optionally negative), "<x>" a run of hexadecimal digits.
bool line_matches(const std::string& pattern, const std::string& line);
// True when some line of text matches pattern (see above).
bool has_line(const std::string& text, const std::string& pattern);
// How many times part occurs in text (overlapping occurrences counted).
size_t occurrences(const std::string& text, const std::string& part);

// ---- Pictures ----

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // 3 bytes a pixel, rows top to bottom
    bool empty() const { return rgb.empty(); }
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;   // w or h 0: the whole image
};

Image load_png(const std::filesystem::path& path);   // empty when it cannot be read
bool save_png(const std::filesystem::path& path, const Image& image);
Image crop(const Image& image, Rect r);              // empty when r does not lie inside

// How far two pictures of the same size are apart: the largest per-channel difference, and the
// fraction of pixels where some channel differs by more than the tolerance.
struct ImageDiff {
    bool same_size = false;
    int max_channel_diff = 0;
    double over_fraction = 0;   // pixels over tolerance / all pixels
    int over_pixels = 0;
};
ImageDiff image_diff(const Image& a, const Image& b, int tolerance, Rect region = {});

// A picture's allowed distance from its golden.
struct Tolerance {
    int channel = 0;          // a pixel counts as different when a channel is off by more
    double fraction = 0.0;    // at most this fraction of pixels may differ
};

// Compares actual (a PNG the program wrote) with tests/program/golden/<golden_name> within the
// tolerance, over region when given. With TANVELISK_UPDATE_GOLDENS=1 it writes the golden
// instead and passes. On a mismatch it writes <name>.actual.png and <name>.diff.png under
// program_output/ and adds a failure that names them.
void expect_matches_golden(const std::filesystem::path& actual, const std::string& golden_name, Tolerance t,
                           Rect region = {});
std::filesystem::path golden_dir();
std::filesystem::path output_dir();   // program_output/ beside the test binary (created)

// ---- Sound ----

// Interleaved signed 16-bit stereo frames as SDL's disk driver writes them (little-endian).
std::vector<int16_t> load_s16_stereo(const std::filesystem::path& path);
// The mean square of both channels over frames [first, first + count), in full-scale units
// (a full-scale square wave gives 1.0).
double audio_energy(const std::vector<int16_t>& stereo, size_t first, size_t count);
// The strongest of the candidate frequencies (Hz) in the mono mix over the window, by a Goertzel
// filter at each; *power (when given) receives its share of the window's energy (0..1).
double dominant_frequency(const std::vector<int16_t>& stereo, int rate, size_t first, size_t count,
                          const std::vector<double>& candidates, double* power = nullptr);
// The frequency (Hz) of the strongest bin of a plain DFT between lo and hi Hz, in steps of step Hz.
double peak_frequency(const std::vector<int16_t>& stereo, int rate, size_t first, size_t count, double lo, double hi,
                      double step);

// ---- The demo game ----
// Waits until the demo has written its status block (guest/demo/status.h, at 0x800F0000) and
// its own frame counter moves: it boots through the ROM, then loads its files from the disc.
bool demo_wait_for_game(ProgramRun& run, int timeout_seconds = 30);

// ---- A real window ----
// The tool (e.g. "Xvfb", "xdotool") is on PATH.
bool tool_on_path(const char* tool);
// An X server (Xvfb) on a display number of this test process's own, for the object's lifetime,
// and xdotool against it: a program test can then run the program in a real window and type
// into it. running() is false when no server came up. screen is Xvfb's screen geometry
// (width x height x depth), the display the program's window opens on.
class XServer {
public:
    explicit XServer(const std::string& screen = "1280x800x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool running() const { return running_; }
    const std::string& display() const { return display_; }   // ":N"
    int xdotool(std::vector<std::string> args, std::string* output = nullptr) const;   // exit status
    std::string window() const;   // the program's window id ("" until it is mapped)
    std::string wait_window(int timeout_ms = 5000) const;   // window(), polled until it is mapped
    bool key(const std::string& window, const std::string& name) const;

private:
    int pid_ = -1, output_fd_ = -1;
    std::string display_;
    bool running_ = false;
};

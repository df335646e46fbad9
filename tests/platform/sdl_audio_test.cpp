// The SDL2 audio layer: subsystem start, callback and queue devices, the device lock, and what a
// real driver plays (the disk driver writes every buffer the callback filled to a file).
#include "platform/sdl_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const SdlAudioSpec kSpec{44100, 0x8010, 2, 1024};

// Tests never play on the machine's sound card unless a driver was chosen explicitly.
struct DummyDriverDefault : ::testing::Environment {
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 0); }
};
const auto* const dummy_driver_default = ::testing::AddGlobalTestEnvironment(new DummyDriverDefault);

struct Counter {
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<int16_t> next{0};   // the callback writes a counting pattern of samples
};

void counting_callback(void* user, uint8_t* buffer, int32_t bytes) {
    Counter* c = static_cast<Counter*>(user);
    int16_t* s = reinterpret_cast<int16_t*>(buffer);
    int16_t v = c->next.load();
    for (int32_t i = 0; i < bytes / 2; ++i) s[i] = v++;
    c->next.store(v);
    c->calls.fetch_add(1);
    c->bytes.fetch_add(bytes);
}

// Waits (up to a generous limit) for the audio thread to reach a condition.
template <class F>
bool wait_for(F done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Restarts the audio subsystem on another driver for one test, then puts the old one back.
struct DriverScope {
    std::string old;
    bool had;
    explicit DriverScope(const char* driver) {
        const char* v = std::getenv("SDL_AUDIODRIVER");
        had = v != nullptr;
        if (had) old = v;
        sdl_audio_subsystem_stop();
        setenv("SDL_AUDIODRIVER", driver, 1);
    }
    ~DriverScope() {
        sdl_audio_subsystem_stop();
        if (had) setenv("SDL_AUDIODRIVER", old.c_str(), 1); else unsetenv("SDL_AUDIODRIVER");
    }
};

}  // namespace

TEST(SdlAudio, OpenRefusedBeforeTheSubsystemStartsAndWithoutAFormat) {
    sdl_audio_subsystem_stop();
    EXPECT_EQ(sdl_audio_open(&kSpec, nullptr, nullptr, nullptr), 0u);
    ASSERT_TRUE(sdl_audio_subsystem_start());
    EXPECT_TRUE(sdl_audio_subsystem_start());   // already running
    EXPECT_STRNE(sdl_audio_driver(), "");
    EXPECT_EQ(sdl_audio_open(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(sdl_audio_resume(0), -1);
    EXPECT_EQ(sdl_audio_resume(12345), -1);   // never opened
    EXPECT_EQ(sdl_audio_queue(0, "x", 1), -1);
    EXPECT_EQ(sdl_audio_queued_bytes(0), 0u);
    sdl_audio_close(12345);   // unknown devices are ignored
}

TEST(SdlAudio, QueueDeviceHoldsBytesWhilePausedAndClears) {
    ASSERT_TRUE(sdl_audio_subsystem_start());
    SdlAudioSpec have{};
    const uint32_t dev = sdl_audio_open(&kSpec, nullptr, nullptr, &have);
    ASSERT_NE(dev, 0u) << sdl_audio_error();
    EXPECT_EQ(have.frequency, 44100);
    EXPECT_EQ(have.format, 0x8010);
    EXPECT_EQ(have.channels, 2);
    std::vector<uint8_t> bytes(35281, 7);
    EXPECT_EQ(sdl_audio_queue(dev, bytes.data(), uint32_t(bytes.size())), 0);
    EXPECT_EQ(sdl_audio_queued_bytes(dev), 35281u);   // a paused device plays nothing
    sdl_audio_clear(dev);
    EXPECT_EQ(sdl_audio_queued_bytes(dev), 0u);
    sdl_audio_close(dev);
    EXPECT_EQ(sdl_audio_queued_bytes(dev) , 0u);
}

TEST(SdlAudio, CallbackRunsAfterResumeAndTheLockExcludesIt) {
    ASSERT_TRUE(sdl_audio_subsystem_start());
    Counter c;
    const uint32_t dev = sdl_audio_open(&kSpec, counting_callback, &c, nullptr);
    ASSERT_NE(dev, 0u) << sdl_audio_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.calls.load(), 0);   // opened paused
    ASSERT_EQ(sdl_audio_resume(dev), 0);
    ASSERT_TRUE(wait_for([&] { return c.calls.load() >= 2; })) << sdl_audio_driver();
    sdl_audio_lock(dev);
    const int64_t held = c.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.calls.load(), held);   // no callback while the lock is held
    sdl_audio_unlock(dev);
    EXPECT_TRUE(wait_for([&] { return c.calls.load() > held; }));
    sdl_audio_close(dev);
    const int64_t after = c.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.calls.load(), after);   // closed: the audio thread is gone
}

TEST(SdlAudio, DiskDriverWritesWhatTheCallbackFilled) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("sdl_audio_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".raw");
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    DriverScope scope("disk");
    ASSERT_TRUE(sdl_audio_subsystem_start()) << sdl_audio_error();
    ASSERT_STREQ(sdl_audio_driver(), "disk");
    Counter c;
    const uint32_t dev = sdl_audio_open(&kSpec, counting_callback, &c, nullptr);
    ASSERT_NE(dev, 0u) << sdl_audio_error();
    ASSERT_EQ(sdl_audio_resume(dev), 0);
    ASSERT_TRUE(wait_for([&] { return c.bytes.load() >= 3 * 4096; }));
    sdl_audio_close(dev);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_GE(raw.size(), 4096u);
    // While the device is still paused, SDL's audio thread may already write silence buffers;
    // after them the device played the callback's counting samples unchanged, from the first.
    const size_t n = raw.size() / 2;
    const auto sample = [&](size_t i) {
        int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        return v;
    };
    size_t start = 0;
    while (start + 1 < n && sample(start + 1) != 1) {
        ASSERT_EQ(sample(start), 0) << "silence before the first callback, sample " << start;
        ++start;
    }
    ASSERT_LT(start + 2048, n) << "at least one callback buffer was written";
    for (size_t i = start; i < n; ++i) {
        const int16_t s = sample(i);
        const size_t k = i - start;
        ASSERT_EQ(s, int16_t(k)) << "sample " << i;
    }
}

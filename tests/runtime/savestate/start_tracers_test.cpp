/*
 * Checks the tracers for the Start button that environment variables turn on: the switches
 * themselves, the line each prints, and the sample lines of the bisect and consumer logs. A switch
 * is read once and then remembered, so a variable has to be set before the first query that
 * follows start_tracers_reset. Tests capture stderr around the calls and compare the whole text.
 * Host times differ between runs, so strip_wall_ms removes them from the sample lines first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/savestate/pad_input.h"

namespace {

// clean() unsets just these names, so a variable missing here would leak from one test into the
// next.
const char* const VARS[] = {"PSX_START_BISECT",
                            "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                            "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                            "PSX_START_BISECT_NO_CATCHUP",
                            "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                            "PSX_START_BISECT_SPIN",
                            "PSX_START_CONSUMER"};

// Cleaning before a test also drops variables exported by the shell that started it; cleaning
// afterwards keeps its settings and remembered switches from later tests.
class StartTracers : public testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        // The variables go first, so the switches are off whether they are read again during the
        // reset or at the next query.
        for (const char* v : VARS) unsetenv(v);
        start_tracers_reset();
    }
};

// Every switch of the tracers, by variable.
bool switch_on(const char* var) {
    // Copied into a string so that == compares the text and not the pointers.
    const std::string v = var;
    if (v == "PSX_START_BISECT") return start_bisect_enabled();
    if (v == "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT") return start_bisect_no_gc_update();
    if (v == "PSX_START_BISECT_NO_TIPHOLD_CAPTURE") return start_bisect_no_tiphold_capture();
    if (v == "PSX_START_BISECT_NO_CATCHUP") return start_bisect_no_catchup();
    if (v == "PSX_START_BISECT_NO_REPLAY_PRODUCE") return start_bisect_no_replay_produce();
    if (v == "PSX_START_BISECT_SPIN") return start_bisect_spin();
    // Reached by any name not matched above, so a new variable needs its own branch or it would
    // silently test the consumer switch.
    return start_consumer_enabled();
}

// The text with every " wall_ms=<digits>" removed (host times vary); false when one has no digits.
bool strip_wall_ms(std::string* text) {
    // The key includes the space before it, so "sim=7 wall_ms=123 sdl=1" becomes "sim=7 sdl=1"
    // with single spacing kept.
    const std::string key = " wall_ms=";
    for (size_t at = text->find(key); at != std::string::npos; at = text->find(key, at)) {
        size_t end = at + key.size();
        while (end < text->size() && (*text)[end] >= '0' && (*text)[end] <= '9') ++end;
        // On this return the text may already have lost earlier matches, so it is only good for
        // the failure message.
        if (end == at + key.size()) return false;
        // The rest of the text moves down to at, which is why the next search starts there again.
        text->erase(at, end - at);
    }
    return true;
}

TEST_F(StartTracers, EachSwitchIsOnOnlyForExactlyOneAndPrintsItsLineOnce) {
    struct Case {
        const char* var;
        const char* line;
    };
    const Case cases[] = {
        {"PSX_START_BISECT",
         "tanvelisk: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold "
         "Start 1s offline + online; compare streams)\n"},
        {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "tanvelisk: start-bisect NO GameControllerUpdate in admit spin\n"},
        {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "tanvelisk: start-bisect NO TipHold capture refresh\n"},
        {"PSX_START_BISECT_NO_CATCHUP", "tanvelisk: start-bisect NO catch-up budget\n"},
        {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "tanvelisk: start-bisect NO Replay tip produce\n"},
        {"PSX_START_BISECT_SPIN", ""},
        {"PSX_START_CONSUMER",
         "tanvelisk: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
         "offline + online; compare game-visible timelines)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.var);
        // "10" and "1 " begin with a 1, so a prefix or numeric comparison would wrongly accept
        // them. "true" shows that words don't count either.
        for (const char* off : {"", "0", "10", "1 ", "true"}) {
            // Needed for each value: the answer for the first one would otherwise be remembered
            // and the others never read.
            clean();
            setenv(c.var, off, 1);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(switch_on(c.var)) << '"' << off << '"';
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
        clean();
        setenv(c.var, "1", 1);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(switch_on(c.var));
        EXPECT_TRUE(switch_on(c.var));
        // With the variable gone, the third query can only be answered from memory. The exact
        // comparison below then shows that three queries printed the line once, or nothing for
        // PSX_START_BISECT_SPIN, which turns on silently.
        unsetenv(c.var);
        EXPECT_TRUE(switch_on(c.var)) << "read once";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(StartTracers, BisectLinesNumberEverySampleAndShowUnknownStatesAsNa) {
    testing::internal::CaptureStderr();
    // This call isn't counted either: the first sample after the switch is on gets n=1.
    EXPECT_EQ(start_bisect_log("offline", 3, 1, 0, 1, 0, 1, 0, 0), 0) << "off: nothing";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("PSX_START_BISECT", "1", 1);
    start_tracers_reset();   // the switch was read as off above
    testing::internal::CaptureStderr();
    EXPECT_EQ(start_bisect_log("offline", 7, 1, 0, 1, 0, 1, 0, 0), 1);
    // A null path prints as "?", and the negative sdl and deb as "na". The last three arguments
    // are plain flags where any nonzero value prints as 1, here 2, 9 and even -1.
    EXPECT_EQ(start_bisect_log(nullptr, 8, -1, 1, -5, 1, 2, 9, -1), 1);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(strip_wall_ms(&err)) << err;
    EXPECT_EQ(err,
              "tanvelisk: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold "
              "Start 1s offline + online; compare streams)\n"
              "tanvelisk: start-bisect n=1 mode=offline path=offline sim=7 sdl=1 cap=0 deb=1 sio=0 latch=1 tip_hold=0 "
              "resim=0\n"
              "tanvelisk: start-bisect n=2 mode=offline path=? sim=8 sdl=na cap=1 deb=na sio=1 latch=1 tip_hold=1 "
              "resim=1\n");
}

TEST_F(StartTracers, ConsumerCountsSimsAndPrintsFirstSamplesNewSimsAndStartEdges) {
    EXPECT_EQ(start_consumer_sim(), 0) << "off";
    setenv("PSX_START_CONSUMER", "1", 1);
    start_tracers_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(start_consumer_sim(), 1);
    EXPECT_EQ(start_consumer_sim(), 2);
    EXPECT_EQ(start_consumer_sim(), 3);
    // Pad bits are active low and Start is bit 3, so 0xFFFF with 0x0008 cleared is 0xFFF7. A port
    // counts as released before its first sample, which makes this one an edge.
    start_consumer_log(0, 1, 0xFFF7);   // first sample of port 0, Start held: a press
    start_consumer_log(0, 1, 0xFFF7);   // same sim, same state: not printed
    start_consumer_log(0, 1, 0xFFFF);   // released within the sim
    start_consumer_log(0, 2, 0xFFFF);   // new sim, no change
    start_consumer_log(1, 2, 0xFFFF);   // first sample of port 1, Start up
    // 0xBFF7 has bit 14 clear as well; start and edge follow bit 3 alone, while the buttons field
    // shows the whole word.
    start_consumer_log(2, 2, 0xBFF7);   // port 2 counts too
    start_consumer_log(3, 2, 0xFFF7);   // no port 3
    start_consumer_log(-1, 2, 0xFFF7);
    std::string err = testing::internal::GetCapturedStderr();
    // Drop the switch line and the host times.
    err = err.substr(err.find('\n') + 1);
    ASSERT_TRUE(strip_wall_ms(&err)) << err;
    // Eight log calls give five lines. n counts printed lines, so the repeated sample and the two
    // invalid ports leave no gap in the numbering.
    EXPECT_EQ(err,
              "tanvelisk: start-consumer n=1 mode=offline sim=1 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 resim=0\n"
              "tanvelisk: start-consumer n=2 mode=offline sim=1 slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff resim=0\n"
              "tanvelisk: start-consumer n=3 mode=offline sim=2 slot=0 start=0 edge=- buttons=ffff resim=0\n"
              "tanvelisk: start-consumer n=4 mode=offline sim=2 slot=1 start=0 edge=- buttons=ffff resim=0\n"
              "tanvelisk: start-consumer n=5 mode=offline sim=2 slot=2 start=1 edge=\xE2\x86\x93 buttons=bff7 resim=0\n");
}

}  // namespace

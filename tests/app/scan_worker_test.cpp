/*
 * Tests when a scan cycle starts, how a trigger or stop cuts the wait short, and how printed text
 * becomes log signals. The worker runs on the test's own thread against a hooked clock whose
 * sleeps move time forward by hand, so start times can be compared exactly. The cycle callback
 * steers each run: it moves the clock, triggers or asks for a stop, and run() returns only after a
 * stop request. The last tests drive the line splitter alone, including from two threads.
 */
#include "app/scan_worker.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixtures.h"
#include "core/print.h"

namespace solvane::desktop_app_scalp {
namespace {

using core::LocalTime;
using scan::ScanResult;
using testing::at;
using testing::HookedClock;

class ScanWorkerTest : public ::testing::Test {
protected:
    void start_clock_at(LocalTime start) {
        // emplace destroys the previous ScopedClock before it builds the next, so a table test can
        // call this once per case. sleep_count() and the steps dereference clock, so this has to
        // come first in a test.
        clock = std::make_shared<HookedClock>(start);
        scoped_clock.emplace(clock);
    }
    std::size_t sleep_count() const { return clock->manual().sleeps().size(); }

    // Runs a worker on this thread. Cycle n records when it starts and then calls steps[n] (which
    // may move the clock, trigger or stop); the worker is asked to stop in the last step.
    std::vector<LocalTime> run_steps(int interval_seconds, std::vector<std::function<void(ScanWorker&)>> steps) {
        std::vector<LocalTime> starts;
        // The callback is built before the worker exists, so it reaches the worker through this
        // pointer, which is filled in before run() makes the first call.
        ScanWorker* self = nullptr;
        ScanWorker worker(interval_seconds, [&] {
            // Taken before the push, so n is the zero-based number of this cycle. An empty step is
            // skipped, and an empty list still stops after one cycle.
            const std::size_t n = starts.size();
            starts.push_back(core::now_local());
            if (n < steps.size() && steps[n]) steps[n](*self);
            if (n + 1 >= steps.size()) self->request_stop();
            return ScanResult::of("no_setup");
        });
        self = &worker;
        worker.run();
        return starts;
    }

    std::shared_ptr<HookedClock> clock;
    std::optional<core::ScopedClock> scoped_clock;
    // Members are built in declaration order, so output has to stand before scoped_output, which
    // is initialised from it.
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    core::ScopedPrintSink scoped_output{output};
};

TEST_F(ScanWorkerTest, WaitReachesTheNextBoundaryOfTheGridFromLocalMidnightPlusTwoSeconds) {
    struct Case {
        LocalTime now;
        int interval;
        double expected;
    };
    // The wait is what is left of the current interval since midnight, plus 2 s. At 10:03:40 with
    // 60 s, 20 s are left, giving 22. At 23:55:02, 86102 s have passed, 2 s into a 420 s interval,
    // so 418 + 2 = 420. At 00:02:02, 122 s have passed, so 298 + 2 = 300.
    const Case cases[] = {
        {at(10, 3, 40), 60, 22.0},
        {at(10, 4, 59, 500), 300, 2.5},
        {at(10, 5, 0), 60, 62.0},             // on a boundary: a full interval
        {at(10, 5, 40), 60, 22.0},
        {at(23, 55, 2), 420, 420.0},          // 420 s does not divide a day
        {at(0, 2, 2, 0, 16), 420, 300.0},     // the grid starts again at midnight
    };
    for (const auto& c : cases) {
        start_clock_at(c.now);
        EXPECT_DOUBLE_EQ(ScanWorker::_seconds_until_next_aligned_boundary(c.interval), c.expected)
            << core::iso_seconds(c.now) << " / " << c.interval;
    }
}

TEST_F(ScanWorkerTest, CyclesStartAtOnceThenJustAfterEachBoundaryStillAhead) {
    struct Case {
        const char* name;
        int interval;
        LocalTime start;
        std::vector<std::optional<LocalTime>> cycle_ends;  // nothing: the cycle takes no time
        std::vector<LocalTime> expected_starts;
    };
    // In the second case the cycle ends at 10:04:59.5, 2.5 s before the boundary. Sleeping in
    // whole seconds takes three sleeps, so the next start is 10:05:02.5. In the third, 10:05:02
    // passes while the cycle runs and is not made up: the next start is 10:06:02.
    const Case cases[] = {
        {"minute grid", 60, at(10, 3, 17), {at(10, 3, 40), {}, {}},
         {at(10, 3, 17), at(10, 4, 2), at(10, 5, 2)}},
        {"fraction counted in whole seconds", 300, at(10, 4, 50), {at(10, 4, 59, 500), {}},
         {at(10, 4, 50), at(10, 5, 2, 500)}},
        {"long cycle skips a boundary", 60, at(10, 4, 2), {at(10, 5, 40), {}},
         {at(10, 4, 2), at(10, 6, 2)}},
        {"across midnight", 420, at(23, 55, 2), {{}, {}, {}},
         {at(23, 55, 2), at(0, 2, 2, 0, 16), at(0, 7, 2, 0, 16)}},
    };
    for (const auto& c : cases) {
        start_clock_at(c.start);
        std::vector<std::function<void(ScanWorker&)>> steps;
        for (const auto& end : c.cycle_ends)
            steps.push_back([this, end](ScanWorker&) {
                if (end) clock->manual().set_local(*end);
            });
        const auto starts = run_steps(c.interval, steps);
        EXPECT_EQ(starts, c.expected_starts) << c.name;
        // Each sleep must be exactly one second, since the worker notices a stop or a trigger
        // between sleeps.
        for (double s : clock->manual().sleeps()) EXPECT_EQ(s, 1.0) << c.name;
    }
}

TEST_F(ScanWorkerTest, StopWhileWaitingEndsAfterTheCurrentOneSecondSleep) {
    start_clock_at(at(10, 3, 17));
    ScanWorker* worker = nullptr;
    // The hook sees the time after the sleep. From 10:03:17 the full wait would be 45 s, up to
    // 10:04:02; the stop at 10:03:30 ends it after 13 sleeps.
    clock->after_sleep = [&](LocalTime now) {
        if (now == at(10, 3, 30)) worker->request_stop();
    };
    int cycles = 0;
    ScanWorker w(60, [&] {
        ++cycles;
        return ScanResult::of("no_setup");
    });
    worker = &w;
    w.run();
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(sleep_count(), 13u);
    EXPECT_EQ(core::now_local(), at(10, 3, 30));
}

TEST_F(ScanWorkerTest, StopDuringACycleEndsWhenItEndsWithoutAnotherWait) {
    start_clock_at(at(10, 4, 2));
    // The step moves the clock to 10:06:02, past two boundaries, yet the stop asked for in the
    // same cycle wins: no further cycle and no sleep.
    const auto starts = run_steps(60, {[this](ScanWorker&) { clock->manual().advance(120); }});
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(sleep_count(), 0u);
}

TEST_F(ScanWorkerTest, TriggersWhileWaitingGiveOneCycleWithinASecond) {
    start_clock_at(at(10, 3, 17));
    ScanWorker* worker = nullptr;
    clock->after_sleep = [&](LocalTime now) {
        if (now == at(10, 3, 30)) {
            worker->trigger_now();
            worker->trigger_now();
        }
    };
    // The first step hands the worker to the hook before any sleep happens. The third start at
    // 10:04:02 shows that the second trigger left nothing pending and that a triggered cycle does
    // not shift the grid.
    const auto starts = run_steps(60, {[&](ScanWorker& w) { worker = &w; }, {}, {}});
    EXPECT_EQ(starts, (std::vector<LocalTime>{at(10, 3, 17), at(10, 3, 30), at(10, 4, 2)}));
}

TEST_F(ScanWorkerTest, TriggerDuringACycleStartsTheNextRightAfterIt) {
    start_clock_at(at(10, 3, 17));
    // The trigger is remembered until the cycle ends at 10:03:25, where the next starts without a
    // sleep. It is then used up, so the third cycle waits 37 s for 10:04:02.
    const auto starts = run_steps(60, {[this](ScanWorker& w) {
                                           clock->manual().set_local(at(10, 3, 25));
                                           w.trigger_now();
                                       },
                                       {},
                                       {}});
    EXPECT_EQ(starts, (std::vector<LocalTime>{at(10, 3, 17), at(10, 3, 25), at(10, 4, 2)}));
}

TEST_F(ScanWorkerTest, ReportsEachResultAndTurnsAFailureIntoOneLogLine) {
    start_clock_at(at(10, 3, 17));
    const ScanResult sent{"signal_sent", "SELL", 65.0, 72.5, "A"};
    int n = 0;
    ScanWorker* self = nullptr;
    ScanWorker worker(60, [&]() -> ScanResult {
        // n is counted up before the throw, so the second call takes the other path and stops the
        // worker. cycle_done is expected for both cycles, scan_result just for the one that
        // returned.
        if (n++ == 0) throw std::runtime_error("x");
        self->request_stop();
        return sent;
    });
    self = &worker;
    QSignalSpy logs(&worker, &ScanWorker::log);
    QSignalSpy results(&worker, &ScanWorker::scan_result);
    QSignalSpy done(&worker, &ScanWorker::cycle_done);
    worker.run();

    ASSERT_EQ(logs.count(), 1);
    EXPECT_EQ(logs.at(0).at(0).toString(), QStringLiteral("❌ Lỗi chu kỳ quét: x"));
    ASSERT_EQ(results.count(), 1);
    EXPECT_EQ(results.at(0).at(0).value<ScanResult>(), sent);
    EXPECT_EQ(done.count(), 2);
}

TEST_F(ScanWorkerTest, PrintedLinesReachTheLogOnlyWhileTheWorkerRuns) {
    start_clock_at(at(10, 3, 17));
    core::print("before");
    ScanWorker* self = nullptr;
    ScanWorker worker(60, [&] {
        core::print("🔎 Đang quét XAUUSD");
        // The two raw pieces make one line with its leading spaces kept, and the empty line after
        // it is dropped. The last piece never gets its line feed, so it shows up neither in the
        // log nor in the outer sink.
        core::print_raw("  tail ");
        core::print_raw("end\n\n");
        core::print_raw("unfinished");
        self->request_stop();
        return ScanResult::of("no_setup");
    });
    self = &worker;
    QSignalSpy logs(&worker, &ScanWorker::log);
    worker.run();
    core::print("after");

    QStringList lines;
    for (const auto& args : logs) lines << args.at(0).toString();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("🔎 Đang quét XAUUSD"), QStringLiteral("  tail end")}));
    EXPECT_EQ(output->lines(), (std::vector<std::string>{"before", "after"}));
}

TEST(StreamToSignalTest, ForwardsWholeNonBlankLinesAndKeepsFragmentsUntilTheirLineFeed) {
    std::vector<std::string> lines;
    StreamToSignal splitter([&](const std::string& line) { lines.push_back(line); });
    // Only "a" is complete and not blank; "b" is held until "c" and its line feed make it "bc".
    splitter.write("a\n\n   \nb");
    EXPECT_EQ(lines, (std::vector<std::string>{"a"}));
    splitter.write("c\n");
    splitter.write("   indented\n\t\n");
    splitter.flush();
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "   indented"}));
}

TEST(StreamToSignalTest, FragmentsFromTwoThreadsNeverMixInsideALine) {
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    StreamToSignal splitter([&](const std::string& line) {
        // The callback may run on either writer's thread, so the vector needs its own lock.
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    });
    constexpr int rounds = 2000;
    auto writer = [&](const std::vector<std::string>& pieces) {
        for (int i = 0; i < rounds; ++i)
            for (const auto& piece : pieces) splitter.write(piece);
    };
    std::thread first(writer, std::vector<std::string>{"A1", "A2", "A3\n"});
    std::thread second(writer, std::vector<std::string>{"B1", "B2\nB3", "\n"});
    first.join();
    second.join();

    // Each round gives one line from the first thread and two from the second, because "B2\nB3"
    // ends one line and begins another: 3 x 2000 = 6000.
    ASSERT_EQ(lines.size(), 3u * rounds);
    for (const auto& line : lines) ASSERT_TRUE(line == "A1A2A3" || line == "B1B2" || line == "B3") << line;
}

TEST(StreamToSignalTest, ForwardsNothingOnceClosed) {
    std::vector<std::string> lines;
    StreamToSignal splitter([&](const std::string& line) { lines.push_back(line); });
    splitter.write("pending");
    // Closing also gives up the held fragment: "pending rest" would otherwise come out as a line.
    splitter.close();
    splitter.write(" rest\nlater\n");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace solvane::desktop_app_scalp

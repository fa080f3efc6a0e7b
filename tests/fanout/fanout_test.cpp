// The fan-out engine: jobs in order, a bounded set of workers, answers handed
// over once, the stop at an error, a server's paths in one flight, probing on
// request, release and cancel.
#include "platform/fanout/fanout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/drivequery/fake_drive_query.h"

namespace tarnwick::fanout {
namespace {

using drivequery::FakeDriveQueryFactory;
using drivequery::FakeShare;
using std::chrono::milliseconds;

std::string path(const std::string& host, const std::string& letter) {
    return "\\\\" + host + "\\" + letter + "$";
}

FakeShare answering(const std::string& share, int delayMs = 0) {
    FakeShare s;
    s.answer = drivequery::FakeDrive(1, 2, "NTFS", "", share);
    s.delay = milliseconds(delayMs);
    return s;
}

FakeShare failing(int number) {
    FakeShare s;
    s.answer = drivequery::makeError(number);
    return s;
}

FakeShare hanging() {
    FakeShare s = answering("never");
    s.hang = true;  // answers only when cancelled
    return s;
}

// Waits, without an event loop, until done() or a generous bound.
template <typename F>
bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// How a command line uses it: many servers at once, every answer read in list
// order as soon as that order allows; the same when each server's paths go in
// one flight.
class FanoutOrder : public ::testing::TestWithParam<bool> {};

TEST_P(FanoutOrder, AnswersComeInJobOrderWithAtMostTheWorkersProbingAtOnce) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setOneFlight(GetParam());
    std::vector<Job> jobs;
    for (int i = 0; i < 30; ++i) {
        const std::string h = "h" + std::to_string(i);
        Job job{h, {path(h, "C"), path(h, "D")}};
        // Later servers answer sooner, so answers arrive out of list order.
        for (const auto& p : job.paths) factory->setShare(p, answering(p, (30 - i) % 7));
        jobs.push_back(job);
    }
    std::atomic<int> notified{0};
    Engine engine(factory, 4, [&](JobId) { ++notified; });
    for (const Job& j : jobs) (void)engine.submit(j);
    EXPECT_LE(engine.workers(), 4);

    std::vector<std::string> read;
    for (JobId id = 0; id < jobs.size(); ++id) {
        ASSERT_EQ(engine.waitStart(id).phase, Start::Phase::Open);
        for (std::size_t i = 0; i < jobs[id].paths.size(); ++i) {
            std::optional<Answer> a = engine.take(id, i);
            ASSERT_TRUE(a && a->ok());
            read.push_back(a->value().shareName.value());
            EXPECT_FALSE(engine.tryTake(id, i).answer);  // handed over once
        }
        EXPECT_FALSE(engine.take(id, 2));  // no such path: nothing, at once
        engine.waitFinished(id);
        EXPECT_TRUE(engine.finished(id));
    }
    engine.waitIdle();
    std::vector<std::string> expected;
    for (const Job& j : jobs) expected.insert(expected.end(), j.paths.begin(), j.paths.end());
    EXPECT_EQ(read, expected);
    EXPECT_LE(factory->maxCallsInFlight(), 4);
    EXPECT_EQ(factory->servicesCreated(), 30);
    EXPECT_EQ(factory->servicesAlive(), 0);
    EXPECT_GT(notified.load(), 0);
    EXPECT_EQ(factory->flights(), GetParam() ? 30 : 0);
}

INSTANTIATE_TEST_SUITE_P(Services, FanoutOrder, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "OneFlight" : "OneByOne");
                         });

// A job that stops at an error (as the window's scan does) probes no later
// path; one that does not (as a command line wants every answer) goes on.
struct StopCase {
    const char* name;
    bool stopAtError;
    int error;
    std::vector<std::string> calls;
};

class FanoutStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(FanoutStop, LaterPathsAfterAnError) {
    const StopCase& c = GetParam();
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setShare(path("h", "C"), failing(c.error));
    factory->setShare(path("h", "D"), answering("d"));
    Engine engine(factory, 2);
    const JobId id = engine.submit(Job{"h", {path("h", "C"), path("h", "D")}, c.stopAtError});
    std::optional<Answer> first = engine.take(id, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->error().number, c.error);
    std::optional<Answer> second = engine.take(id, 1);
    EXPECT_EQ(second.has_value(), c.calls.size() == 2);
    engine.waitIdle();
    EXPECT_EQ(factory->calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanoutStop,
    ::testing::Values(StopCase{"StopsAt70", true, 70, {path("h", "C")}},
                      StopCase{"GoesOnAfter76", true, 76, {path("h", "C"), path("h", "D")}},
                      StopCase{
                          "GoesOnWhenNotStopping", false, 70, {path("h", "C"), path("h", "D")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A service that could send a flight changes nothing here: one path at a time.
class FanoutOnRequest : public ::testing::TestWithParam<bool> {};

TEST_P(FanoutOnRequest, ProbesOnlyWhatWasAskedOverOneService) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setOneFlight(GetParam());
    for (auto l : {"C", "D", "E"}) factory->setShare(path("h", l), answering(l));
    Engine engine(factory, 1);
    const JobId id = engine.submit(Job{"h", {}}, Pace::OnRequest);
    ASSERT_EQ(engine.waitStart(id).phase, Start::Phase::Open);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(factory->calls().empty());
    const std::size_t e = engine.request(id, path("h", "E"));
    EXPECT_EQ(e, 0u);
    ASSERT_TRUE(engine.take(id, e));
    EXPECT_TRUE(engine.tryTake(id, 1).pending);  // may still be asked for
    const std::size_t c = engine.request(id, path("h", "C"));
    ASSERT_TRUE(engine.take(id, c));
    EXPECT_FALSE(engine.finished(id));
    engine.release(id);  // an idle job's service logs off and goes
    engine.waitFinished(id);
    EXPECT_EQ(factory->calls(), (std::vector<std::string>{path("h", "E"), path("h", "C")}));
    EXPECT_EQ(factory->servicesCreated(), 1);
    EXPECT_EQ(factory->servicesAlive(), 0);
    EXPECT_EQ(factory->cancelledCalls(), 0);
    EXPECT_EQ(factory->flights(), 0);
}

INSTANTIATE_TEST_SUITE_P(Services, FanoutOnRequest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "OneFlight" : "OneByOne");
                         });

// One flight for C, D, E where D fails: every path is sent, and the answers
// after a stop are dropped rather than shown.
struct FlightCase {
    const char* name;
    bool stopAtError;
    int error;
    bool eShown;
};

class FanoutFlight : public ::testing::TestWithParam<FlightCase> {};

TEST_P(FanoutFlight, AnswersAfterAFailureInTheFlight) {
    const FlightCase& c = GetParam();
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setOneFlight(true);
    factory->setShare(path("h", "C"), answering("c"));
    factory->setShare(path("h", "D"), failing(c.error));
    factory->setShare(path("h", "E"), answering("e"));
    Engine engine(factory, 1);
    const JobId id =
        engine.submit(Job{"h", {path("h", "C"), path("h", "D"), path("h", "E")}, c.stopAtError});
    std::optional<Answer> first = engine.take(id, 0);
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(first->value().shareName.value(), "c");
    std::optional<Answer> second = engine.take(id, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error().number, c.error);
    std::optional<Answer> third = engine.take(id, 2);
    EXPECT_EQ(third.has_value(), c.eShown);
    if (third) EXPECT_EQ(third->value().shareName.value(), "e");
    EXPECT_FALSE(engine.take(id, 3));
    engine.waitIdle();
    EXPECT_EQ(factory->flights(), 1);
    EXPECT_EQ(factory->calls(),
              (std::vector<std::string>{path("h", "C"), path("h", "D"), path("h", "E")}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FanoutFlight,
                         ::testing::Values(FlightCase{"StopsAt70", true, 70, false},
                                           FlightCase{"GoesOnAfter76", true, 76, true},
                                           FlightCase{"GoesOnWhenNotStopping", false, 70, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flight that hangs: cancel, or the consumer's release, ends it at once, and
// no answer of it is handed over, not even those that came before the hang.
TEST(Fanout, CancelOrReleaseEndsAFlightAtOnce) {
    for (bool release : {false, true}) {
        SCOPED_TRACE(release);
        auto factory = std::make_shared<FakeDriveQueryFactory>();
        factory->setOneFlight(true);
        factory->setShare(path("h", "C"), answering("c"));
        factory->setShare(path("h", "D"), hanging());
        factory->setShare(path("h", "E"), answering("e"));
        Engine engine(factory, 1);
        const JobId id =
            engine.submit(Job{"h", {path("h", "C"), path("h", "D"), path("h", "E")}, true});
        ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 1; }));
        EXPECT_TRUE(engine.tryTake(id, 0).pending);  // a flight's answers come together
        std::optional<Answer> got = drivequery::makeError(0);
        std::thread waiter([&] { got = engine.take(id, 0); });
        // Released only once it is inside take(); else this tests nothing.
        ASSERT_TRUE(eventually([&] { return engine.blockedCalls() == 1; }));
        if (release) {
            engine.release(id);
        } else {
            engine.cancel();
        }
        waiter.join();
        EXPECT_FALSE(got);
        engine.waitFinished(id);
        EXPECT_EQ(factory->cancelledCalls(), 2);  // D, and E after it
        EXPECT_EQ(factory->servicesAlive(), 0);
        EXPECT_FALSE(engine.take(id, 2));
        EXPECT_EQ(engine.cancelled(), !release);
    }
}

// Idle workers sleep each on their own wake-up and a submit wakes one of
// them: a job submitted to a pool that has gone idle, again and again, and
// requests to an OnRequest job, must each be taken up (a lost wake-up hangs).
TEST(Fanout, EverySubmitAndRequestToIdleWorkersIsTakenUp) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    for (int i = 0; i < 200; ++i) {
        const std::string h = "h" + std::to_string(i);
        factory->setShare(path(h, "C"), answering(h));
    }
    Engine engine(factory, 16);
    for (int i = 0; i < 200; ++i) {
        const std::string h = "h" + std::to_string(i);
        const JobId id = engine.submit(Job{h, {path(h, "C")}});
        std::optional<Answer> a = engine.take(id, 0);
        ASSERT_TRUE(a && a->ok());
        EXPECT_EQ(a->value().shareName.value(), h);
        engine.waitIdle();  // every worker asleep before the next submit
    }
    const JobId on = engine.submit(Job{"h0", {}}, Pace::OnRequest);
    ASSERT_EQ(engine.waitStart(on).phase, Start::Phase::Open);
    for (int i = 0; i < 50; ++i) {
        const std::size_t k = engine.request(on, path("h0", "C"));
        ASSERT_TRUE(engine.take(on, k));
    }
    engine.release(on);
    engine.waitFinished(on);
    EXPECT_EQ(factory->servicesCreated(), 201);
    EXPECT_EQ(factory->servicesAlive(), 0);
}

// Many list entries of one server: never more of them at once than the
// server's accept queue takes, while another server's jobs go on beside them;
// a job released while it waits for room never starts.
TEST(Fanout, JobsOfOneHostRunAtMostSoManyAtOnce) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    // Every call is held until both hosts have all they may have in flight.
    FakeShare one = answering("one", 5);
    one.held = true;
    factory->setShare(path("one", "C"), one);
    FakeShare other = answering("other", 5);
    other.held = true;
    factory->setShare(path("other", "C"), other);
    // Workers for the first host's room, as many again waiting at its gate,
    // and the other host's room.
    Engine engine(factory, kJobsPerHost * 3);
    std::vector<JobId> ones;
    for (int i = 0; i < kJobsPerHost * 2; ++i)
        ones.push_back(engine.submit(Job{"one", {path("one", "C")}}));
    const JobId released = engine.submit(Job{"one", {path("one", "C")}});
    engine.release(released);
    std::vector<JobId> others;
    for (int i = 0; i < kJobsPerHost; ++i)
        others.push_back(engine.submit(Job{"other", {path("other", "C")}}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (factory->callsInFlight() < 2 * kJobsPerHost &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int heldAtOnce = factory->callsInFlight();
    factory->letGo(path("one", "C"));
    factory->letGo(path("other", "C"));
    for (JobId id : others) ASSERT_TRUE(engine.take(id, 0));
    for (JobId id : ones) ASSERT_TRUE(engine.take(id, 0));
    engine.waitIdle();
    EXPECT_EQ(heldAtOnce, 2 * kJobsPerHost);  // the other host ran beside the first
    EXPECT_EQ(factory->maxCallsInFlight(), 2 * kJobsPerHost);
    EXPECT_EQ(factory->servicesCreated(), kJobsPerHost * 3);
    EXPECT_TRUE(engine.finished(released));
    EXPECT_EQ(engine.pollStart(released).phase, Start::Phase::Cancelled);
}

// A list of many entries of one host, then other hosts: the workers beyond
// the busy host's room pass over its jobs and take the others at once,
// rather than waiting at its gate; its jobs set aside start, in their order,
// as room comes. Read in list order, every answer is where it was.
TEST(Fanout, AFullHostsJobsWaitAsideWhileTheWorkersTakeTheNextHosts) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    FakeShare busy = answering("busy");
    busy.held = true;
    factory->setShare(path("busy", "C"), busy);
    constexpr int kOthers = 8;
    for (int i = 0; i < kOthers; ++i) {
        const std::string h = "other" + std::to_string(i);
        factory->setShare(path(h, "C"), answering(h));
    }
    Engine engine(factory, kJobsPerHost + kOthers);
    std::vector<JobId> ids;
    for (int i = 0; i < 3 * kJobsPerHost; ++i)
        ids.push_back(engine.submit(Job{"busy", {path("busy", "C")}}));
    for (int i = 0; i < kOthers; ++i) {
        const std::string h = "other" + std::to_string(i);
        ids.push_back(engine.submit(Job{h, {path(h, "C")}}));
    }
    // Every other host answers while the busy one still holds its room.
    std::vector<std::optional<Answer>> others(kOthers);
    const bool answered = eventually([&] {
        for (int i = 0; i < kOthers; ++i)
            if (!others[i]) others[i] = engine.tryTake(ids[3 * kJobsPerHost + i], 0).answer;
        return std::all_of(others.begin(), others.end(), [](const auto& a) { return a; }) &&
               factory->callsInFlight() == kJobsPerHost;
    });
    EXPECT_TRUE(answered);
    // Called so far: the busy host's room and every other host.
    const std::vector<std::string> before = factory->calls();
    EXPECT_EQ(std::count(before.begin(), before.end(), path("busy", "C")), kJobsPerHost);
    EXPECT_EQ(before.size(), static_cast<std::size_t>(kJobsPerHost + kOthers));
    EXPECT_EQ(engine.asideJobs(), 2u * kJobsPerHost);
    factory->letGo(path("busy", "C"));
    std::vector<std::string> read;
    for (int i = 0; i < 3 * kJobsPerHost; ++i) {
        std::optional<Answer> a = engine.take(ids[i], 0);
        ASSERT_TRUE(a && a->ok());
        read.push_back(a->value().shareName.value());
    }
    for (const auto& a : others) {
        ASSERT_TRUE(a && a->ok());
        read.push_back(a->value().shareName.value());
    }
    std::vector<std::string> expected(3 * kJobsPerHost, "busy");
    for (int i = 0; i < kOthers; ++i) expected.push_back("other" + std::to_string(i));
    EXPECT_EQ(read, expected);
    engine.waitIdle();
    EXPECT_LE(factory->maxCallsInFlight(), kJobsPerHost + kOthers);
    EXPECT_EQ(factory->calls().size(), 3u * kJobsPerHost + kOthers);
}

// A worker is started only for a job that finds none free: one job, one
// thread, however many the engine may run.
TEST(Fanout, WorkersStartAsThereIsWorkForThem) {
    const int before = Engine::liveWorkers();
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setShare(path("one", "C"), answering("one"));
    Engine engine(factory, 128);
    EXPECT_EQ(engine.workers(), 0);
    EXPECT_EQ(Engine::liveWorkers(), before);
    const JobId one = engine.submit(Job{"one", {path("one", "C")}});
    ASSERT_TRUE(engine.take(one, 0));
    engine.waitIdle();
    EXPECT_EQ(engine.workers(), 1);
    EXPECT_EQ(Engine::liveWorkers(), before + 1);
    for (int i = 0; i < 5; ++i) {
        const std::string h = "h" + std::to_string(i);
        factory->setShare(path(h, "C"), hanging());
        (void)engine.submit(Job{h, {path(h, "C")}});
    }
    ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 5; }));
    EXPECT_GE(engine.workers(), 5);
    EXPECT_LE(engine.workers(), 6);
}

// The run's deadline: what came before is kept, every path still to come
// answers late at once, whatever it waited in (queued, aside, in flight, a
// flight, a request), and nothing starts after it.
TEST(Fanout, ExpireAnswersEveryPathStillToComeAsLate) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setShare(path("done", "C"), answering("done"));
    factory->setShare(path("half", "C"), answering("halfC"));
    factory->setShare(path("half", "D"), hanging());
    factory->setShare(path("queued", "C"), answering("queued"));
    Engine engine(factory, 3);
    const JobId done = engine.submit(Job{"done", {path("done", "C")}});
    ASSERT_TRUE(eventually([&] { return engine.finished(done); }));
    const JobId half = engine.submit(Job{"half", {path("half", "C"), path("half", "D")}});
    const JobId onRequest = engine.submit(Job{"asked", {}}, Pace::OnRequest);
    ASSERT_EQ(engine.waitStart(onRequest).phase, Start::Phase::Open);
    const std::size_t asked = engine.request(onRequest, path("half", "D"));
    ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 2; }));
    // Every worker is busy: this one waits in the queue.
    const JobId queued = engine.submit(Job{"queued", {path("queued", "C")}});
    const int created = factory->servicesCreated();

    engine.expire(drivequery::makeError(drivequery::kPathFileAccessError, "no reply in time"));
    const auto late = [](const std::optional<Answer>& a) {
        return a && !a->ok() && a->error().text() == "75 Path/File access error (no reply in time)";
    };
    std::optional<Answer> kept = engine.take(done, 0);
    ASSERT_TRUE(kept && kept->ok());
    std::optional<Answer> halfC = engine.take(half, 0);
    ASSERT_TRUE(halfC && halfC->ok());
    EXPECT_EQ(halfC->value().shareName.value(), "halfC");
    EXPECT_TRUE(late(engine.take(half, 1)));
    EXPECT_TRUE(late(engine.take(onRequest, asked)));
    EXPECT_TRUE(late(engine.take(queued, 0)));
    EXPECT_FALSE(engine.take(queued, 0));  // handed over once
    EXPECT_TRUE(late(engine.take(onRequest, engine.request(onRequest, path("done", "C")))));
    const JobId after = engine.submit(Job{"after", {path("done", "C"), path("half", "C")}});
    EXPECT_TRUE(late(engine.take(after, 0)));
    EXPECT_TRUE(late(engine.take(after, 1)));
    EXPECT_FALSE(engine.take(after, 2));
    engine.waitIdle();
    EXPECT_TRUE(engine.finished(queued));
    EXPECT_TRUE(engine.finished(after));
    EXPECT_EQ(factory->servicesCreated(), created);  // nothing started after the deadline
    EXPECT_EQ(factory->cancelledCalls(), 2);
    EXPECT_FALSE(engine.cancelled());
}

// The same for one flight in the air.
TEST(Fanout, ExpireAnswersAFlightInTheAirAsLate) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setOneFlight(true);
    factory->setShare(path("h", "C"), answering("c"));
    factory->setShare(path("h", "D"), hanging());
    Engine engine(factory, 1);
    const JobId id = engine.submit(Job{"h", {path("h", "C"), path("h", "D")}});
    ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 1; }));
    engine.expire(drivequery::makeError(drivequery::kPathFileAccessError, "no reply in time"));
    for (std::size_t i = 0; i < 2; ++i) {
        std::optional<Answer> a = engine.take(id, i);
        ASSERT_TRUE(a && !a->ok());
        EXPECT_EQ(a->error().number, drivequery::kPathFileAccessError);
    }
    engine.waitFinished(id);
    EXPECT_EQ(factory->servicesAlive(), 0);
}

// A long run keeps only the jobs in hand: one released and finished is
// forgotten, whichever of the two came last and in whatever order, and then
// answers every call as a released job does. One finished but not released
// keeps its answers.
TEST(Fanout, AJobReleasedAndFinishedIsForgotten) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    FakeShare held = answering("held");
    held.held = true;
    factory->setShare(path("held", "C"), held);
    for (int i = 0; i < 40; ++i) {
        const std::string h = "h" + std::to_string(i);
        for (auto l : {"C", "D"}) factory->setShare(path(h, l), answering(h + l, i % 3));
    }
    Engine engine(factory, 4);
    const JobId kept = engine.submit(Job{"kept", {path("h0", "C")}});
    // Released while its call is in flight, finished after.
    const JobId inFlight = engine.submit(Job{"held", {path("held", "C")}});
    ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 1; }));
    std::vector<JobId> ids;
    for (int i = 0; i < 40; ++i) {
        const std::string h = "h" + std::to_string(i);
        ids.push_back(engine.submit(Job{h, {path(h, "C"), path(h, "D")}}));
    }
    engine.release(inFlight);
    // Released at once (most before they start), or once read, last to first.
    for (std::size_t i = 0; i < ids.size(); i += 2) engine.release(ids[i]);
    for (std::size_t i = ids.size(); i >= 2; i -= 2) {
        const JobId id = ids[i - 1];
        ASSERT_TRUE(engine.take(id, 0));
        ASSERT_TRUE(engine.take(id, 1));
        engine.waitFinished(id);
        engine.release(id);
    }
    factory->letGo(path("held", "C"));
    engine.waitIdle();
    EXPECT_EQ(engine.keptJobs(), 1u);

    const std::size_t calls = factory->calls().size();
    ids.push_back(inFlight);
    for (const JobId id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(engine.finished(id));
        engine.waitFinished(id);
        EXPECT_EQ(engine.pollStart(id).phase, Start::Phase::Cancelled);
        EXPECT_EQ(engine.waitStart(id).phase, Start::Phase::Cancelled);
        const Taken t = engine.tryTake(id, 0);
        EXPECT_FALSE(t.pending);
        EXPECT_FALSE(t.answer);
        EXPECT_FALSE(engine.take(id, 1));
        engine.release(id);
        (void)engine.request(id, path("h1", "C"));
    }
    EXPECT_EQ(factory->calls().size(), calls);  // nothing forgotten is probed
    EXPECT_EQ(engine.keptJobs(), 1u);

    std::optional<Answer> a = engine.take(kept, 0);
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->value().shareName.value(), "h0C");
    engine.release(kept);
    EXPECT_EQ(engine.keptJobs(), 0u);
    EXPECT_THROW((void)engine.finished(42), std::out_of_range);  // 42 jobs went in
}

TEST(Fanout, ACreationFailureIsTheJobsStartAndNothingIsProbed) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->failCreate(drivequery::makeError(drivequery::kCantCreateObject));
    Engine engine(factory, 2);
    const JobId id = engine.submit(Job{"h", {path("h", "C")}});
    const Start st = engine.waitStart(id);
    EXPECT_EQ(st.phase, Start::Phase::Failed);
    ASSERT_TRUE(st.error);
    EXPECT_EQ(st.error->number, drivequery::kCantCreateObject);
    EXPECT_FALSE(engine.take(id, 0));
    EXPECT_TRUE(engine.finished(id));
    EXPECT_TRUE(factory->calls().empty());
}

TEST(Fanout, ReleaseCancelsTheCallInFlightAndAJobNotStartedNeverStarts) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setShare(path("a", "C"), hanging());
    factory->setShare(path("b", "C"), answering("b"));
    Engine engine(factory, 1);
    const JobId a = engine.submit(Job{"a", {path("a", "C")}});
    const JobId b = engine.submit(Job{"b", {path("b", "C")}});
    ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 1; }));
    engine.release(b);
    engine.release(a);
    engine.waitIdle();
    EXPECT_EQ(factory->cancelledCalls(), 1);
    EXPECT_EQ(factory->calls(), (std::vector<std::string>{path("a", "C")}));
    EXPECT_EQ(factory->servicesCreated(), 1);
    EXPECT_FALSE(engine.take(a, 0));
    EXPECT_EQ(engine.pollStart(b).phase, Start::Phase::Cancelled);
}

TEST(Fanout, CancelIsImmediateAndStickyAndReleasesEveryWait) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    Engine engine(factory, 3);
    for (int i = 0; i < 10; ++i) {
        const std::string h = "h" + std::to_string(i);
        factory->setShare(path(h, "C"), hanging());
        (void)engine.submit(Job{h, {path(h, "C")}});
    }
    ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 3; }));
    std::optional<Answer> got = drivequery::makeError(0);
    std::thread waiter([&] { got = engine.take(0, 0); });
    ASSERT_TRUE(eventually([&] { return engine.blockedCalls() == 1; }));
    engine.cancel();
    waiter.join();
    EXPECT_FALSE(got);
    engine.waitIdle();
    EXPECT_EQ(factory->cancelledCalls(), 3);
    EXPECT_EQ(factory->servicesAlive(), 0);
    EXPECT_EQ(factory->servicesCreated(), 3);  // the queued seven never started
    const JobId late = engine.submit(Job{"late", {path("late", "C")}});
    EXPECT_EQ(engine.waitStart(late).phase, Start::Phase::Cancelled);
    EXPECT_FALSE(engine.take(late, 0));
    EXPECT_TRUE(engine.finished(late));
    EXPECT_TRUE(engine.cancelled());
}

TEST(Fanout, TheDestructorCancelsAndJoinsEveryWorkerWithoutWaitingForTheNetwork) {
    const int before = Engine::liveWorkers();
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    {
        Engine engine(factory, 5);
        for (int i = 0; i < 5; ++i) {
            const std::string h = "h" + std::to_string(i);
            factory->setShare(path(h, "C"), hanging());
            (void)engine.submit(Job{h, {path(h, "C")}});
        }
        ASSERT_TRUE(eventually([&] { return factory->callsInFlight() == 5; }));
        EXPECT_EQ(Engine::liveWorkers(), before + 5);
    }
    EXPECT_EQ(Engine::liveWorkers(), before);
    EXPECT_EQ(factory->cancelledCalls(), 5);
    EXPECT_EQ(factory->servicesAlive(), 0);
}

}  // namespace
}  // namespace tarnwick::fanout

#pragma once
// The fan-out engine: servers' share paths in, drive answers out, probed by a
// bounded set of worker threads that the engine owns, started as there is
// work for them. Each job (one server) gets a new drive query service of its
// own, so one session, for its paths in order: all of an Ahead job's paths in
// one call where the service sends them in one flight, else one by one. No Qt and no event loop: a
// window adapts it with the notify callback and the non-blocking polls, a command line uses the
// blocking calls.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::fanout {

// One share's answer: the drive, or the error report the query failed with.
using Answer = drivequery::Result<drivequery::DriveInfo>;

// One server: its host as the list writes it and its share paths, in letter
// order ("\\" + host + "\" + letter + "$").
struct Job {
    std::string host;
    std::vector<std::string> paths;
    // After an answer that failed with anything but 76 the later paths
    // answer with nothing, as a scan that stopped there: they are not probed,
    // or, sent in one flight with the rest, their answers are dropped.
    bool stopAtError = false;
};

// How far a worker runs ahead of the consumer.
enum class Pace {
    Ahead,      // every path of the job, as soon as a worker is free
    OnRequest,  // only the paths passed to request(), one after the other
};

// Jobs are numbered 0, 1, 2 ... in the order they were submitted.
using JobId = std::size_t;
// What notify is given for a change that concerns every job (cancel()).
inline constexpr JobId kEveryJob = static_cast<JobId>(-1);

// Whether a job's service was made. error is the factory's (429) for Failed.
struct Start {
    enum class Phase { Pending, Open, Failed, Cancelled };
    Phase phase = Phase::Pending;
    std::optional<drivequery::ErrorReport> error;
};

// What a poll for one answer finds: still pending, the answer (handed over
// once), or neither, when it never comes (the job stopped before the path,
// was released, or the engine was cancelled).
struct Taken {
    bool pending = true;
    std::optional<Answer> answer;
};

// At most this many jobs of one host run at once, however many workers
// there are: more simultaneous connects overflow a server's accept queue
// (smbd keeps 50), and a connect that times out there reads as 76, "Path not
// found", for a share that exists. A job of a host that has them all running
// waits aside, holding no worker, while the workers take the jobs after it.
inline constexpr int kJobsPerHost = 32;

// The name every worker thread carries where the platform allows.
inline constexpr const char* kWorkerThreadName = "tw-fanout";

class Engine {
  public:
    // Runs at most `workers` threads (at least one), started one by one as
    // jobs wait with none free to take them, so a single job costs a single
    // thread; the destructor joins them. The factory is shared with the
    // workers. notify, if given, is called after every change a poll could
    // see, with the job it concerns (kEveryJob for all of them), on a worker
    // thread or the caller's; it must not block and must not call back into
    // the engine.
    Engine(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int workers,
           std::function<void(JobId)> notify = {});
    // Cancels (see cancel()) and joins every worker. Runs no event loop;
    // returns as soon as the cancelled calls have returned.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Any thread. Queues a job; free workers take jobs in id order, but pass
    // over those of a host that has kJobsPerHost jobs running (Job::host as
    // written): such a job starts as soon as one of them ends, before any job
    // of the host submitted after it. After cancel() the job never starts;
    // after expire() it never starts and its paths answer as late ones.
    // Throws std::system_error only when no worker thread could be started.
    JobId submit(Job job, Pace pace = Pace::Ahead);
    // Any thread; OnRequest jobs only. Appends path to job id and lets its
    // worker probe it; returns the path's index within the job.
    std::size_t request(JobId id, std::string path);

    // Any thread, non-blocking: whether job id's service exists yet.
    [[nodiscard]] Start pollStart(JobId id) const;
    // Any thread: blocks until the service of job id was made or failed, or
    // until cancel().
    [[nodiscard]] Start waitStart(JobId id) const;

    // Any thread, non-blocking: the answer for path `index` of job id. An
    // answer is handed over once and then no longer kept.
    [[nodiscard]] Taken tryTake(JobId id, std::size_t index);
    // Any thread: blocks until that answer came (returned) or never will
    // (nullopt). cancel() from another thread releases it at once.
    [[nodiscard]] std::optional<Answer> take(JobId id, std::size_t index);

    // Any thread: the consumer is done with job id. Answers not yet taken are
    // dropped, a job not yet started never starts, a call in flight is
    // cancelled (its socket closed); an idle job's service logs off. A job
    // both released and finished is forgotten: every poll of it then answers
    // as for a released job, and a request to it is never probed.
    void release(JobId id);

    // Any thread, non-blocking: the worker is done with job id and its
    // service is gone (logged off, or cut short by a cancel).
    [[nodiscard]] bool finished(JobId id) const;
    // Any thread: blocks until finished(id) or cancel().
    void waitFinished(JobId id) const;
    // Any thread, non-blocking: every job submitted so far is finished or
    // will never start; no worker holds a service.
    [[nodiscard]] bool idle() const;
    // Any thread: blocks until idle().
    void waitIdle() const;

    // Any thread: the blocking calls (take, waitStart, waitFinished,
    // waitIdle) now waiting inside the engine.
    [[nodiscard]] int blockedCalls() const;
    // Any thread: the jobs the engine still keeps, those not yet both
    // released and finished. A long run's stays bounded by the jobs in hand.
    [[nodiscard]] std::size_t keptJobs() const;
    // Any thread: jobs submitted and not started that wait aside for room at
    // their host. A consumer that submits so far ahead of its reading keeps
    // that many more in hand, so that the hosts after a busy one are reached.
    [[nodiscard]] std::size_t asideJobs() const;

    // Any thread; sticky and immediate, for a run's deadline: no job starts
    // any more, every call in flight is cancelled through its service, and
    // every path without its answer yet (queued, in flight, requested or
    // submitted later) answers `late` at once. The answers that came before
    // are kept until taken, as ever. notify is called with kEveryJob.
    void expire(Answer late);

    // Any thread; sticky and immediate: every call in flight is cancelled
    // through its service, no job starts any more, every answer not yet taken
    // is dropped and every blocking call returns.
    void cancel();
    [[nodiscard]] bool cancelled() const;

    // Worker threads this engine has started so far: no more than there was
    // work for at once, nor than it was given.
    [[nodiscard]] int workers() const;
    // Worker threads of every engine in the process that were started and not
    // yet joined: exact, unlike a look at the process's thread list, where a
    // joined thread can linger for a moment.
    [[nodiscard]] static int liveWorkers();

  private:
    // A worker thread's own wake-up: it sleeps on it while idle and while an
    // OnRequest job waits for its next path, so a submit or a request wakes
    // exactly one thread.
    struct Worker {
        std::condition_variable wake;
        bool listed = false;  // in idle_; guarded by m_
    };
    struct Slot {
        enum class Phase { Queued, Creating, Open, Failed, Done };
        JobId id = 0;
        Job job;
        Pace pace = Pace::Ahead;
        Phase phase = Phase::Queued;
        std::optional<drivequery::ErrorReport> createError;
        std::vector<std::optional<Answer>> answers;  // one per path, until taken
        std::size_t probed = 0;                      // paths the worker is through with
        bool stopped = false;                        // no later path is probed
        bool released = false;
        bool finished = false;
        // The worker's service while it exists, for cancel(); owned by the
        // worker, which clears this under the lock before destroying it.
        drivequery::DriveQueryService* active = nullptr;
        bool calling = false;      // a GetDrive or GetDrives of this job is in flight
        Worker* worker = nullptr;  // the worker running the job, while it does
    };
    // A host's jobs: running, queued for the workers (the two together never
    // more than kJobsPerHost), and waiting aside in id order for room.
    struct HostGate {
        int running = 0;
        int ready = 0;
        std::deque<Slot*> aside;
    };
    void work(Worker& self);
    // Queues a job not yet started: for the workers if its host has room,
    // else aside. fromWorker: a worker about to look for a job calls it.
    void enqueue(Slot& slot, bool fromWorker);
    // The host's first job aside, if any, now has room; forgets the host once
    // it has nothing running, queued or aside.
    void makeRoom(const std::string& host, bool fromWorker);
    // Wakes an idle worker for a job now queued, or starts one where none
    // is idle, none is on its way and fewer run than may.
    void findWorker(bool fromWorker);
    void startWorker();
    // The worker is through with slot: it ends in phase, gives up its host's
    // room and tells the consumers. Called and returns with the lock held.
    void endJob(Slot& slot, Slot::Phase phase, std::unique_lock<std::mutex>& lock);
    // Waits, idle, until there is a job to take, a cancel or the end; called
    // and returns with the lock held.
    void waitForJob(Worker& self, std::unique_lock<std::mutex>& lock);
    // Every worker's wake-up: cancel(), expire() and the end concern them all.
    void wakeAllWorkers();
    // Path index of slot answers `late`, unless it has its answer or never will.
    void answerLate(Slot& slot, std::size_t index);
    // Runs the job's paths over its service; called with lock held, returns
    // with it held.
    void runPaths(Slot& slot, drivequery::DriveQueryService& service,
                  std::unique_lock<std::mutex>& lock);
    // The same for an Ahead job whose paths go in one GetDrives.
    void runFlight(Slot& slot, drivequery::DriveQueryService& service,
                   std::unique_lock<std::mutex>& lock);
    // Tells the consumers (blocking calls and notify) that a poll may see
    // something new; never wakes a worker.
    void notifyConsumers(JobId id);
    // The slot of job id; nullptr once it is forgotten (released and
    // finished). Throws std::out_of_range for a job never submitted. Called
    // with the lock held.
    [[nodiscard]] Slot* slotOf(JobId id);
    [[nodiscard]] const Slot* slotOf(JobId id) const;
    // Takes the slot out if it is both released and finished: a long run
    // would otherwise keep a slot, with its answers' room, for every job it
    // ever ran. The caller lets the returned slot go once it has unlocked, so
    // that its memory is freed outside the lock.
    using Spent = std::unique_ptr<Slot>;
    [[nodiscard]] Spent forgetIfSpent(const Slot& slot);
    // For a forgotten job (nullptr) as for a released one.
    [[nodiscard]] Start startOf(const Slot* slot) const;
    [[nodiscard]] Taken takeLocked(Slot* slot, std::size_t index) const;
    [[nodiscard]] bool finishedLocked(const Slot* slot) const;
    [[nodiscard]] bool idleLocked() const;

    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory_;
    std::function<void(JobId)> notify_;
    const int maxWorkers_;
    mutable std::mutex m_;
    mutable std::condition_variable changed_;  // consumers only
    // The workers and their threads, grown under m_ up to maxWorkers_.
    std::vector<std::unique_ptr<Worker>> workerState_;
    std::vector<std::thread> threads_;
    int starting_ = 0;                       // started, not yet looking for a job; guarded by m_
    std::vector<Worker*> idle_;              // workers waiting for a job; guarded by m_
    std::map<std::string, HostGate> hosts_;  // hosts with jobs not finished; guarded by m_
    std::deque<Slot*> ready_;                // jobs for the workers, in turn; guarded by m_
    std::size_t queued_ = 0;                 // jobs not started, ready or aside; guarded by m_
    std::size_t aside_ = 0;                  // jobs aside at every host; guarded by m_
    // Job base_ + i is jobs_[i], null once forgotten; the forgotten at the
    // front go, so a run in order keeps only the jobs in hand, and an
    // id still finds its slot at once. These three are guarded by m_.
    std::deque<std::unique_ptr<Slot>> jobs_;
    JobId base_ = 0;
    std::size_t kept_ = 0;     // slots not null in jobs_
    int busy_ = 0;             // workers inside a job; guarded by m_
    mutable int blocked_ = 0;  // consumers inside a blocking call; guarded by m_
    bool cancelled_ = false;
    std::optional<Answer> late_;  // set by expire(); guarded by m_
    bool stopping_ = false;       // the destructor runs; guarded by m_
};

}  // namespace tarnwick::fanout

#pragma once
// Stand-in for the probe engine until it is shared: the same calls, worker
// threads taking one server each, every path of it in order.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::probecli {

using Answer = drivequery::Result<drivequery::DriveInfo>;

struct Job {
    std::string host;
    std::vector<std::string> paths;
};
using JobId = std::size_t;

class Engine {
  public:
    Engine(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int workers);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    JobId submit(Job job);
    // Blocks until the answer for path index of job id is there.
    [[nodiscard]] std::optional<Answer> take(JobId id, std::size_t index);
    void release(JobId id);

  private:
    struct Slot {
        Job job;
        std::vector<std::optional<Answer>> answers;
        std::size_t probed = 0;
    };
    void work();

    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Slot> jobs_;
    std::size_t next_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tarnwick::probecli

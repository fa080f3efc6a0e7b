#pragma once
// A password held in memory only: wiped on destruction and on clear(),
// never printed. Copying is allowed (the service keeps one copy per run).

#include <string>
#include <utility>

namespace tarnwick::drivequery {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string s) : s_(std::move(s)) {}
    Secret(const Secret& o) : s_(o.s_) {}
    Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
    Secret& operator=(const Secret& o) {
        if (this != &o) { wipe(); s_ = o.s_; }
        return *this;
    }
    Secret& operator=(Secret&& o) noexcept {
        if (this != &o) { wipe(); s_ = std::move(o.s_); o.wipe(); }
        return *this;
    }
    ~Secret() { wipe(); }

    [[nodiscard]] const std::string& reveal() const { return s_; }
    [[nodiscard]] bool empty() const { return s_.empty(); }
    void clear() { wipe(); }

private:
    void wipe() {
        volatile char* p = s_.data();
        for (std::size_t i = 0; i < s_.size(); ++i) p[i] = 0;
        s_.clear();
    }
    std::string s_;
};

}  // namespace tarnwick::drivequery

#pragma once
// Logon details for the drive query service, asked of the user at most once
// per program run. The service calls credentialsFor() on its worker threads;
// the question itself runs on the window thread.

#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::scan {

class CredentialBroker final : public drivequery::CredentialProvider {
  public:
    // Asks the user on the window thread; nullopt is a Cancel.
    using Ask = std::function<std::optional<drivequery::Credentials>(const std::string& host)>;

    // Create on the window thread, with a QCoreApplication running.
    explicit CredentialBroker(Ask ask);
    ~CredentialBroker() override;

    // Any thread. Blocks until the user has answered, the answer is already
    // known, or suspend() releases it. Workers that ask at the same time share
    // the one question.
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override;
    // What the user typed earlier in this run, if anything. Never asks.
    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override;

    // While suspended, every waiting and every new call returns nullopt at
    // once without asking, so that cancelled probes can be joined. A question
    // already on screen still records its answer. Window thread.
    void suspend();
    void resume();

    // Whether the user has answered (with logon details or Cancel).
    [[nodiscard]] bool answered() const;

  private:
    struct State;
    static void askOnWindowThread(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace tarnwick::scan

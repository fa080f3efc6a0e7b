#pragma once
// Logon details for the drive query service, asked of the user on the window
// thread and handed to the service's worker threads under the credentials
// rule (proven on one server first, forgotten when refused). The next server
// that needs a logon after a refusal asks again, naming the server that
// refused. Cancel means no further question in this run.

#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/drivequery/credential_rule.h"
#include "platform/drivequery/drive_query.h"

namespace tarnwick::scan {

class CredentialBroker final : public drivequery::CredentialProvider {
  public:
    // Asks the user on the window thread for host; refusedBy names the server
    // that refused the details typed last ("" when none did). nullopt is a Cancel.
    using Ask = std::function<std::optional<drivequery::Credentials>(const std::string& host,
                                                                     const std::string& refusedBy)>;

    // Create on the window thread, with a QCoreApplication running.
    explicit CredentialBroker(Ask ask);
    ~CredentialBroker() override;

    // Any thread. Details not yet tried on host, or none. Blocks until the
    // user has answered, typed details were proven or refused elsewhere, or
    // suspend() releases it; workers that ask at the same time share one
    // question, and the server it names proves the answer first.
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override;
    // Any thread. Proven details (or details no server has decided on yet,
    // which host is then to prove). Never asks; blocks while another server
    // proves newly typed details.
    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override;
    // Any thread. Accepted proves the details; Refused and Ended forget them.
    void logonResult(const std::string& host, const drivequery::Credentials& used,
                     drivequery::LogonOutcome outcome) override;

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

#pragma once
// The credentials rule that every CredentialProvider of this program keeps,
// written once: new credentials are proven on one server while the others
// wait for that answer; a server that accepted them may have them again, any
// other server gets them at most once; a refusal or an ended account forgets
// them, and whoever waited goes on as if none were known. A server is a host
// and a port. Where the credentials come from (a question, a command line) is
// the provider's business, not the rule's.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::drivequery {

// The server a host as the list writes it names: the host in lower case
// without IPv6 brackets, "|", and the port, 445 when none is written. "Srv1",
// "srv1:445" and "SRV1:0445" are one server; "srv1:4450" is another.
[[nodiscard]] std::string serverKey(const std::string& hostAsWritten);

class CredentialRule {
  public:
    // What the rule offers a server.
    enum class Take {
        Got,        // here they are; the server is now marked as having had them
        Tried,      // the server had them and did not accept them: none for it
        Wait,       // another server is proving them, or this one is logging on with them
        NoneKnown,  // nothing known (never given, or forgotten)
        Cancelled,  // cancel(): none for anyone until resume()
    };

    // Holds the rule's lock. A provider keeps its own state under the same
    // lock, so that its waits see the rule's changes and its own at once.
    class Lock {
      public:
        explicit Lock(CredentialRule& rule) : rule_(rule), lock_(rule.m_) {}

        // What the rule offers host (as written, port included) now; out is
        // set on Got.
        [[nodiscard]] Take take(const std::string& host, std::optional<Credentials>& out);
        // As take, but waits while another server proves them (or until cancel).
        [[nodiscard]] Take takeProven(const std::string& host, std::optional<Credentials>& out);
        // New credentials in place of any known ones. prover is the one server
        // that may prove them; "" lets the first server that takes them do so.
        void offer(Credentials credentials, const std::string& prover);
        // Unlocks until the rule or the provider's state changes.
        void wait();
        // Wakes every waiter: the provider changed state of its own.
        void changed();
        void unlock() { lock_.unlock(); }
        void relock() { lock_.lock(); }

        [[nodiscard]] bool known() const { return rule_.current_.has_value(); }
        [[nodiscard]] bool cancelled() const { return rule_.cancelled_; }
        // The server that refused the credentials known last ("" when none did,
        // or new ones were offered since).
        [[nodiscard]] const std::string& refusedBy() const { return rule_.refusedBy_; }

      private:
        CredentialRule& rule_;
        std::unique_lock<std::mutex> lock_;
    };

    // How a logon with credentials from take() ended on host: Accepted proves
    // them, Refused and Ended forget them, Undecided lets the next taker prove.
    // Results for credentials already forgotten or replaced change nothing.
    void logonResult(const std::string& host, const Credentials& used, LogonOutcome outcome);

    // Every waiting and every new take answers Cancelled, and a prover named
    // in offer() is released, until resume().
    void cancel();
    void resume();

  private:
    std::mutex m_;
    std::condition_variable changed_;
    std::optional<Credentials> current_;
    bool proven_ = false;
    bool proving_ = false;     // a server is logging on with them for the first time
    std::string reservedFor_;  // the server that proves them first, when named
    // Servers they were handed to (by serverKey) and how that logon ended.
    enum class Had { Pending, Accepted, Undecided };
    std::map<std::string, Had> had_;
    std::string refusedBy_;  // as written
    bool cancelled_ = false;
};

}  // namespace tarnwick::drivequery

#pragma once
// A scripted window for the scan logic: ticked letters, ESC presses at chosen
// event runs, scripted answers to the question, and a log of every box shown.

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory_model.h"
#include "platform/drivequery/fake_drive_query.h"
#include "scan/engine_source.h"
#include "scan/event_pump.h"
#include "scan/scan_all.h"

namespace tarnwick::scan::testing {

class ScriptedWindow : public ScanAllWindow {
  public:
    ScriptedWindow() { letters.assign(kLetterCount, QString()); }

    void tick(const QString& letter) {
        const int k = letter.at(0).unicode() - 'C';
        letters[static_cast<std::size_t>(k)] = letter;
    }

    void PumpEvents() override {
        QCoreApplication::processEvents();
        ++pumps;
        if (onPump) onPump(pumps);
    }
    bool Abort() const override { return abort; }
    unsigned AbortRequests() const override { return presses; }
    // What ESC does in the window.
    void pressEsc() {
        abort = true;
        ++presses;
    }
    void SetAbort(bool on) override { abort = on; }
    bool Closing() const override { return closing; }
    QString TickedLetter(int k) const override { return letters[static_cast<std::size_t>(k)]; }
    bool ConfirmAbort() override {
        log.push_back("question");
        const bool yes = answers.empty() ? true : answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
    }
    void ShowScanError(const drivequery::ErrorReport& e) override {
        log.push_back("error " + e.text());
    }
    QString DecimalPoint() const override { return decimalPoint; }
    void SetControlsEnabled(bool enabled) override { log.push_back(enabled ? "enabled" : "busy"); }
    void CentreBusyPanel() override { log.push_back("centre"); }
    void ShowCompleted() override { log.push_back("completed."); }
    void FinishRun() override { log.push_back("finish"); }
    void SetRunSource(ProbeSource* s) override { source = s; }

    // What the window does when its close box is clicked during a run.
    void close() {
        closing = true;
        if (source) source->cancelAll();
    }

    std::vector<QString> letters;
    bool abort = false;
    unsigned presses = 0;
    bool closing = false;
    ProbeSource* source = nullptr;
    int pumps = 0;
    std::function<void(int pump)> onPump;
    std::deque<bool> answers;  // to the question; Yes when none left
    std::vector<std::string> log;
    QString decimalPoint = QStringLiteral(".");
};

// A server row as start-up makes it.
inline int addServer(inventory::InventoryModel& m, const QString& name, const QString& host) {
    const int i = m.Add(name, inventory::kKeyServerDisabled);
    inventory::LsvItemInit(m, i);
    m.SetSubItemText(i, 1, host);
    m.SetSubItemReportIcon(i, 1, inventory::kKeyAddress);
    return i;
}

// Every row as one line: text, icon, the display flag and sub-items 1..8.
inline std::vector<std::string> dump(const inventory::InventoryModel& m) {
    std::vector<std::string> out;
    for (int i = 1; i <= m.Count(); ++i) {
        QStringList cells{m.Text(i), m.IconKey(i), m.DisplayFlag(i) ? "b" : "-"};
        for (int n = 1; n <= inventory::kSubItemCount; ++n) cells << m.SubItemText(i, n);
        out.push_back(cells.join('|').toStdString());
    }
    return out;
}

inline drivequery::FakeShare answering(double freeBytes, double totalBytes, const std::string& fs,
                                       const std::string& label, const std::string& path) {
    drivequery::FakeShare s;
    s.answer = drivequery::FakeDrive(freeBytes, totalBytes, fs, label, path);
    return s;
}

inline drivequery::FakeShare failing(int number) {
    drivequery::FakeShare s;
    s.answer = drivequery::makeError(number);
    return s;
}

inline std::string path(const std::string& host, const std::string& letter) {
    return SharePath(host, letter);
}

// How the run gets its probes: on demand, or through a pool of a given size.
inline SourceMaker sourceMaker(std::shared_ptr<drivequery::DriveQueryServiceFactory> f,
                               int poolSize, std::shared_ptr<CredentialBroker> broker = nullptr) {
    auto pump = makeQtEventPump();
    return
        [f, poolSize, pump, broker](std::vector<ServerJob> jobs) -> std::unique_ptr<ProbeSource> {
            if (poolSize <= 0) return std::make_unique<EngineSource>(f, pump, broker);
            return std::make_unique<EngineSource>(f, std::move(jobs), poolSize, pump, broker);
        };
}

// Probe worker threads started and not yet joined, as the engine counts them.
// The process's thread list is no measure: a joined thread can stay listed
// there for a moment.
inline int probeThreads() { return fanout::Engine::liveWorkers(); }

}  // namespace tarnwick::scan::testing

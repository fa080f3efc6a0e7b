// The main window's scan commands, its busy switch and the ESC key: thin
// wrappers around the scan logic, which talks to the window through the
// adapter below.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/connect_as_dialog.h"
#include "app/frm_m.h"
#include "scan/credential_broker.h"
#include "scan/engine_source.h"
#include "scan/event_pump.h"
#include "scan/scan_all.h"
#include "ui/message_box.h"

namespace tarnwick::app {

namespace {

const QString kAbortQuestion = QStringLiteral("処理をここで中断します。");
const QString kScanErrorTitle = QStringLiteral("btnRefreshSelected");
const QString kCompleted = QStringLiteral("completed.");
const QString kOneScanPerRun =
    QStringLiteral("このバージョンでは、1回のプログラム起動につき1回のスキャンしか行なえません。");

// Without a service every server fails as the platform would.
class NoServiceFactory final : public drivequery::DriveQueryServiceFactory {
  public:
    drivequery::Result<std::unique_ptr<drivequery::DriveQueryService>> create() override {
        return drivequery::makeError(drivequery::kCantCreateObject);
    }
};

// Holds back the window's close while a scan is on the stack: the scan is
// told to stop, and the window closes once it has unwound.
class CloseDuringScan final : public QObject {
  public:
    explicit CloseDuringScan(std::function<bool()> intercept) : intercept_(std::move(intercept)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && intercept_()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<bool()> intercept_;
};

// A run can add rows far faster than the table is worth repainting: while it
// lasts, the table (rows, header and scroll bars) is painted at most once a
// frame, from the scan's event runs and from a timer for the times it waits
// on the network.
class TablePaintCap final : public QObject {
  public:
    explicit TablePaintCap(QWidget* table) : table_(table) {
        table_->setUpdatesEnabled(false);
        sinceFrame_.start();
        timer_.setInterval(kFrameMs);
        connect(&timer_, &QTimer::timeout, this, &TablePaintCap::frameIfDue);
        timer_.start();
    }
    ~TablePaintCap() override {
        if (table_) table_->setUpdatesEnabled(true);
    }
    void frameIfDue() {
        if (!table_ || sinceFrame_.elapsed() < kFrameMs) return;
        table_->setUpdatesEnabled(true);
        table_->repaint();
        table_->setUpdatesEnabled(false);
        sinceFrame_.restart();
    }

  private:
    static constexpr int kFrameMs = 40;
    QPointer<QWidget> table_;
    QElapsedTimer sinceFrame_;
    QTimer timer_;
};

}  // namespace

struct frmM::ScanState {
    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory =
        std::make_shared<NoServiceFactory>();
    std::shared_ptr<scan::CredentialBroker> broker;
    std::shared_ptr<scan::EventPump> pump = scan::makeQtEventPump();
    int poolSize = scan::kDefaultProbePoolSize;
    bool scanning = false;
    bool closeRequested = false;
    unsigned escPresses = 0;
    scan::ProbeSource* source = nullptr;      // the running scan's, not owned
    std::unique_ptr<TablePaintCap> paintCap;  // while a scan pass runs
    std::unique_ptr<CloseDuringScan> closeFilter;
};

namespace {

// The window as the scan logic sees it.
class FrmMScanWindow final : public scan::ScanAllWindow {
  public:
    FrmMScanWindow(frmM& w, frmM::ScanState& s) : w_(w), s_(s) {}

    void PumpEvents() override {
        QCoreApplication::processEvents();
        if (s_.paintCap) s_.paintCap->frameIfDue();
    }
    bool Abort() const override { return w_.p_Abort; }
    void SetAbort(bool on) override { w_.p_Abort = on; }
    unsigned AbortRequests() const override { return s_.escPresses; }
    bool Closing() const override { return s_.closeRequested; }

    QString TickedLetter(int k) const override {
        QListWidget* list = k < 12 ? w_.lstDrive1 : w_.lstDrive2;
        QListWidgetItem* item = list->item(k < 12 ? k : k - 12);
        if (!item || item->checkState() != Qt::Checked) return QString();
        return item->text();
    }

    bool ConfirmAbort() override {
        return ui::MsgBox(&w_, kAbortQuestion, ui::MsgButtons::YesNo, ui::MsgIcon::Question) ==
               ui::MsgAnswer::Yes;
    }

    void ShowScanError(const drivequery::ErrorReport& e) override {
        // The key preview never sees keys of the box, yet an ESC that closes
        // it is meant for the run: many failing servers give one box after
        // another, and the main window cannot be reached between them. It is
        // confirmed as an ESC at the top of a letter is, so that a habitual
        // ESC does not cost the run; Yes ends it after this server.
        if (ui::MsgBox(&w_, QString::fromStdString(e.text()), ui::MsgButtons::Ok,
                       ui::MsgIcon::Critical, kScanErrorTitle) != ui::MsgAnswer::Escape)
            return;
        w_.Form_KeyDown(Qt::Key_Escape, Qt::NoModifier);
        if (Closing()) return;
        if (!ConfirmAbort()) SetAbort(false);
    }

    QString DecimalPoint() const override { return QLocale::system().decimalPoint(); }

    void SetControlsEnabled(bool enabled) override { w_.SetControlsEnabled(enabled); }

    void CentreBusyPanel() override {
        const QWidget* client = w_.picBusy->parentWidget();
        w_.picBusy->move(qRound(client->width() / 2.0 - w_.picBusy->width() / 2.0),
                         qRound(client->height() / 2.0 - w_.picBusy->height() / 2.0));
    }

    void ShowCompleted() override {
        ui::MsgBox(&w_, kCompleted, ui::MsgButtons::Ok, ui::MsgIcon::Information);
    }

    void FinishRun() override {
        w_.btnMarkUp->show();
        w_.btnRefresAll->setEnabled(false);
        w_.btnRefresAll->setToolTip(kOneScanPerRun);
    }

    void SetRunSource(scan::ProbeSource* source) override {
        s_.source = source;
        if (source)
            s_.paintCap = std::make_unique<TablePaintCap>(w_.lsvM);
        else
            s_.paintCap.reset();
    }

  private:
    frmM& w_;
    frmM::ScanState& s_;
};

}  // namespace

// Makes the window's scan state on first use, with the close hold-back.
frmM::ScanState& frmM::scanStateOf(frmM& w) {
    if (!w.scanState) {
        w.scanState = std::make_shared<frmM::ScanState>();
        frmM::ScanState* s = w.scanState.get();
        s->closeFilter = std::make_unique<CloseDuringScan>([s] {
            if (!s->scanning) return false;
            // Stop at the next letter without asking; nothing in flight may land.
            s->closeRequested = true;
            if (s->source) s->source->cancelAll();
            return true;
        });
        w.installEventFilter(s->closeFilter.get());
    }
    return *w.scanState;
}

void frmM::setDriveQueryFactory(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory) {
    ScanState& s = scanStateOf(*this);
    s.factory = factory ? std::move(factory) : std::make_shared<NoServiceFactory>();
}

std::shared_ptr<drivequery::CredentialProvider> frmM::credentialProvider() {
    ScanState& s = scanStateOf(*this);
    if (!s.broker) {
        QPointer<frmM> self(this);
        s.broker = std::make_shared<scan::CredentialBroker>(
            [self](const std::string& host,
                   const std::string& refusedBy) -> std::optional<drivequery::Credentials> {
                if (!self || self->isUnloading()) return std::nullopt;
                return ConnectAsDialog::ask(self, QString::fromStdString(host),
                                            QString::fromStdString(refusedBy));
            });
    }
    return s.broker;
}

void frmM::setScanPoolSize(int servers) { scanStateOf(*this).poolSize = servers < 0 ? 0 : servers; }

bool frmM::isScanning() const { return scanState && scanState->scanning; }

void frmM::btnRefresAll_Click() {
    ScanState& s = scanStateOf(*this);
    if (s.scanning) return;
    s.scanning = true;
    FrmMScanWindow window(*this, s);
    const auto factory = s.factory;
    const auto pump = s.pump;
    const auto broker = s.broker;
    const int poolSize = s.poolSize;
    scan::RunScanAll(model_, window,
                     [&](std::vector<scan::ServerJob> jobs) -> std::unique_ptr<scan::ProbeSource> {
                         if (poolSize <= 0)
                             return std::make_unique<scan::EngineSource>(factory, pump, broker);
                         return std::make_unique<scan::EngineSource>(factory, std::move(jobs),
                                                                     poolSize, pump, broker);
                     });
    s.scanning = false;
    if (s.closeRequested) close();
}

void frmM::btnRefreshSelected_Click() {
    const QModelIndex current = lsvM->currentIndex();
    if (!current.isValid()) return;
    const int row = current.row() + 1;
    const QString key = model_.IconKey(row);
    if (key != inventory::kKeyServer && key != inventory::kKeyServerDisabled) return;
    ScanServer(row);
}

void frmM::SetControlsEnabled(bool enabled) {
    if (enabled)
        unsetCursor();
    else
        setCursor(Qt::WaitCursor);
    for (QWidget* c :
         std::initializer_list<QWidget*>{lstDrive1, lstDrive2, lsvM, btnImport, btnRefresAll,
                                         btnRefreshSelected, btnAdd, btnExit, btnMarkUp})
        c->setEnabled(enabled);
    picBusy->setVisible(!enabled);
}

void frmM::ScanServer(int itemIndex) {
    ScanState& s = scanStateOf(*this);
    if (s.scanning || itemIndex < 1 || itemIndex > model_.Count()) return;
    s.scanning = true;
    FrmMScanWindow window(*this, s);
    {
        scan::EngineSource source(s.factory, s.pump, s.broker);
        s.source = &source;
        scan::ScanServer(model_, itemIndex, window, source);
        source.finish();
        s.source = nullptr;
    }
    s.scanning = false;
    if (s.closeRequested) close();
}

void frmM::Form_KeyDown(int keyCode, Qt::KeyboardModifiers shift) {
    (void)shift;  // ESC counts with any shift state
    if (keyCode != Qt::Key_Escape) return;
    p_Abort = true;
    ++scanStateOf(*this).escPresses;
}

}  // namespace tarnwick::app

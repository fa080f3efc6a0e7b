#pragma once
// frmM: the main window, where the program starts and ends. It owns the
// inventory table, the image list imlsM and the drive-letter lists for the
// whole run. Window thread only.

#include <QMainWindow>
#include <QString>
#include <memory>

#include "inventory/image_list.h"
#include "inventory/inventory_model.h"
#include "inventory/report_view.h"

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;

namespace tarnwick::drivequery {
class CredentialProvider;
class DriveQueryServiceFactory;
}  // namespace tarnwick::drivequery

namespace tarnwick::app {

class KeyPreview;

class frmM : public QMainWindow {
    Q_OBJECT
  public:
    // appPath is the program's folder; empty means the executable's folder.
    // Construction runs Form_Load, which may show a message box.
    explicit frmM(const QString& appPath = QString(), QWidget* parent = nullptr);
    ~frmM() override;

    // Gives row `index` of the table its eight empty sub-items. The list
    // reader and the scan give their new rows theirs through
    // inventory::LsvItemInit directly.
    void psub_LsvItemInit(int index);

    // The table behind lsvM and the pictures it shows; owned by this window.
    [[nodiscard]] inventory::InventoryModel& inventory() { return model_; }
    [[nodiscard]] const inventory::InventoryModel& inventory() const { return model_; }
    [[nodiscard]] const inventory::ImageList& imageList() const { return imlsM; }

    // Set by ESC during a scan; cleared by the scan.
    bool p_Abort = false;
    // The program's folder, ending in the native separator.
    QString p_AppPath;
    // The server list read at start-up: the user's own when it exists,
    // otherwise the one in the program's folder.
    QString p_ListPath;
    // Where the user's own list lives: $XDG_CONFIG_HOME/tarnwick/Pelmox.txt,
    // on Windows %APPDATA%\tarnwick\Pelmox.txt; empty when there is no such folder.
    [[nodiscard]] static QString PersonalListPath();

    // True from the moment the window starts to unload.
    [[nodiscard]] bool isUnloading() const { return unloading_; }

    // Handlers, named after their control and event.
    void Form_Load();
    void Form_Resize();
    // Unloads every other loaded window, most recently loaded first.
    void Form_Unload();
    // Every key pressed in this window or any of its controls, before the
    // control sees it, also while the controls are disabled. keyCode is the
    // Qt::Key of the press (Qt::Key_Escape for ESC).
    void Form_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void btnRefresAll_Click();
    void btnRefreshSelected_Click();
    void btnEditLst_Click();
    void btnMarkUp_Click();
    void btnExit_Click();
    void mnuAbout_Click();

    // The busy switch: pointer, the commands and lists, then picBusy.
    void SetControlsEnabled(bool enabled);
    // Probes the server in row itemIndex and inserts its drive rows below it.
    void ScanServer(int itemIndex);

    // ---- Scan (frm_m_scan.cpp) ----
    // The drive query service every scan uses; shared with its worker threads.
    // Without one, every server fails with 429.
    void setDriveQueryFactory(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory);
    // The "Connect as" question, for the service to ask through from its
    // worker threads: asked again only after a server refused what was typed,
    // never after a Cancel.
    [[nodiscard]] std::shared_ptr<drivequery::CredentialProvider> credentialProvider();
    // Servers that "Scan All" probes at once; 0 probes each share only when
    // the scan reaches it.
    void setScanPoolSize(int servers);
    // A scan is running (the window is inside btnRefresAll_Click or ScanServer).
    [[nodiscard]] bool isScanning() const;
    // ---- end of Scan ----

    // Controls; each has its member name as its objectName. Owned by the window.
    QPushButton* btnRefresAll = nullptr;
    QPushButton* btnEditLst = nullptr;
    QListWidget* lstDrive1 = nullptr;
    QListWidget* lstDrive2 = nullptr;
    QPushButton* btnMarkUp = nullptr;
    QPushButton* btnExit = nullptr;
    inventory::ReportView* lsvM = nullptr;
    QFrame* picBusy = nullptr;
    QLabel* lblBusy = nullptr;
    // Never shown; they only take part in the busy switch.
    QPushButton* btnRefreshSelected = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnAdd = nullptr;
    QAction* mnuAbout = nullptr;

    // State that the scan code keeps on the window; defined, created and used
    // only by that code (frm_m_scan.cpp).
    struct ScanState;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    // The scan state, made on first use.
    static ScanState& scanStateOf(frmM& w);

    std::shared_ptr<ScanState> scanState;

    inventory::InventoryModel model_;
    inventory::ImageList imlsM;
    std::unique_ptr<KeyPreview> keyPreview_;
    bool unloading_ = false;
    bool inResize_ = false;
};

}  // namespace tarnwick::app

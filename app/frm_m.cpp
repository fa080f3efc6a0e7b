#include "app/frm_m.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardPaths>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>
#endif

#include "app/dlg_about.h"
#include "app/key_preview.h"
#include "serverlist/server_list.h"
#include "ui/classic_look.h"
#include "ui/editor_launch.h"
#include "ui/forms.h"
#include "ui/message_box.h"
#include "ui/twips.h"

namespace tarnwick::app {

namespace {

// The smallest outer size is the classic platform's, frame included: its
// sizing border and caption take 120 x 405 twips there, its menu bar lies
// inside that height. What is left is the least client area this window
// keeps below its own menu bar, inside whatever frame the desktop draws, so
// "Bye." and the table are never cut.
constexpr int kMinOuterWidthTwips = 11490;
constexpr int kMinOuterHeightTwips = 7260;
constexpr int kClassicFrameWidthTwips = 120;
constexpr int kClassicFrameHeightTwips = 405;
constexpr int kClientWidthTwips = 11370;
constexpr int kClientHeightTwips = 6855;

const QString kSampleServer1Address = QStringLiteral("192.168.1.10");

const QString kMissingListText =
    QStringLiteral("このファイルが見つからないため、サンプルのサーバーリストを読み込みます。");

const QColor kButtonFace(0xA0, 0xC0, 0xFF);

// The fixed backgrounds, with black text on them whatever the desktop's
// colour scheme; the busy panel's sunken border.
const QString kClientStyle = QStringLiteral(
    "#frmMClient { background-color: #C0E0FF; }"
    "#picBusy { background-color: #C0D5FF; border-width: 2px; border-style: solid;"
    " border-color: #808080 #FFFFFF #FFFFFF #808080; }"
    "#lblBusy { color: #000000; }");

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text,
                        const QRect& geometry) {
    auto* button = new ui::GraphicalButton(text, kButtonFace, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

QListWidget* makeLetterList(QWidget* parent, const char* name, char first, char last,
                            const QRect& geometry) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(geometry);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (char c = first; c <= last; ++c) {
        auto* item = new QListWidgetItem(QString(QChar::fromLatin1(c)), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

// Whether the user may change the file, or make files in the folder. Qt's
// answer on Windows is the read-only attribute alone; the access rights (those
// of an installed program's folder) decide as much, so ask for the access
// itself as well. Nothing is written.
#ifdef Q_OS_WIN
bool mayOpen(const QString& path, DWORD access, DWORD flags) {
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_ACCESS_DENIED;
    CloseHandle(h);
    return true;
}
bool mayWrite(const QString& file) {
    return QFileInfo(file).isWritable() &&
           mayOpen(QDir::toNativeSeparators(file), GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
}
bool mayAddFilesTo(const QString& folder) {
    return mayOpen(QDir::toNativeSeparators(folder), FILE_ADD_FILE, FILE_FLAG_BACKUP_SEMANTICS);
}
#else
bool mayWrite(const QString& file) { return QFileInfo(file).isWritable(); }
bool mayAddFilesTo(const QString& folder) { return QFileInfo(folder).isWritable(); }
#endif

}  // namespace

frmM::frmM(const QString& appPath, QWidget* parent) : QMainWindow(parent) {
    ui::Forms::loaded(this);
    p_AppPath = appPath;
    buildControls();
    keyPreview_ = std::make_unique<KeyPreview>(
        this, [this](int key, Qt::KeyboardModifiers shift) { Form_KeyDown(key, shift); });
    Form_Load();
}

frmM::~frmM() {
    keyPreview_.reset();
    // The view goes with the window's children, after the model it shows.
    lsvM->setModel(nullptr);
}

void frmM::buildControls() {
    setObjectName(QStringLiteral("frmM"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setWindowIcon(inventory::programIcon());

    mnuAbout = new QAction(QStringLiteral("About(&A)..."), this);
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    menuBar()->addAction(mnuAbout);
    connect(mnuAbout, &QAction::triggered, this, &frmM::mnuAbout_Click);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("frmMClient"));
    client->setAttribute(Qt::WA_StyledBackground, true);
    client->setStyleSheet(kClientStyle);
    setCentralWidget(client);

    btnRefresAll = makeButton(client, "btnRefresAll", QStringLiteral("Scan All"),
                              ui::TwipsRect(240, 120, 1575, 495));
    btnEditLst =
        makeButton(client, "btnEditLst", QStringLiteral("Edit Server List (Restart Required)"),
                   ui::TwipsRect(240, 840, 1575, 615));
    lstDrive1 = makeLetterList(client, "lstDrive1", 'C', 'N', ui::TwipsRect(240, 2040, 735, 2550));
    lstDrive2 = makeLetterList(client, "lstDrive2", 'O', 'Z', ui::TwipsRect(1080, 2040, 735, 2550));
    for (QListWidget* list : {lstDrive1, lstDrive2}) ui::fitListRows(list, list->count());
    btnMarkUp = makeButton(client, "btnMarkUp", QStringLiteral("Mark up lowspace"),
                           ui::TwipsRect(240, 5880, 1575, 375));
    btnMarkUp->hide();
    btnExit =
        makeButton(client, "btnExit", QStringLiteral("Bye."), ui::TwipsRect(240, 6360, 1575, 375));

    lsvM = new inventory::ReportView(client);
    lsvM->setObjectName(QStringLiteral("lsvM"));
    lsvM->setGeometry(ui::TwipsRect(2040, 120, 9255, 6615));
    lsvM->setInventory(&model_);

    btnRefreshSelected = makeButton(client, "btnRefreshSelected",
                                    QStringLiteral("Refresh Selected Server"), QRect());
    btnImport = makeButton(client, "btnImport", QStringLiteral("Import Server List"), QRect());
    btnAdd = makeButton(client, "btnAdd", QStringLiteral("Add Server"), QRect());
    for (QPushButton* hidden : {btnRefreshSelected, btnImport, btnAdd}) hidden->hide();

    picBusy = new QFrame(client);
    picBusy->setObjectName(QStringLiteral("picBusy"));
    picBusy->setGeometry(ui::TwipsRect(3360, 2640, 4455, 1455));
    lblBusy = new QLabel(QStringLiteral("Press ESC to Cancel"), picBusy);
    lblBusy->setObjectName(QStringLiteral("lblBusy"));
    lblBusy->move(ui::Px(1320), ui::Px(600));
    lblBusy->adjustSize();
    picBusy->hide();
    picBusy->raise();

    connect(btnRefresAll, &QPushButton::clicked, this, &frmM::btnRefresAll_Click);
    connect(btnRefreshSelected, &QPushButton::clicked, this, &frmM::btnRefreshSelected_Click);
    connect(btnEditLst, &QPushButton::clicked, this, &frmM::btnEditLst_Click);
    connect(btnMarkUp, &QPushButton::clicked, this, &frmM::btnMarkUp_Click);
    connect(btnExit, &QPushButton::clicked, this, &frmM::btnExit_Click);

    setTabOrder(btnRefresAll, lstDrive1);
    setTabOrder(lstDrive1, lstDrive2);
    setTabOrder(lstDrive2, btnMarkUp);
    setTabOrder(btnMarkUp, btnExit);
    setTabOrder(btnExit, lsvM);
    setTabOrder(lsvM, btnEditLst);
    btnRefresAll->setFocus();

    // The client area as designed; the menu bar sits above it.
    resize(ui::Px(kClientWidthTwips), ui::Px(kClientHeightTwips) + menuBar()->sizeHint().height());
}

void frmM::Form_Load() {
    if (p_AppPath.isEmpty()) p_AppPath = QCoreApplication::applicationDirPath();
    p_AppPath = QDir::toNativeSeparators(QFileInfo(p_AppPath).absoluteFilePath());
    if (!p_AppPath.endsWith(QDir::separator())) p_AppPath += QDir::separator();

    for (const inventory::ColumnHeader& column : inventory::inventoryColumns())
        model_.AddColumn(column.text, column.widthTwips);

    // A list of the user's own, when there is one, stands in for the program
    // folder's (on an installed system that one belongs to the administrator).
    const QString folderList = p_AppPath + serverlist::kListFileName;
    const QString personal = PersonalListPath();
    const bool usePersonal = !personal.isEmpty() && serverlist::ListFileExists(personal);
    p_ListPath = usePersonal ? personal : folderList;
    const QString& listPath = p_ListPath;
    if (usePersonal || serverlist::ListFileExists(listPath)) {
        model_.SetImageList(&imlsM);
        if (const auto error = serverlist::ReadServerList(listPath, model_)) {
            // The reason is a clause (the system's or the reader's): the box ends the sentence.
            QString reason = error->reason;
            if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
            ui::MsgBox(
                this,
                error->path + QStringLiteral("\n\nThe server list could not be read: ") + reason,
                ui::MsgButtons::Ok, ui::MsgIcon::Critical);
        }
    } else {
        // Every place a list was looked for, the program folder's first.
        const QString looked =
            personal.isEmpty() ? listPath : listPath + QStringLiteral("\n") + personal;
        ui::MsgBox(this, looked + QStringLiteral("\n\n") + kMissingListText, ui::MsgButtons::Ok,
                   ui::MsgIcon::Information);
        model_.SetImageList(&imlsM);
        serverlist::AddServerRow(model_, QStringLiteral("Server1"), kSampleServer1Address);
        serverlist::AddServerRow(model_, QStringLiteral("Server2"), QStringLiteral("Server2"));
    }

    for (int i : {1, 2, 3, 4, 0}) lstDrive1->item(i)->setCheckState(Qt::Checked);
    lstDrive1->setCurrentRow(0);
}

void frmM::psub_LsvItemInit(int index) { inventory::LsvItemInit(model_, index); }

void frmM::Form_Resize() {
    if (isMinimized() || inResize_) return;
    const int minWidth = ui::Px(kMinOuterWidthTwips - kClassicFrameWidthTwips);
    // The menu bar (and whatever else the window holds above or below the
    // client area) comes on top of the least client height.
    const int minHeight = ui::Px(kMinOuterHeightTwips - kClassicFrameHeightTwips) + height() -
                          centralWidget()->height();
    if (width() < minWidth || height() < minHeight) {
        inResize_ = true;
        resize(std::max(width(), minWidth), std::max(height(), minHeight));
        inResize_ = false;
    }
    // The client area as the layout has it now (below the menu bar).
    const QSize client = centralWidget()->size();
    lsvM->setGeometry(ui::Px(2040), ui::Px(120), client.width() - ui::Px(2140),
                      client.height() - ui::Px(200));
}

void frmM::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void frmM::Form_Unload() { ui::Forms::unloadAllExcept(this); }

void frmM::closeEvent(QCloseEvent* event) {
    unloading_ = true;
    Form_Unload();
    event->accept();
}

QString frmM::PersonalListPath() {
#if defined(Q_OS_WIN)
    // %APPDATA%, the per-user folder that roams with the user's profile.
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base.clear();
        PWSTR known = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)))
            base = QString::fromWCharArray(known);
        CoTaskMemFree(known);
    }
    if (base.isEmpty()) return QString();
    return QDir::toNativeSeparators(QDir::cleanPath(base) + QStringLiteral("/tarnwick/") +
                                    serverlist::kListFileName);
#else
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return QString();
    return QDir::toNativeSeparators(config + QStringLiteral("/tarnwick/") +
                                    serverlist::kListFileName);
#endif
}

void frmM::btnEditLst_Click() {
    QString listPath = p_ListPath.isEmpty() ? p_AppPath + serverlist::kListFileName : p_ListPath;
    const QString personal = PersonalListPath();
    // Also called once the opener has ended, after this handler returned.
    const auto cannotOpenFor = [this](const QString& path) {
        return [this, path](const QString& reason) {
            ui::MsgBox(this,
                       path +
                           QStringLiteral("\n\nThe server list could not be opened in a "
                                          "text editor: ") +
                           reason +
                           QStringLiteral(".\nOpen it in an editor of your choice; the list "
                                          "is read again at the next start."),
                       ui::MsgButtons::Ok, ui::MsgIcon::Critical);
        };
    };
    const auto failed = [this](const QString& path, const QString& what, const QString& why) {
        ui::MsgBox(this,
                   path + QStringLiteral("\n\nThe server list could not be ") + what +
                       QStringLiteral(": ") + why + QStringLiteral("."),
                   ui::MsgButtons::Ok, ui::MsgIcon::Critical);
    };
    // A new user reaches for this button right after the sample list: offer
    // the file instead of an opener that fails on a missing one. Where the
    // program folder is not the user's to write, the list is made as the
    // user's own. The only files the program ever writes, on the user's word.
    if (!serverlist::ListFileExists(listPath)) {
        if (!personal.isEmpty() && !mayAddFilesTo(QFileInfo(listPath).absolutePath()))
            listPath = personal;
        if (ui::MsgBox(this,
                       listPath + QStringLiteral("\n\nThe server list does not exist yet. "
                                                 "Create an empty list and open it?"),
                       ui::MsgButtons::YesNo, ui::MsgIcon::Question) != ui::MsgAnswer::Yes)
            return;
        QDir().mkpath(QFileInfo(listPath).absolutePath());
        QFile file(listPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            failed(listPath, QStringLiteral("created"), file.errorString());
            return;
        }
        file.close();
    } else if (!mayWrite(listPath) && !personal.isEmpty() && listPath != personal) {
        // The administrator's list: an editor could only show it. A copy of
        // the user's own is read instead from the next start.
        if (ui::MsgBox(this,
                       listPath +
                           QStringLiteral("\n\nYou cannot change this server list. Make a "
                                          "copy of your own and open it?\n\n") +
                           personal +
                           QStringLiteral("\nIt is read instead of this one from the next "
                                          "start."),
                       ui::MsgButtons::YesNo, ui::MsgIcon::Question) != ui::MsgAnswer::Yes)
            return;
        if (!QDir().mkpath(QFileInfo(personal).absolutePath())) {
            failed(personal, QStringLiteral("copied"),
                   QStringLiteral("its folder could not be made"));
            return;
        }
        QFile source(listPath);
        if (!source.copy(personal)) {
            failed(personal, QStringLiteral("copied"), source.errorString());
            return;
        }
        // A copy keeps the source's read-only bits; the user's own is writable.
        QFile copy(personal);
        if (!copy.setPermissions(copy.permissions() | QFileDevice::WriteOwner |
                                 QFileDevice::ReadOwner)) {
            failed(personal, QStringLiteral("made writable"), copy.errorString());
            return;
        }
        listPath = personal;
    }
    const auto cannotOpen = cannotOpenFor(listPath);
    if (!ui::OpenInTextEditor(listPath, this, cannotOpen))
        cannotOpen(QStringLiteral("no text editor could be started"));
}

void frmM::btnExit_Click() { close(); }

void frmM::mnuAbout_Click() {
    // On the heap: unloading every window (the program ending while the box
    // is up) may destroy it before exec() returns.
    QPointer<dlgAbout> about = new dlgAbout(this);
    about->exec();
    delete about.data();
}

}  // namespace tarnwick::app

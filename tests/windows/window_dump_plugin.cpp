// A Qt plugin for the tests of tarnwick.exe itself: started with
// "-plugin tarnwickdump:FILE", the program writes to FILE, four times a
// second, what its windows show: the main table's rows (each cell's text) and
// the title and text of every box that is open, and the platform and style
// Qt took. The program is the one of the zip, on Qt's Windows platform; only
// this plugin is added beside it.
#include <QAbstractItemView>
#include <QApplication>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSaveFile>
#include <QStyle>
#include <QTimer>

namespace {

QJsonArray tableRows(const QWidget* window) {
    QJsonArray rows;
    const auto* table = window->findChild<QAbstractItemView*>(QStringLiteral("lsvM"));
    if (table == nullptr || table->model() == nullptr) return rows;
    const QAbstractItemModel* model = table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QJsonArray cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(r, c).data(Qt::DisplayRole).toString());
        rows.append(cells);
    }
    return rows;
}

void dump(const QString& path) {
    QJsonObject out;
    QJsonArray boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (w->objectName() == QStringLiteral("frmM")) {
            out[QStringLiteral("rows")] = tableRows(w);
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes.append(QJsonObject{{QStringLiteral("title"), box->windowTitle()},
                                     {QStringLiteral("text"), box->text()}});
        }
    }
    out[QStringLiteral("boxes")] = boxes;
    out[QStringLiteral("platform")] = QGuiApplication::platformName();
    out[QStringLiteral("style")] = QApplication::style()->name();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(out).toJson(QJsonDocument::Compact));
    file.commit();
}

class WindowDumpPlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_dump_plugin.json")

  public:
    QObject* create(const QString& key, const QString& dumpFile) override {
        if (key.compare(QStringLiteral("tarnwickdump"), Qt::CaseInsensitive) != 0) return nullptr;
        // Made before the application object is: the timer starts once it is.
        auto* holder = new QObject;
        QTimer::singleShot(0, holder, [holder, dumpFile] {
            auto* timer = new QTimer(holder);
            QObject::connect(timer, &QTimer::timeout, [dumpFile] { dump(dumpFile); });
            timer->start(250);
        });
        return holder;
    }
};

}  // namespace

#include "window_dump_plugin.moc"

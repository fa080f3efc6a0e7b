// Times the mark-up over the largest table the program holds: 32,767 rows,
// each server followed by five drives, a third of the drives low. Prints the
// figures; the target for the walk and fill until the window shows is 50 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "inventory/image_list.h"
#include "inventory/inventory_model.h"
#include "inventory/report_view.h"
#include "markup/frm_marked.h"
#include "markup/markup_walk.h"
#include "tests/markup/table_fixture.h"

using namespace tarnwick;

namespace {

constexpr int kRows = 32767;
constexpr int kDrivesPerServer = 5;

void fill(inventory::InventoryModel& table) {
    markup::testing::addColumns(table);
    int drive = 0;
    int server = 0;
    while (table.Count() < kRows) {
        const QString name = QStringLiteral("SRV%1").arg(++server, 5, 10, QLatin1Char('0'));
        markup::testing::addServer(
            table, name, QStringLiteral("127.0.%1.%2").arg(server / 250).arg(server % 250 + 1));
        for (int d = 0; d < kDrivesPerServer && table.Count() < kRows; ++d, ++drive) {
            const bool low = drive % 3 == 0;
            const QString letter(QChar(u'C' + d));
            markup::testing::addDrive(
                table, letter, low ? QStringLiteral("07.5") : QStringLiteral("45.0"),
                d == 4 ? QStringLiteral("FAT32") : QStringLiteral("NTFS"),
                low ? QStringLiteral("750MB") : QStringLiteral("4500MB"), QStringLiteral("5500MB"),
                QStringLiteral("10000MB"), QStringLiteral("DATA"),
                QStringLiteral("\\\\%1\\%2$").arg(name, letter));
        }
    }
}

struct Figures {
    std::vector<double> ms;
    void add(qint64 ns) { ms.push_back(ns / 1e6); }
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-44s min %7.2f ms  median %7.2f ms  max %7.2f ms  (%zu runs)\n", what,
                    ms.front(), ms[ms.size() / 2], ms.back(), ms.size());
    }
};

// Records when a window is first shown and when its list first paints, then closes it.
class Stopwatch : public QObject {
  public:
    Stopwatch(markup::frmMarked* w, QElapsedTimer& clock) : w_(w), clock_(clock) {
        w->installEventFilter(this);
        w->lsvMarked->viewport()->installEventFilter(this);
    }
    qint64 shown = -1, painted = -1;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == w_ && e->type() == QEvent::Show && shown < 0) {
            shown = clock_.nsecsElapsed();
            // Once the list has painted, or soon in any case.
            QTimer::singleShot(200, w_, [this] { w_->close(); });
        }
        if (o != w_ && e->type() == QEvent::Paint && painted < 0) {
            painted = clock_.nsecsElapsed();
            QTimer::singleShot(0, w_, [this] { w_->close(); });
        }
        return false;
    }

  private:
    markup::frmMarked* w_;
    QElapsedTimer& clock_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    QWidget owner;
    inventory::ImageList images;
    inventory::InventoryModel table;
    table.SetImageList(&images);
    fill(table);
    const markup::MarkupContext context{&owner, &table, &images};

    int marked = 0;
    Figures walk;
    for (int i = 0; i < runs; ++i) {
        inventory::InventoryModel target;
        QElapsedTimer clock;
        clock.start();
        marked = markup::MarkupWalk(markup::MarkupConditions{}, table, target);
        walk.add(clock.nsecsElapsed());
    }

    Figures shown, painted;
    int listed = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        markup::frmMarked* w = markup::frmMarked::Load(context);
        Stopwatch watch(w, clock);
        QTimer::singleShot(0, w, [w, &listed] { listed = w->marked().Count(); });
        w->psub_Markup();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shown.add(watch.shown);
        if (watch.painted >= 0) painted.add(watch.painted);
    }

    std::printf("table: %d rows, %d drives marked, %d rows listed\n", table.Count(), marked,
                listed);
    walk.print("walk and fill (model only)");
    shown.print("load, walk and fill until the window shows");
    if (!painted.ms.empty()) painted.print("... until the list first paints");
    return 0;
}

#pragma once
// The inventory table: one row per server and per drive share found on it.
// Rows are 1-based here, as the windows count them; the mapping to Qt's
// 0-based rows lives only in this class. Not thread-safe: window thread only.

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick::inventory {

class ImageList;

// Icon keys: a row's kind and state.
inline const QString kKeyServer = QStringLiteral("SVR");
inline const QString kKeyServerDisabled = QStringLiteral("SVR_DIS");
inline const QString kKeyDrive = QStringLiteral("DRV");
inline const QString kKeyAddress = QStringLiteral("IP");

inline constexpr int kSubItemCount = 8;

struct ColumnHeader {
    QString text;
    int widthTwips = 0;
};

// The nine columns of the main table, in order.
const std::vector<ColumnHeader>& inventoryColumns();

class InventoryModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit InventoryModel(QObject* parent = nullptr);
    ~InventoryModel() override;

    // Columns (the header of the list control).
    void AddColumn(const QString& text, int widthTwips);
    [[nodiscard]] int ColumnCount() const { return static_cast<int>(columns_.size()); }
    [[nodiscard]] const ColumnHeader& Column(int index0) const { return columns_[index0]; }
    // The width as the user left it (a dragged header); no view is told.
    void SetColumnWidth(int index0, int widthTwips);

    // The small-icon list; not owned, must outlive the model's views.
    void SetImageList(const ImageList* images);
    [[nodiscard]] const ImageList* imageList() const { return images_; }

    // Rows, 1-based.
    [[nodiscard]] int Count() const { return static_cast<int>(rows_.size()); }
    int Add(const QString& text, const QString& iconKey);  // returns the new index
    // Inserts before index; Count() + 1 appends. Returns the new row's index.
    int Insert(int index, const QString& text, const QString& iconKey);
    void Remove(int index);
    void Clear();
    // Reserves room for n more rows (a large list is read at once).
    void Reserve(int n);

    // A whole row's values, for filling a table at once.
    struct RowValues {
        QString text;
        QString iconKey;
        QString subItems[kSubItemCount];  // sub-items 1..8, all of them given
        QString reportIconKey;            // of sub-item 1; empty = none
        bool displayFlag = false;
    };
    // Replaces every row with rows in one model reset; the columns stay.
    void ResetRows(const std::vector<RowValues>& rows);

    // Batches nest. While one is open, new rows reach the views (Qt's
    // interface) at most once a frame, every row of the frame together, so a
    // view lays its rows out once a frame rather than after every insert.
    // The 1-based methods see each row at once, and published rows keep
    // their order and values exactly. Closing the last batch publishes.
    void BeginBatch();
    void EndBatch();
    // The pending rows to the views now.
    void Publish();
    // Rows inserted and not yet shown to the views.
    [[nodiscard]] int PendingRows() const { return static_cast<int>(pending_.size()); }
    // How often new rows reach the views during a batch, at most; the table
    // is not painted more often than that during a scan either.
    static constexpr int kFrameMs = 40;
    // A view lays every row out again after a publish, so publishes space
    // out as the table grows: one millisecond more for each kRowsPerMs rows.
    // That work then stays a fixed share of the window thread's time (about
    // a tenth here) however long the table is.
    static constexpr int kRowsPerMs = 200;
    [[nodiscard]] int PublishIntervalMs() const { return std::max(kFrameMs, Count() / kRowsPerMs); }

    [[nodiscard]] QString Text(int index) const;
    void SetText(int index, const QString& text);
    [[nodiscard]] QString IconKey(int index) const;
    void SetIconKey(int index, const QString& key);

    // Sub-items 1..8. A row has none until AddSubItem gives them (LsvItemInit).
    [[nodiscard]] int SubItemCount(int index) const;
    void AddSubItem(int index, int n, const QString& text);
    [[nodiscard]] QString SubItemText(int index, int n) const;
    void SetSubItemText(int index, int n, const QString& text);
    // Only sub-item 1 carries a report icon.
    void SetSubItemReportIcon(int index, int n, const QString& key);
    [[nodiscard]] QString SubItemReportIcon(int index, int n) const;

    // The drive rows' display flag, drawn as bold text.
    void SetDisplayFlag(int index, bool on);
    [[nodiscard]] bool DisplayFlag(int index) const;

    // Qt model interface (0-based).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // A row's texts live in one exactly sized buffer: the row text then its
    // sub-items, with the end of each field kept in ends (the last end is the
    // buffer's length). A server row then costs about a hundred bytes.
    struct Row {
        std::unique_ptr<char16_t[]> cells;
        std::uint32_t ends[1 + kSubItemCount] = {};
        std::uint16_t iconKey = 0;        // index into keys_
        std::uint16_t reportIconKey = 0;  // of sub-item 1; 0 = none
        std::uint8_t subItems = 0;
        bool displayFlag = false;
    };

    // The rows, kept with a gap where the last insert or removal was: a scan
    // inserts each server's drive rows next to the previous server's, so
    // rows are moved by the distance between two inserts, not by the table.
    class RowStore {
      public:
        [[nodiscard]] std::size_t size() const { return buf_.size() - gap(); }
        [[nodiscard]] bool empty() const { return size() == 0; }
        Row& operator[](std::size_t i) { return buf_[i < gapBegin_ ? i : i + gap()]; }
        const Row& operator[](std::size_t i) const { return buf_[i < gapBegin_ ? i : i + gap()]; }
        void insert(std::size_t at, Row r);
        void erase(std::size_t at);
        void clear();
        void reserve(std::size_t more);

      private:
        [[nodiscard]] std::size_t gap() const { return gapEnd_ - gapBegin_; }
        void moveGap(std::size_t to);
        void grow(std::size_t atLeast);
        std::vector<Row> buf_;
        std::size_t gapBegin_ = 0;
        std::size_t gapEnd_ = 0;
    };

    // 1-based row to the 0-based place in rows_.
    [[nodiscard]] static int toQt(int index) { return index - 1; }
    // Qt's row of rows_[at]; -1 while that row is pending.
    [[nodiscard]] int publishedRow(int at) const;
    // rows_'s place of Qt's row.
    [[nodiscard]] int storedRow(int qtRow) const;
    [[nodiscard]] const Row& row(int index) const;
    Row& row(int index);
    [[nodiscard]] static QStringView fieldView(const Row& r, int f);
    [[nodiscard]] QString field(const Row& r, int f) const;
    // Gives the row these texts (row text first); sizes the buffer to fit.
    static void setCells(Row& r, const QStringView* fields, int count);
    void setField(Row& r, int f, const QString& text);
    std::uint16_t keyId(const QString& key);
    void changed(int index, int column, int role);

    std::vector<ColumnHeader> columns_;
    RowStore rows_;
    std::vector<int> pending_;  // places in rows_ not yet published, ascending
    int batches_ = 0;
    QTimer frame_;
    std::vector<QString> keys_;  // interned icon keys; 0 is ""
    const ImageList* images_ = nullptr;
};

// Gives a new row its eight empty sub-items.
void LsvItemInit(InventoryModel& model, int index);

// A batch (see InventoryModel::BeginBatch) for as long as it lives.
class InsertBatch {
  public:
    explicit InsertBatch(InventoryModel& model) : model_(model) { model_.BeginBatch(); }
    ~InsertBatch() { model_.EndBatch(); }
    InsertBatch(const InsertBatch&) = delete;
    InsertBatch& operator=(const InsertBatch&) = delete;

  private:
    InventoryModel& model_;
};

}  // namespace tarnwick::inventory

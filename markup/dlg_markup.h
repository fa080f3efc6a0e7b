#pragma once
// "Mark up conditions": the threshold (percentage or free megabytes) and the
// file systems to ignore. The conditions live only in the controls: the
// buttons hide the dialog, so it keeps them; its close box unloads it.
// A child of the main window; window thread only.

#include <QDialog>
#include <array>

#include "markup/markup_context.h"
#include "markup/markup_walk.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace tarnwick::markup {

class dlgMarkup : public QDialog {
    Q_OBJECT
  public:
    // Form_Load: builds the controls in their initial state under context.owner.
    explicit dlgMarkup(const MarkupContext& context);
    ~dlgMarkup() override;

    // The owner's loaded dialog, or nullptr when it is not loaded.
    [[nodiscard]] static dlgMarkup* Loaded(const QWidget* owner);
    // Shows the owner's dialog modally, loading a fresh one when none is loaded.
    static void ShowModal(const MarkupContext& context);

    // The conditions as the controls hold them now.
    [[nodiscard]] MarkupConditions Conditions() const;
    [[nodiscard]] const MarkupContext& context() const { return context_; }

    void optLower_Click(int index);
    void scrPercent_Change();
    void scrMB_Change();
    void OKButton_Click();
    void CancelButton_Click();

    // The controls, owned by the dialog; objectName = member name.
    QGroupBox* Frame1 = nullptr;
    std::array<QRadioButton*, 2> optLower{};
    QLineEdit* txtPercent = nullptr;
    QScrollBar* scrPercent = nullptr;
    QLabel* lblPercent = nullptr;
    QLineEdit* txtMB = nullptr;
    QScrollBar* scrMB = nullptr;
    QLabel* lblMB = nullptr;
    QGroupBox* Frame2 = nullptr;
    QCheckBox* chkCDFS = nullptr;
    QCheckBox* chkFAT32 = nullptr;
    QCheckBox* chkFAT16 = nullptr;
    QCheckBox* chkNTFS = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

  protected:
    // Enter and Esc mean nothing here: no default or cancel button.
    void keyPressEvent(QKeyEvent* event) override;
    // The close box unloads the dialog.
    void closeEvent(QCloseEvent* event) override;

  private:
    MarkupContext context_;
    bool unloading_ = false;
};

}  // namespace tarnwick::markup

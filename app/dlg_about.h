#pragma once
// dlgAbout: the program's title and version, shown modally over the main
// window. Window thread only.

#include <QDialog>

#include "ui/fitted_label.h"

class QLabel;
class QPushButton;

namespace tarnwick::app {

class dlgAbout : public QDialog {
    Q_OBJECT
  public:
    // owner gives the dialog its icon and is its modal owner. Runs Form_Load.
    explicit dlgAbout(QWidget* owner);

    void Form_Load();
    // Closes the dialog; Enter and Esc do the same.
    void cmdOK_Click();

    QLabel* picIcon = nullptr;
    ui::FittedLabel* lblTitle = nullptr;
    ui::FittedLabel* lblVersion = nullptr;
    ui::FittedLabel* lblDescription = nullptr;
    ui::FittedLabel* lblDisclaimer = nullptr;
    ui::FittedLabel* Label1 = nullptr;
    QPushButton* cmdOK = nullptr;

  public slots:
    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnwick::app

#pragma once
// dlgAbout: the program's title and version, shown modally over the main
// window. Window thread only.

#include <QDialog>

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
    QLabel* lblTitle = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblDescription = nullptr;
    QLabel* lblDisclaimer = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* cmdOK = nullptr;

  public slots:
    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnwick::app

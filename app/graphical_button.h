#pragma once
// A command button in the graphical style: its own background colour, a
// raised border, and a caption that wraps onto more lines when it is wider
// than the button.

#include <QPushButton>

namespace tarnwick::app {

class GraphicalButton : public QPushButton {
    Q_OBJECT
  public:
    GraphicalButton(const QString& text, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnwick::app

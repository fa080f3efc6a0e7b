#pragma once
// A label that shows its text whole whatever the desktop's font: it keeps its
// designed place and width and grows downwards to the height its lines need,
// as far as the control below it allows; where that room is not enough, the
// lines are drawn closer, yet apart, then smaller (fitCaption). Text at the
// top left.
// Window thread only.

#include <QLabel>

namespace tarnwick::ui {

class FittedLabel : public QLabel {
    Q_OBJECT
  public:
    FittedLabel(const QString& text, QWidget* parent);
    // The designed rectangle, and the y (in the parent) the label stays above.
    void place(const QRect& designed, int limit);
    // Sizes the label again for its text (the font is followed by itself).
    void fit();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QRect designed_;
    int limit_ = 0;
};

}  // namespace tarnwick::ui

#pragma once
// The classic platform's look where a window fixes its colours: flat command
// buttons of a given face colour with the raised 3-D border, etched frames,
// and black text on every fixed background. Drawn here rather than by the
// style, so that Fusion, Windows and dark colour schemes all show the same.
// Window thread only.

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QPushButton>
#include <QStringList>

class QListWidget;
class QScrollBar;

namespace tarnwick::ui {

// Text on a fixed background, and disabled text, as the classic platform draws them.
inline const QColor kClassicText(0x00, 0x00, 0x00);
inline const QColor kClassicDisabledText(0x80, 0x80, 0x80);

// Gives a widget (and the children that inherit its palette) a fixed
// background with black text; disabled text is grey.
void setFixedBackground(QWidget* widget, const QColor& background);

// Gives a control drawn by the style (a scroll bar used as a spinner) the
// classic 3-D colours, button face #C0C0C0 with black arrows, so that it
// reads the same on a fixed background under any colour scheme.
void setClassicControlColours(QWidget* widget);

// Gives option buttons and check boxes on a fixed background the classic
// indicator: a white box or circle with a black dot or tick (grey on grey
// when disabled), the 3-D edges classic, whatever the desktop's scheme.
void setClassicIndicatorColours(QWidget* widget);

// Makes a vertical scroll bar a classic spinner under any style: its upper
// and lower halves are the two arrow buttons, each with a solid arrow as big
// as the button allows, raised, sunken while pressed, grey when disabled.
void setSpinnerLook(QScrollBar* bar);

// How a caption goes into a button's text area: the lines and the font.
struct CaptionLayout {
    QStringList lines;
    QFont font;
    qreal lineStep = 0;  // from one baseline to the next
};
// How close wrapped lines may be drawn: Tight lets descenders reach into the
// empty top of the next line; Apart keeps half their depth between the lines.
enum class LineSpacing { Tight, Apart };
// One line when it fits the width; otherwise wrapped where lines may break
// (at blanks; in Japanese text also between characters) and drawn
// with closer line spacing; when even that is too tall or too wide, the font
// is made smaller until every line fits. Never more than the area shows.
[[nodiscard]] CaptionLayout fitCaption(const QString& caption, const QFont& font,
                                       const QSizeF& area,
                                       LineSpacing spacing = LineSpacing::Tight);

// A command button in the graphical style: flat in its face colour, the
// raised border (sunken while pressed), a dotted focus rectangle, and a
// caption that always fits.
class GraphicalButton : public QPushButton {
    Q_OBJECT
  public:
    GraphicalButton(const QString& text, const QColor& face, QWidget* parent);
    [[nodiscard]] QColor face() const { return face_; }
    // The area the caption is laid out in.
    [[nodiscard]] QRect captionArea() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor face_;
};

// A frame with a caption, drawn as the classic etched rule (grey line, white
// line) on the parent's background, the caption breaking the top rule.
class EtchedFrame : public QGroupBox {
    Q_OBJECT
  public:
    EtchedFrame(const QString& title, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Sizes a list's rows, font and check boxes so that `rows` items fill its
// height whole under any style and scale, with no scroll bars.
void fitListRows(QListWidget* list, int rows);

}  // namespace tarnwick::ui

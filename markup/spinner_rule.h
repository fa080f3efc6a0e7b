#pragma once
// The conditions dialog's spinners: a scroll bar resting at 1 whose top arrow
// moves it to 0 (more) and bottom arrow to 2 (less). Pure; any thread.

#include <QLocale>
#include <QString>

namespace tarnwick::markup {

// The step each spinner adds or takes away, and the value below which it
// still adds (the megabyte value may thus pass its limit once: 9950 -> 10000).
inline constexpr double kPercentStep = 1;
inline constexpr double kPercentLimit = 100;
inline constexpr double kMegabyteStep = 50;
inline constexpr double kMegabyteLimit = 9999;

// The box's new text after the bar moved to barValue. Value 0 adds step while
// the box reads below upperLimit; value 2 takes it away while the box reads
// above 0; anything else, or a result that cannot be written, keeps text.
[[nodiscard]] QString SpinnerRule(int barValue, const QString& text, double step, double upperLimit,
                                  const QLocale& locale = QLocale::system());

}  // namespace tarnwick::markup

#pragma once
// Window geometry is designed in twips; 15 twips make one logical pixel.
// Qt scales logical pixels for high-DPI screens.

#include <QRect>

namespace tarnwick::ui {

// Rounded to the nearest pixel, halves away from zero.
[[nodiscard]] constexpr int Px(int twips) {
    return twips >= 0 ? (twips + 7) / 15 : -((-twips + 7) / 15);
}

[[nodiscard]] inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace tarnwick::ui

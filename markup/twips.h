#pragma once
// Window geometry is designed in twips; 15 twips make one logical pixel.

#include <QRect>

namespace tarnwick::markup {

[[nodiscard]] constexpr int Px(int twips) { return (twips + 7) / 15; }  // twips >= 0

[[nodiscard]] inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace tarnwick::markup

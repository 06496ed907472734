#pragma once

#include <QImage>

#include <string>

// The desktop's own picture on an X display without a desktop program: the root window's
// background, which the server paints wherever no window covers the root, also after a
// window has gone. `picture` is drawn from the root's top-left corner; a null picture
// makes the background black. Throws std::runtime_error when the display cannot be opened.
void SetRootBackground(const std::string& display, const QImage& picture);

// What a rectangle of the root window of the display shows now (windows included), as the
// X server has it.
QImage ReadRoot(const std::string& display, const QRect& rect);

/*
 * Keeps each panel as a width and a text, and works out each panel's area from them when asked: a
 * panel starts where the widths before it end, and the last one stretches to the bar's width. Each
 * accessor checks the index through At before reading. Setting a text repaints only that panel's
 * area. Painting draws each panel's sunken frame and then its text, left-aligned and clipped.
 */
#include "app/StatusBar.h"

#include <QPainter>
#include <qdrawutil.h>

#include <stdexcept>
#include <string>

namespace {

constexpr int kPanelGap = 2;   // between the frames of two panels
constexpr int kTextMargin = 3; // between a panel's frame and its text

} // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void StatusBar::AddPanel(int width, const QString& text) {
    panels_.push_back(Panel{width, text});
    update();
}

const StatusBar::Panel& StatusBar::At(int index) const {
    if (index < 0 || index >= PanelCount())
        throw std::out_of_range("Status bar panel index out of bounds (" + std::to_string(index) +
                                ")");
    return panels_[static_cast<size_t>(index)];
}

QString StatusBar::PanelText(int index) const {
    return At(index).Text;
}

void StatusBar::SetPanelText(int index, const QString& text) {
    // At is called only for its bounds check, so a bad index throws before anything changes.
    At(index);
    panels_[static_cast<size_t>(index)].Text = text;
    update(PanelRect(index));
}

int StatusBar::PanelWidth(int index) const {
    return At(index).Width;
}

QRect StatusBar::PanelRect(int index) const {
    At(index);
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += panels_[static_cast<size_t>(i)].Width;
    const bool last = index == PanelCount() - 1;
    // With widths 100 and 200 in a bar 450 wide, the second panel spans 100 to 450, not 100 to
    // 300.
    const int right = last ? width() : left + panels_[static_cast<size_t>(index)].Width;
    // The width is clamped at zero for a bar narrower than the panels before this one.
    return QRect(left, 0, std::max(0, right - left), height());
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < PanelCount(); ++i) {
        // The gap comes off the top and right of each panel, so neighbouring frames never touch.
        const QRect frame = PanelRect(i).adjusted(0, kPanelGap, -kPanelGap, 0);
        qDrawShadeRect(&painter, frame, palette(), true, 1);
        painter.save();
        const QRect textArea = frame.adjusted(kTextMargin, 0, -kTextMargin, 0);
        painter.setClipRect(textArea);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         panels_[static_cast<size_t>(i)].Text);
        painter.restore();
    }
}

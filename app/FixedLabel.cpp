/*
 * Draws a label's single line by where its ink really lands and centres that ink vertically.
 * InkRows renders the text once on a transparent canvas with room around it and scans for rows
 * holding any non-transparent pixel. paintEvent caches those rows per text and font, derives the
 * baseline from them, draws the glyphs without underline, then fills the underline as a rectangle.
 */
#include "app/FixedLabel.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

FixedLabel::FixedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

std::pair<int, int> FixedLabel::InkRows(const QFont& font, const QString& text) {
    // The font's metrics only approximate where glyphs and the underline land; drawing
    // the text once and looking tells exactly.
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // A baseline at 2 line heights of a 4-high canvas leaves a full line height free above and
    // below.
    const int baseline = 2 * lineHeight;
    QImage canvas(metrics.horizontalAdvance(text) + 2 * lineHeight, 4 * lineHeight,
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(lineHeight, baseline), text);
    }
    auto rowHasInk = [&canvas](int y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(row[x]) != 0)
                return true;
        return false;
    };
    int first = 0;
    while (first < canvas.height() && !rowHasInk(first))
        ++first;
    // An empty or all-blank text marks no row and gives {0, 0}.
    if (first == canvas.height())
        return {0, 0};
    int last = canvas.height() - 1;
    // No bound is needed, because row `first` has ink and the scan stops there at the latest.
    while (!rowHasInk(last))
        --last;
    return {first - baseline, last - baseline};
}

void FixedLabel::paintEvent(QPaintEvent*) {
    QFont glyphFont = font();
    glyphFont.setUnderline(false);
    if (measuredText_ != text() || measuredFont_ != font()) {
        measuredText_ = text();
        measuredFont_ = font();
        glyphRows_ = InkRows(glyphFont, text());
        // The underline row is the last row inked when the same text is drawn with the underline
        // on.
        underlineRow_ = font().underline() ? InkRows(font(), text()).second : 0;
    }
    const auto [inkTop, inkBottom] = glyphRows_;
    // Example: ink from -9 to 2 (12 rows) in a 13-high label gives (13 - 12) / 2 + 9 = 9, so the
    // ink fills rows 0 to 11.
    const int baseline = (height() - (inkBottom - inkTop + 1)) / 2 - inkTop;

    const QFontMetrics metrics(glyphFont);
    const int textWidth = metrics.horizontalAdvance(text());
    int x = 0;
    if (alignment() & Qt::AlignHCenter)
        x = (width() - textWidth) / 2;
    else if (alignment() & Qt::AlignRight)
        x = width() - textWidth;
    QPainter painter(this);
    const QColor colour = palette().color(foregroundRole());
    painter.setPen(colour);
    painter.setFont(glyphFont);
    painter.drawText(QPoint(x, baseline), text());
    if (font().underline()) {
        const int thickness = std::max(1, metrics.lineWidth());
        // Clamped, so an underline that would fall below the label lands on its last row instead
        // of being cut.
        const int bottom = std::min(baseline + underlineRow_, height() - 1);
        painter.fillRect(x, bottom - thickness + 1, textWidth, thickness, colour);
    }
}

#pragma once

#include <QFont>
#include <QLabel>

// A one-line label of a fixed size that places its text by the text's ink rather than by
// the font's line height. Fonts that draw Chinese have tall lines, and a plain label
// would cut the tops or bottoms of a text whose glyphs do fit its height; this one
// centres the glyphs. An underline goes where the font puts it, or on the label's last
// row when that is lower. Text wider than the label is cut at its edges.
class FixedLabel : public QLabel {
    Q_OBJECT

public:
    FixedLabel(const QString& text, QWidget* parent);

    // The first and last rows that drawing the text marks, relative to its baseline (the
    // first is negative: above the baseline).
    static std::pair<int, int> InkRows(const QFont& font, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // InkRows of the last text and font painted, which rarely change.
    QString measuredText_;
    QFont measuredFont_;
    std::pair<int, int> glyphRows_{0, 0}; // without the underline
    int underlineRow_ = 0;                // the underline's last row, from the baseline
};

// ocrsnap-text-window: a window of the end-to-end tests that shows known text on the screen
// for the program to recognise. Usage: ocrsnap-text-window LEFT TOP LINE...
// Each line is drawn in black, 24 px Noto Sans CJK SC, on white, 40 px apart, with a
// white margin of 20 px; the frameless window is placed at LEFT,TOP of the screen.
#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPixelSize = 24;
constexpr int kLineSpacing = 40;
constexpr int kMargin = 20;

class TextWindow : public QWidget {
public:
    TextWindow(const QFont& font, QStringList lines)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), font_(font),
          lines_(std::move(lines)) {
        setWindowTitle(QStringLiteral("ocrsnap end-to-end text"));
        const QFontMetrics metrics(font_);
        int width = 0;
        for (const QString& line : lines_)
            width = std::max(width, metrics.horizontalAdvance(line));
        setFixedSize(width + 2 * kMargin, int(lines_.size()) * kLineSpacing + 2 * kMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setFont(font_);
        painter.setPen(Qt::black);
        const int ascent = QFontMetrics(font_).ascent();
        for (int i = 0; i < lines_.size(); ++i)
            painter.drawText(kMargin, kMargin + i * kLineSpacing + ascent, lines_[i]);
    }

private:
    QFont font_;
    QStringList lines_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    bool leftOk = false, topOk = false;
    const int left = arguments.value(0).toInt(&leftOk);
    const int top = arguments.value(1).toInt(&topOk);
    if (arguments.size() < 3 || !leftOk || !topOk) {
        std::fprintf(stderr, "usage: ocrsnap-text-window LEFT TOP LINE...\n");
        return 2;
    }
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(kPixelSize);
    if (!QFontInfo(font).family().contains(QStringLiteral("Noto Sans CJK"))) {
        std::fprintf(stderr, "ocrsnap-text-window: the font Noto Sans CJK SC is missing "
                             "(package fonts-noto-cjk)\n");
        return 1;
    }
    TextWindow window(font, arguments.mid(2));
    window.move(left, top);
    window.show();
    return app.exec();
}

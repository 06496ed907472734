// The references of the start benchmark: a bare Qt 6 window of the main window's size, shown
// as soon as the application object exists; with --text, the same window with one line of
// the main window's Chinese text in the main window's font, laid out before it is shown as
// the main window's text box is (the fonts' share of the start of any window with text).
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <string_view>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(737, 367);
    if (argc > 1 && std::string_view(argv[1]) == "--text") {
        QFont font; // the main window's
        font.setFamilies({"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                          "Droid Sans Fallback", "Sans Serif"});
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(11);
        window.setFont(font);
        auto* label = new QLabel(QStringLiteral("调整截图区域后双击识别"), &window);
        label->move(571, 292);
        label->adjustSize();
    }
    window.show();
    return QApplication::exec();
}

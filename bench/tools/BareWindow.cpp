// The reference of the start benchmark: a bare Qt 6 window of the main window's size, shown
// as soon as the application object exists.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(737, 367);
    window.show();
    return QApplication::exec();
}

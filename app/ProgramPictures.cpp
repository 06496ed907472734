#include "app/ProgramPictures.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

QImage ResourcePicture(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QIcon ProgramIcon() {
    // Once main has given it to the application, the pictures are not read a second time.
    if (const QIcon set = QGuiApplication::windowIcon(); !set.isNull())
        return set;
    QIcon icon;
    for (const QString& size : {QStringLiteral("48"), QStringLiteral("128")})
        icon.addPixmap(QPixmap::fromImage(ResourcePicture(":/ocrsnap/icon-" + size + ".png")));
    return icon;
}

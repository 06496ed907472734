#include "app/ProgramPictures.h"

#include <QImageReader>
#include <QPixmap>

QImage ResourcePicture(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const QString& size : {QStringLiteral("48"), QStringLiteral("128")})
        icon.addPixmap(QPixmap::fromImage(ResourcePicture(":/ocrsnap/icon-" + size + ".png")));
    return icon;
}

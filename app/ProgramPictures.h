#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The pictures compiled into the program: PNG files under ":/ocrsnap/".
//
// They are read by Qt's own PNG reader, named as such. A reader left to find the format
// by itself first loads every image plugin installed (GIF, ICO, JPEG, ...) and asks each
// whether it reads "png", which costs the start of the program several shared libraries
// for pictures that are always PNG.
QImage ResourcePicture(const QString& path);

// The program's icon, drawn at 48 and 128 pixels: the application's once it has one.
QIcon ProgramIcon();

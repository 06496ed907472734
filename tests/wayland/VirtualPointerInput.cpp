/*
 * Drives the pointer by running the virtual-pointer client as a child process and trading one text
 * line per action with it, while keys go to a VncInput. Each pointer call blocks until the client
 * answers "ok", or throws.
 */
#include "VirtualPointerInput.h"

#include <QStringList>
#include <stdexcept>

VirtualPointerInput::VirtualPointerInput(const std::string& program, QRect layout,
                                         const std::string& vncSocket)
    : layout_(layout), keys_(std::make_unique<VncInput>(vncSocket)) {
    client_.setProcessChannelMode(QProcess::MergedChannels);
    // The client gets the layout's size; MoveTo sends points relative to the layout's corner to
    // match.
    client_.start(QString::fromStdString(program),
                  {QString::number(layout.width()), QString::number(layout.height())});
    if (!client_.waitForStarted(5000))
        throw std::runtime_error("virtual pointer: cannot start " + program);
}

VirtualPointerInput::~VirtualPointerInput() {
    client_.closeWriteChannel();
    // Closing stdin ends the client's read loop, so it exits on its own; it is killed only after 3
    // s.
    if (!client_.waitForFinished(3000)) {
        client_.kill();
        client_.waitForFinished(3000);
    }
}

void VirtualPointerInput::Command(const std::string& line) {
    client_.write((line + "\n").c_str());
    QByteArray answer;
    // readAll may return part of a line, so reading goes on until the newline; merged channels
    // bring the client's stderr in too.
    while (!answer.endsWith('\n')) {
        if (!client_.waitForReadyRead(5000))
            throw std::runtime_error("virtual pointer: no answer to \"" + line +
                                     "\": " + answer.toStdString());
        answer += client_.readAll();
    }
    if (answer.trimmed() != "ok")
        throw std::runtime_error("virtual pointer: " + answer.trimmed().toStdString());
}

void VirtualPointerInput::MoveTo(QPoint point) {
    // For a layout whose corner is (-1280, 0), the point (100, 50) is sent as "move 1380 50".
    const QPoint at = point - layout_.topLeft();
    Command("move " + std::to_string(at.x()) + " " + std::to_string(at.y()));
}

void VirtualPointerInput::Press() {
    Command("press");
}

void VirtualPointerInput::Release() {
    Command("release");
}

void VirtualPointerInput::KeyDown(uint32_t keysym) {
    keys_->KeyDown(keysym);
}

void VirtualPointerInput::KeyUp(uint32_t keysym) {
    keys_->KeyUp(keysym);
}

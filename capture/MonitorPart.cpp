#include "capture/MonitorPart.h"

#include <QPainter>
#include <cmath>

std::optional<MonitorPart> MonitorPart::Find(QSize picture, QRect layout, QRect monitor,
                                             double ratio) {
    if (picture.isEmpty() || layout.isEmpty() || monitor.isEmpty() || ratio <= 0 ||
        !layout.contains(monitor))
        return std::nullopt;
    const double scaleX = double(picture.width()) / layout.width();
    const double scaleY = double(picture.height()) / layout.height();
    // One scale for both directions, up to the rounding of a scaled layout to whole pixels.
    if (std::abs(scaleX * layout.height() - picture.height()) > 1.0)
        return std::nullopt;
    auto edge = [](int logical, int origin, double scale) {
        return static_cast<int>(std::lround((logical - origin) * scale));
    };
    const int left = edge(monitor.left(), layout.left(), scaleX);
    const int top = edge(monitor.top(), layout.top(), scaleY);
    const int right =
        std::min(edge(monitor.left() + monitor.width(), layout.left(), scaleX), picture.width());
    const int bottom =
        std::min(edge(monitor.top() + monitor.height(), layout.top(), scaleY), picture.height());
    MonitorPart part;
    part.source = QRect(left, top, right - left, bottom - top);
    part.target = QSize(static_cast<int>(std::lround(monitor.width() * ratio)),
                        static_cast<int>(std::lround(monitor.height() * ratio)));
    if (part.source.isEmpty() || part.target.isEmpty())
        return std::nullopt;
    return part;
}

QImage MonitorPart::Cut(const QImage& picture) const {
    QImage out(target, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(Qt::black);
    QPainter painter(&out);
    // Scaled pictures are averaged, not sampled: a monitor at half the picture's scale gets
    // each pixel from the two by two pixels that show it.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, source.size() != target);
    if (source.size() == target) {
        painter.drawImage(QPoint(0, 0), picture, source);
    } else {
        const QImage part =
            picture.copy(source).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPoint(0, 0), part);
    }
    return out;
}

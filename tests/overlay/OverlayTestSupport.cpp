#include "OverlayTestSupport.h"

#include "overlay/FrmCutPic.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <vector>

Rgb PatternPixel(int32_t x, int32_t y, int32_t width, int32_t height, int variant) {
    const int r = 60 + static_cast<int>(int64_t{x} * 135 / (width > 0 ? width : 1));
    const int b = 60 + static_cast<int>(int64_t{y} * 135 / (height > 0 ? height : 1));
    const int g = 100 + 30 * (variant % 3);
    const uint32_t cell = (static_cast<uint32_t>(x / 4) * 73856093u) ^
                          (static_cast<uint32_t>(y / 4) * 19349663u) ^
                          (static_cast<uint32_t>(variant) * 83492791u);
    const int texture = static_cast<int>((cell >> 7) % 3) * 50 - 50; // -50, 0 or +50
    return {r + texture, g + texture, b + texture};
}

QImage PatternImage(int32_t width, int32_t height, int variant) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int32_t y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            const Rgb p = PatternPixel(x, y, width, height, variant);
            line[x] = qRgb(p.r, p.g, p.b);
        }
    }
    return image;
}

GrabStatus FakeScreenGrabber::Grab(int32_t x, int32_t y, const BgrTarget& target) {
    if (target.width < 1 || target.height < 1 || x < 0 || y < 0 || x + target.width > width_ ||
        y + target.height > height_)
        return GrabStatus::GrabFailed;
    watchedVisibleAtGrab = watched && watched->isVisible();
    lastVariant = grabs++;
    for (int32_t row = 0; row < target.height; ++row) {
        // Bottom-up: the first row in the block is the rectangle's last.
        uint8_t* out = target.pixels + ptrdiff_t{target.height - 1 - row} * target.stride;
        for (int32_t col = 0; col < target.width; ++col) {
            const Rgb p = PatternPixel(x + col, y + row, width_, height_, lastVariant);
            out[3 * col] = static_cast<uint8_t>(p.b);
            out[3 * col + 1] = static_cast<uint8_t>(p.g);
            out[3 * col + 2] = static_cast<uint8_t>(p.r);
        }
    }
    return GrabStatus::Ok;
}

namespace {

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    longjmp(trap->jump, 1);
}

// The libjpeg part on its own, so that no local of the function that calls setjmp changes
// between setjmp and a longjmp: the picture lives in the caller's frame.
bool DecodeJpeg(const QByteArray& file, QImage* out, std::string* message) {
    jpeg_decompress_struct info{};
    JpegErrorTrap trap{};
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnJpegError;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        *message = std::string("libjpeg: ") + trap.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *out = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                  QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage DecodePayload(const std::string& base64, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return QImage();
    };
    for (char c : base64) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' ||
                             c == '\r' || c == '\n';
        if (!allowed)
            return fail("not Base64 text");
    }
    const QByteArray file =
        QByteArray::fromBase64(QByteArray::fromStdString(base64).replace("\r\n", ""));
    if (file.size() < 4)
        return fail("payload too short");
    QImage image;
    std::string message;
    if (!DecodeJpeg(file, &image, &message))
        return fail(message);
    return image;
}

double MeanDifference(const QImage& decoded, const QImage& source, int left, int top) {
    double total = 0;
    int64_t count = 0;
    for (int y = 0; y < decoded.height(); ++y) {
        for (int x = 0; x < decoded.width(); ++x) {
            const int sx = left + x;
            const int sy = top + y;
            if (sx < 0 || sy < 0 || sx >= source.width() || sy >= source.height())
                return 255; // a crop that reaches outside the source cannot match
            const QRgb a = decoded.pixel(x, y);
            const QRgb b = source.pixel(sx, sy);
            total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                     std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    }
    return count ? total / static_cast<double>(count) : 255;
}

int RunModal(TFrmCutPic& form, const std::function<void()>& script, bool* timedOut, int timeoutMs) {
    bool expired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &form, [&] {
        expired = true;
        form.Close();
    });
    watchdog.start(timeoutMs);
    QTimer::singleShot(0, &form, [&] {
        if (!QTest::qWaitForWindowExposed(&form)) {
            ADD_FAILURE() << "the overlay was not exposed";
            form.Close();
            return;
        }
        script();
    });
    const int result = form.ShowModal();
    watchdog.stop();
    if (timedOut)
        *timedOut = expired;
    return result;
}

int RunChildTest(const QString& testName, const QStringList& environment, QString* output) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        const qsizetype eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=") + testName});
    if (!child.waitForStarted(10000)) {
        if (output)
            *output = QStringLiteral("could not start the child: ") + child.errorString();
        return -1;
    }
    child.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return -2;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -3;
}

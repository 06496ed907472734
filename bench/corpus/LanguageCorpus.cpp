/*
 * Reads two text files per language from the corpus folder, the interface sentences and the prose,
 * and draws each as one picture in that language's font. Each picture is paired with the request
 * code and the models from a fixed table. Draw sizes the picture to its widest line and sets one
 * line per row. It also records the lines as the sample's expected text. TurnedPicture rotates a
 * finished picture by quarter turns for the direction tests.
 */
#include "corpus/LanguageCorpus.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTransform>

namespace {

// Blank pixels left on every side of the text.
constexpr int kMargin = 12;
// 96 dots per inch is about 3779.5 dots per metre, rounded here. Every picture carries this
// resolution.
constexpr int kDotsPerMeterAt96Dpi = 3780;

// blanksCount false is stored inverted as the sample's `chinese` flag in Draw, so JAP is scored as
// if blanks did not count.
struct Language {
    const char* languageType;
    const char* models;
    const char* font;
    bool blanksCount;
};

// The command line's models are those the provider reads the language with.
constexpr Language kLanguages[] = {
    {"ENG", "eng", "DejaVu Sans", true},          {"JAP", "jpn+eng", "Noto Sans CJK JP", false},
    {"KOR", "kor+eng", "Noto Sans CJK KR", true}, {"FRE", "fra+eng", "DejaVu Sans", true},
    {"SPA", "spa+eng", "DejaVu Sans", true},      {"POR", "por+eng", "DejaVu Sans", true},
    {"GER", "deu+eng", "DejaVu Sans", true},      {"ITA", "ita+eng", "DejaVu Sans", true},
    {"RUS", "rus+eng", "DejaVu Sans", true},
};

// Blank lines are dropped, so each kept line becomes exactly one drawn row and one expected line.
// An unreadable file throws.
std::vector<QString> ReadLines(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<QString> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(QString::fromStdString(line));
    return lines;
}

CorpusSample Draw(std::string name, const std::vector<QString>& lines, const char* family,
                  int pixelSize, bool dark, bool blanksCount) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    // QFontInfo reports the family actually resolved. If the requested family is not part of that
    // name, the font was substituted, and drawing stops rather than use a fallback.
    if (!QFontInfo(font).family().contains(family))
        throw std::runtime_error(std::string("the font ") + family + " is missing");
    const QFontMetrics metrics(font);
    // Rows are one and a half font sizes apart in whole pixels: 12 px gives 18, 13 px gives 19.
    const int pitch = pixelSize * 3 / 2;
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Height example: four lines at 16 px, pitch 24, give 4*24 + 24 = 120 pixels.
    QImage image(widest + 2 * kMargin, static_cast<int>(lines.size()) * pitch + 2 * kMargin,
                 QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt96Dpi);
    image.fill(dark ? QColor(0x20, 0x21, 0x24) : QColor(Qt::white));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(dark ? QColor(0xe8, 0xea, 0xed) : QColor(0x20, 0x21, 0x24));
    // Centres the font's line height in the row, then steps down by the ascent to reach the
    // baseline.
    const int baselineInRow = (pitch - metrics.height()) / 2 + metrics.ascent();
    CorpusSample sample{std::move(name), {}, {}, !blanksCount};
    for (std::size_t row = 0; row < lines.size(); ++row) {
        painter.drawText(kMargin, kMargin + pitch * static_cast<int>(row) + baselineInRow,
                         lines[row]);
        sample.lines.push_back(lines[row].toStdString());
    }
    // The painter is ended before the image is copied into the sample, so all drawing is finished
    // in it.
    painter.end();
    sample.picture = image;
    return sample;
}

} // namespace

std::vector<LanguageSample> MakeLanguageCorpus(const std::string& corpusFolder) {
    std::vector<LanguageSample> samples;
    // Counts languages so that sizes cycle by turn % 3: turn 0 gives 12 and 16 px, turn 1 gives 14
    // and 18, turn 2 gives 16 and 20, and turn 3 starts again at 12 and 16.
    int turn = 0;
    for (const Language& language : kLanguages) {
        const std::string stem = corpusFolder + "/languages/" + language.languageType;
        // Sizes go round 12 to 20 px from language to language.
        const int uiSize = 12 + 2 * (turn % 3);
        const int proseSize = 16 + 2 * (turn % 3);
        ++turn;
        const std::string code = language.languageType;
        // The interface sample is drawn light and the prose dark, with names such as "RUS ui 12px
        // light".
        samples.push_back(
            {code, language.models,
             Draw(code + " ui " + std::to_string(uiSize) + "px light", ReadLines(stem + "-ui.txt"),
                  language.font, uiSize, false, language.blanksCount)});
        samples.push_back({code, language.models,
                           Draw(code + " prose " + std::to_string(proseSize) + "px dark",
                                ReadLines(stem + "-prose.txt"), language.font, proseSize, true,
                                language.blanksCount)});
    }
    return samples;
}

QImage TurnedPicture(const QImage& upright, int direction) {
    // Qt turns clockwise for positive angles (its y axis points down).
    QImage turned = upright.transformed(QTransform().rotate(-90.0 * direction));
    // The resolution is copied from the upright picture so that the turned one carries the same
    // dots per metre.
    turned.setDotsPerMeterX(upright.dotsPerMeterX());
    turned.setDotsPerMeterY(upright.dotsPerMeterY());
    return turned;
}

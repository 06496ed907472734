#pragma once

// The OCR benchmark's corpus: pictures of text as screens show it, drawn with Qt from the
// ground-truth text files of this folder (see extract-text), with the lines each picture
// holds in reading order. Needs a QGuiApplication (the offscreen platform will do).

#include <string>
#include <vector>

#include <QImage>

struct CorpusSample {
    std::string name;               // e.g. "zh-ui 14px light"
    QImage picture;                 // RGB, 96 dpi
    std::vector<std::string> lines; // the text drawn, UTF-8, in reading order
    bool chinese = false;           // holds Chinese text: blanks do not count
};

// The samples of the corpus: Chinese interface sentences, English prose, a terminal,
// source code and a table, at 12 to 20 px, light and dark. `corpusFolder` holds the text
// files. Throws std::runtime_error when a file cannot be read.
std::vector<CorpusSample> MakeCorpus(const std::string& corpusFolder);

// A dense full screen: 1920 x 1080, four columns of English and Chinese paragraphs at
// 14 px, about 200 lines; its lines in column order.
CorpusSample MakeDenseScreen(const std::string& corpusFolder, int width = 1920, int height = 1080);

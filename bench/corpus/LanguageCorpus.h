#pragma once

// The language benchmark's corpus: the machine's own translations of interface messages in
// each language of the recognition request but Chinese (see extract-languages), drawn as
// screens show them, interface sentences and prose, at 12 to 20 px, light and dark. Needs
// a QGuiApplication (the offscreen platform will do).

#include <string>
#include <vector>

#include "corpus/OcrCorpus.h"

struct LanguageSample {
    std::string languageType; // the request's code: "JAP", "RUS", ...
    std::string models;       // Tesseract's languages the command line reads it with
    CorpusSample sample;      // upright; `chinese` set where blanks do not count
};

// Two samples per language: its interface sentences and its prose. `corpusFolder` holds
// languages/. Throws std::runtime_error when a file cannot be read.
std::vector<LanguageSample> MakeLanguageCorpus(const std::string& corpusFolder);

// The picture with its text turned by `direction` quarter turns counter-clockwise, as the
// recognition's direction counts them (1: the top of the text points left).
QImage TurnedPicture(const QImage& upright, int direction);

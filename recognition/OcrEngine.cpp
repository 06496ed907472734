/*
 * Builds one engine's line recognisers from a language's models and decides which one reads each
 * model. The alphabetic Tesseract recogniser always exists. The script recogniser, the merged
 * reader and the PP-OCR line reader exist only when the language asks for them.
 */
#include "recognition/OcrEngine.h"

#include <exception>

#include "recognition/HangulLineRecogniser.h"
#include "recognition/PpOcrLineRecogniser.h"

OcrEngine::OcrEngine(const LanguageModels& language, const std::string& hanLineModels)
    : language_(language), latin_(language.alphabetic) {
    if (language.HasScriptModel())
        chinese_.emplace(language.script);
    if (chinese_ && language.mergesAlphabeticReading)
        merged_ = std::make_unique<HangulLineRecogniser>(*chinese_, latin_);
    if (hanLineModels.empty() || !language.rereadsHanLines)
        return;
    try {
        hanLines_ = std::make_unique<PpOcrLineRecogniser>(hanLineModels);
    } catch (const std::exception& error) {
        hanLineProblem_ = error.what();
    }
}

// For Chinese, the merged reader wins over the script model alone; Latin, or a language without a
// script model, falls back to the alphabetic recogniser.
LineRecogniser& OcrEngine::Recogniser(OcrModel model) {
    if (model == OcrModel::Chinese && merged_)
        return *merged_;
    if (model == OcrModel::Chinese && chinese_)
        return *chinese_;
    return latin_;
}

LineRecogniser& OcrEngine::ScriptModelAlone() {
    if (chinese_)
        return *chinese_;
    return latin_;
}

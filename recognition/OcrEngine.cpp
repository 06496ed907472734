#include "recognition/OcrEngine.h"

OcrEngine::OcrEngine(const LanguageModels& language)
    : language_(language), latin_(language.alphabetic) {
    if (language.HasScriptModel())
        chinese_.emplace(language.script);
}

LineRecogniser& OcrEngine::Recogniser(OcrModel model) {
    if (model == OcrModel::Chinese && chinese_)
        return *chinese_;
    return latin_;
}

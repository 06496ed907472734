#include "recognition/OcrEngine.h"

#include <exception>

#include "recognition/PpOcrLineRecogniser.h"

OcrEngine::OcrEngine(const std::string& hanLineModels)
    : latin_(kLatinLanguages), chinese_(kChineseLanguages) {
    if (hanLineModels.empty())
        return;
    try {
        hanLines_ = std::make_unique<PpOcrLineRecogniser>(hanLineModels);
    } catch (const std::exception& error) {
        hanLineProblem_ = error.what();
    }
}

LineRecogniser& OcrEngine::Recogniser(OcrModel model) {
    return model == OcrModel::Latin ? latin_ : chinese_;
}

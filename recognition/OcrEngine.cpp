#include "recognition/OcrEngine.h"

OcrEngine::OcrEngine() : latin_(kLatinLanguages), chinese_(kChineseLanguages) {}

LineRecogniser& OcrEngine::Recogniser(OcrModel model) {
    return model == OcrModel::Latin ? latin_ : chinese_;
}

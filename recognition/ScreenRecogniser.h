#pragma once

#include <atomic>
#include <chrono>

#include "recognition/ImageDecoder.h"
#include "recognition/OcrEngine.h"
#include "recognition/OcrEnginePool.h"

// Reads the text of a screen region as the cloud service does. The region is laid out
// once (light text on dark is turned to dark on light first): one uniform block for
// terminal output, code, tables and single columns, blocks in reading order where there
// are columns. Each block is cut between its lines into strips, which are recognised at
// the same time on as many engines of the pool as are free, then put together in order.
// Small text is read at screen size first and enlarged only where it reads poorly, or at
// once when the block's first strip read poorly at screen size. How each strip is read
// does not depend on the number of engines, so the text does not either. When the engines
// have the PP-OCR model, the lines in which Tesseract found Han characters are then read
// again with it, on the free engines too (HanLineQueue). Punctuation comes back full-width
// in Chinese context and ASCII in Latin context, without blanks between Chinese
// characters.
class ScreenRecogniser {
public:
    explicit ScreenRecogniser(OcrEnginePool& engines) : engines_(engines) {}

    // Throws RecognitionTimedOut when the recognition takes longer than `timeLimit`
    // (counted from the moment the first engine is free), RecognitionCancelled soon after
    // `cancel` turns true, std::runtime_error when an engine fails.
    OcrResult Recognise(const GrayImage& image,
                        std::chrono::milliseconds timeLimit = std::chrono::hours(24),
                        const std::atomic<bool>* cancel = nullptr);

private:
    OcrEnginePool& engines_;
};

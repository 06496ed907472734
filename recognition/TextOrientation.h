#pragma once

#include "recognition/ImageDecoder.h"
#include "recognition/LineRecogniser.h"
#include "recognition/OcrEngine.h"
#include "recognition/OcrEnginePool.h"

// How a picture of text is turned, in the cloud service's `direction` convention: the
// number of quarter turns clockwise that make its text upright. 1 is text turned 90
// degrees counter-clockwise, 2 upside down, 3 turned 90 degrees clockwise.
constexpr int kUnknownDirection = -1;

// The picture turned `quarterTurns` (0 to 3) times 90 degrees clockwise.
GrayImage Rotated(const GrayImage& image, int quarterTurns);

// Finds how the text of a picture of dark text on a light background is turned: 0 to 3,
// or kUnknownDirection when no way reads clearly better than the others. Tesseract's
// orientation detection guesses poorly on the small text of screens, so the engine reads
// a short probe of the main block (the widest line of the block with the most lines) the
// way each turn would put it, and the turn whose reading is most confident wins. A picture
// whose probe reads surely one way and poorly upside down is told after two reads; a
// picture with too little text to lay out, or with no line of text either way (a word or two),
// counts as upright at once. A picture with text both ways (a vertical label beside horizontal
// text) goes by its main block. Throws as LineRecogniser::Read.
// The probe is read both ways at once when another engine of `engines` is free.
int FindTextDirection(const GrayImage& image, OcrEnginePool& engines, OcrEngine& engine,
                      const RecognitionControl& control);

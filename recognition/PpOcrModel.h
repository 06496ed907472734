#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recognition/ImageDecoder.h"
#include "recognition/PixelRect.h"

// What the model read in one line of text.
struct PpOcrText {
    std::string text; // UTF-8, as the model wrote it (blanks included)
    // The mean probability of the characters kept, 0 to 100; 0 for no text.
    float confidence = 0;
};

// PaddleOCR's PP-OCRv4 text line recogniser (Chinese with Latin script and digits) on
// OpenCV's dnn module: the graph rewritten by scripts/ppocr-models so that OpenCV 4.6 runs
// it at any line width, and its key list. A line is scaled to kInputHeight pixels in
// proportion (kMinInputWidth wide at least, the rest filled with the mid-grey of the
// normalised input), its pixels mapped to -1..1, and the network's per-column character
// probabilities decoded greedily (CTC: index 0 is the blank, 1 to 6623 the keys, 6624 a
// space; repeats collapse). A model keeps state between calls and is not thread-safe: each
// one is used by one thread at a time.
class PpOcrModel {
public:
    static constexpr const char* kGraphFile = "ch_PP-OCRv4_rec.onnx";
    static constexpr const char* kKeysFile = "ppocr_keys_v1.txt";
    static constexpr int kInputHeight = 48;
    static constexpr int kMinInputWidth = 320;
    // Longer lines are squeezed to this width (the graph was checked up to it).
    static constexpr int kMaxInputWidth = 4096;

    // Loads the graph and the keys from `folder`. Throws std::runtime_error naming the file
    // that is missing or cannot be used.
    explicit PpOcrModel(const std::string& folder);
    ~PpOcrModel();
    PpOcrModel(const PpOcrModel&) = delete;
    PpOcrModel& operator=(const PpOcrModel&) = delete;

    // Reads the one line of text within `area` of the picture (dark or light text).
    // Throws std::runtime_error when the network fails.
    PpOcrText ReadLine(const GrayImage& image, const PixelRect& area);

    // Whether `folder` holds the files the model is loaded from.
    static bool FilesPresent(const std::string& folder);

private:
    struct Network;
    std::unique_ptr<Network> network_;
    std::vector<std::string> keys_;
};

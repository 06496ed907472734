/*
 * Wraps an ONNX text-line network run by OpenCV's dnn module. The constructor checks the files,
 * reads the key list and loads the graph. ReadLine crops the area, builds the normalised input
 * tensor, runs the network and decodes its per-column class scores into text with a mean
 * confidence. Key i stands for class i + 1, with class 0 the blank and the last class a space.
 */
#include "recognition/PpOcrModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The network's classes beside the keys: the CTC blank first, a space last.
constexpr int kBlank = 0;

std::vector<std::string> ReadKeys(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the PP-OCR key list " + path);
    std::vector<std::string> keys;
    // Each line of the file is one key, in class order; a carriage return left by CRLF endings is
    // dropped, and empty lines are kept as keys.
    for (std::string key; std::getline(in, key);) {
        if (!key.empty() && key.back() == '\r')
            key.pop_back();
        keys.push_back(std::move(key));
    }
    return keys;
}

// The line as the network takes it: 1 x 3 x 48 x width, grey in all three channels,
// (x / 255 - 0.5) / 0.5, zero (mid-grey) right of the text.
cv::Mat InputBlob(const GrayImage& image, const PixelRect& area) {
    // Wraps the picture's bytes without copying them, taking image.pixels to hold exactly width
    // bytes per row; the Mat is only read from.
    const cv::Mat whole(image.height, image.width, CV_8UC1,
                        const_cast<unsigned char*>(image.pixels.data()));
    const cv::Mat line = whole(cv::Rect(area.x, area.y, area.width, area.height));
    // A 20 x 200 area gives scale 48 / 20 = 2.4 and a text width of 480; a 10 x 2000 area gives
    // 9600, which is clamped to 4096.
    const double scale = static_cast<double>(PpOcrModel::kInputHeight) / area.height;
    const int textWidth = std::clamp(static_cast<int>(std::lround(area.width * scale)), 1,
                                     PpOcrModel::kMaxInputWidth);
    cv::Mat resized;
    cv::resize(line, resized, cv::Size(textWidth, PpOcrModel::kInputHeight), 0, 0,
               cv::INTER_LINEAR);
    cv::Mat normalised;
    // x * 2 / 255 - 1 equals (x / 255 - 0.5) / 0.5, so 0 maps to -1, 255 to 1, and the blob's
    // zeros are mid-grey.
    resized.convertTo(normalised, CV_32F, 2.0 / 255.0, -1.0);

    // A text 100 pixels wide is padded to 320, and the zeros right of it stay as padding.
    const int width = std::max(textWidth, PpOcrModel::kMinInputWidth);
    const int dims[] = {1, 3, PpOcrModel::kInputHeight, width};
    cv::Mat blob(4, dims, CV_32F, cv::Scalar(0));
    for (int channel = 0; channel < 3; ++channel) {
        // Each plane is a view into the blob's memory for that channel, so copying into it fills
        // the blob directly.
        cv::Mat plane(PpOcrModel::kInputHeight, width, CV_32F, blob.ptr<float>(0, channel));
        normalised.copyTo(plane(cv::Rect(0, 0, textWidth, PpOcrModel::kInputHeight)));
    }
    return blob;
}

} // namespace

struct PpOcrModel::Network {
    cv::dnn::Net net;
};

PpOcrModel::PpOcrModel(const std::string& folder) : network_(std::make_unique<Network>()) {
    const std::string graph = (std::filesystem::path(folder) / kGraphFile).string();
    if (!std::filesystem::is_regular_file(graph))
        throw std::runtime_error("no PP-OCR model " + graph);
    keys_ = ReadKeys((std::filesystem::path(folder) / kKeysFile).string());
    // The provider reads on one engine per core already: more threads per network would
    // only compete with the other engines.
    cv::setNumThreads(1);
    try {
        network_->net = cv::dnn::readNetFromONNX(graph);
    } catch (const cv::Exception& error) {
        throw std::runtime_error("cannot load the PP-OCR model " + graph + ": " + error.msg);
    }
    network_->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    network_->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

PpOcrModel::~PpOcrModel() = default;

bool PpOcrModel::FilesPresent(const std::string& folder) {
    const std::filesystem::path path(folder);
    std::error_code error;
    // The error_code overloads make a missing or unreadable path answer false instead of throwing.
    return std::filesystem::is_regular_file(path / kGraphFile, error) &&
           std::filesystem::is_regular_file(path / kKeysFile, error);
}

PpOcrText PpOcrModel::ReadLine(const GrayImage& image, const PixelRect& area) {
    // An area outside the picture would make the crop fail, so it is rejected first as
    // std::invalid_argument, apart from the network errors below.
    if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 ||
        area.Right() > image.width || area.Bottom() > image.height)
        throw std::invalid_argument("the line lies outside the picture");
    cv::Mat scores;
    try {
        network_->net.setInput(InputBlob(image, area));
        scores = network_->net.forward();
    } catch (const cv::Exception& error) {
        throw std::runtime_error("the PP-OCR model failed: " + error.msg);
    }
    // (1, T, classes): the probabilities of each class in each of T columns.
    if (scores.dims != 3 || scores.size[0] != 1 ||
        scores.size[2] != static_cast<int>(keys_.size()) + 2)
        throw std::runtime_error("the PP-OCR model does not match its key list");
    // The class count was checked to be the key count plus 2, so classes - 1 is the space.
    const int steps = scores.size[1];
    const int classes = scores.size[2];
    PpOcrText result;
    double probabilitySum = 0;
    int kept = 0;
    int previous = kBlank;
    for (int t = 0; t < steps; ++t) {
        const float* row = scores.ptr<float>(0, t);
        const int best = static_cast<int>(std::max_element(row, row + classes) - row);
        // Greedy CTC example: column bests 0, 5, 5, 0, 5, 7 give keys_[4], keys_[4], keys_[6],
        // because the repeated 5 collapses and the blank between lets the next 5 count again.
        if (best != kBlank && best != previous) {
            result.text += best == classes - 1 ? std::string(" ") : keys_[best - 1];
            // Only columns that add a character count toward the mean.
            probabilitySum += row[best];
            ++kept;
        }
        previous = best;
    }
    // With no character kept, the text stays empty and the confidence stays 0; kept probabilities
    // 0.9 and 0.7 give 80.
    if (kept > 0)
        result.confidence = static_cast<float>(100.0 * probabilitySum / kept);
    return result;
}

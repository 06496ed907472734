#pragma once

// What the OCR benchmarks share: the provider in the benchmark's process, the Tesseract
// command line beside it, and the character error rate.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "provider/ProviderTestSupport.h"

namespace httplib {
class SSLClient;
}

using BenchClock = std::chrono::steady_clock;

double Seconds(BenchClock::duration duration);

// The picture as a quality-95 JPEG, as the program sends it.
std::string Jpeg(const QImage& picture);

void WriteFile(const std::string& path, const std::string& bytes);

// The files the Tesseract command line reads for one sample: the JPEG as sent
// (`folder`/sample.jpg) and that picture enlarged twice (`folder`/sample-2x.png).
struct SampleFiles {
    std::string jpeg;
    std::string enlarged;
};
SampleFiles WriteSampleFiles(const std::string& jpeg, const std::string& folder);

// The processor time of this process (the provider's engines and the client) so far.
double OwnCpuSeconds();

// Runs a program with OMP_THREAD_LIMIT=1 and returns what it printed on stdout; its
// processor time in `cpuSeconds` when given. Throws when it cannot run or fails.
std::string RunCommand(const std::vector<std::string>& arguments, double* cpuSeconds = nullptr);

// The Tesseract command line on a picture file with `languages` ("chi_sim+eng"), in its
// default mode or (`uniformBlock`) with --psm 6.
std::vector<std::string> TesseractCommand(const std::string& picture, const std::string& languages,
                                          bool uniformBlock);

// The edit distance between the text read and the text drawn over the length of the text
// drawn, in characters, in percent. Blanks do not count when `ignoreBlanks` (Chinese and
// Japanese text); otherwise every run of blanks and line breaks counts as one blank.
double ErrorRate(const std::string& truth, const std::string& read, bool ignoreBlanks);

// The lines, each followed by a line break.
std::string Joined(const std::vector<std::string>& lines);

double Median(std::vector<double> values);

// The local provider in this process with `engines` engines (with the PP-OCR model in
// `hanLineModels` when it is not empty), and a client of it.
class BenchProvider {
public:
    explicit BenchProvider(std::size_t engines, const std::string& hanLineModels = {});
    ~BenchProvider();

    struct Reading {
        std::vector<std::string> lines;
        int direction = 0; // 0 when the reply tells none
    };

    // The lines of the reply to the program's request for `jpeg` (with detect_direction);
    // throws when the reply is an error.
    std::vector<std::string> Recognise(const std::string& jpeg);

    // The same request with `languageType` added when not empty, and without
    // detect_direction when `detectDirection` is false.
    Reading RecogniseIn(const std::string& jpeg, const std::string& languageType,
                        bool detectDirection = true);

private:
    TempFolder folder_{"ocrsnap-ocr-bench"};
    RunningProvider running_;
    std::string token_;
    std::unique_ptr<httplib::SSLClient> client_;
};

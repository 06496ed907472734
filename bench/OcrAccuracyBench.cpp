// The local provider's recognition against the Tesseract command line, on the same pictures
// in the same run: per sample of the corpus (bench/corpus), the character error rate of the
// provider beside the command line in its default mode, with --psm 6, and with the picture
// enlarged twice and --psm 6; then the time of a dense full screen (1920 x 1080, four
// columns) at the provider beside the command line's (default mode, one OpenMP thread),
// in alternating pairs; then the largest picture the provider accepts, full of text.
//
// The provider runs in this process with two engines (one per core of the reference
// machine) and gets each picture as the program sends it: a quality-95 JPEG in Base64.
// The command line reads the same JPEG file. Needs `tesseract` (package tesseract-ocr).
//
//   bench_OcrAccuracyBench [--only TEXT] [--pairs N] [--no-largest] [--write-corpus FOLDER]
//
// --only keeps the samples whose name holds TEXT; --pairs sets the number of timed pairs
// of the dense screen (3, 0 for none); --no-largest leaves out the largest picture; --write-corpus
// writes the pictures (JPEG and PNG) and their text to a folder instead of measuring.
//
// Error rate: the edit distance between the text read and the text drawn, over the length
// of the text drawn, in characters. Blanks do not count for samples with Chinese text; in
// the others every run of blanks and line breaks counts as one blank.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "corpus/OcrCorpus.h"
#include "recognition/OpenMpLimit.h"
#include "support/OcrBenchSupport.h"

namespace {

using Clock = BenchClock;
constexpr std::size_t kEngines = 2;
constexpr const char* kLanguages = "chi_sim+eng";

std::vector<std::string> CommandLine(const std::string& picture, bool uniformBlock) {
    return TesseractCommand(picture, kLanguages, uniformBlock);
}

struct Options {
    std::string only;
    int pairs = 3;
    bool largest = true;
    std::string corpusOut;
    bool selected = true; // by scripts/bench's --benchmark_filter, as the other benchmarks
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else if (flag == "--pairs" && i + 1 < argc)
            options.pairs = std::max(0, std::atoi(argv[++i]));
        else if (flag == "--no-largest")
            options.largest = false;
        else if (flag == "--write-corpus" && i + 1 < argc)
            options.corpusOut = argv[++i];
        else if (flag.starts_with("--benchmark_filter="))
            options.selected = std::regex_search("OcrAccuracy", std::regex(flag.substr(19)));
        // Other options (those scripts/bench passes to every benchmark) are not ours.
    }
    return options;
}

struct Row {
    std::string name;
    double provider, plain, block, enlarged;
    double providerSeconds, plainSeconds;
};

void PrintRow(const Row& row) {
    const double best = std::min({row.plain, row.block, row.enlarged});
    std::printf("| %-22s | %6.2f | %6.2f | %6.2f | %6.2f | %+6.2f | %5.2f | %5.2f |\n",
                row.name.c_str(), row.provider, row.plain, row.block, row.enlarged,
                row.provider - best, row.providerSeconds, row.plainSeconds);
    std::fflush(stdout);
}

Row MeasureSample(BenchProvider& provider, const CorpusSample& sample, const std::string& folder) {
    const std::string jpeg = Jpeg(sample.picture);
    const std::string jpegPath = folder + "/sample.jpg";
    const std::string enlargedPath = folder + "/sample-2x.png";
    WriteFile(jpegPath, jpeg);
    QImage decoded;
    decoded.loadFromData(QByteArray::fromStdString(jpeg), "JPG");
    QImage enlarged =
        decoded.scaled(decoded.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    enlarged.setDotsPerMeterX(decoded.dotsPerMeterX() * 2);
    enlarged.setDotsPerMeterY(decoded.dotsPerMeterY() * 2);
    enlarged.save(QString::fromStdString(enlargedPath), "PNG");

    const std::string truth = Joined(sample.lines);
    Row row{sample.name, 0, 0, 0, 0, 0, 0};
    auto start = Clock::now();
    row.provider = ErrorRate(truth, Joined(provider.Recognise(jpeg)), sample.chinese);
    row.providerSeconds = Seconds(Clock::now() - start);
    start = Clock::now();
    row.plain = ErrorRate(truth, RunCommand(CommandLine(jpegPath, false)), sample.chinese);
    row.plainSeconds = Seconds(Clock::now() - start);
    row.block = ErrorRate(truth, RunCommand(CommandLine(jpegPath, true)), sample.chinese);
    row.enlarged = ErrorRate(truth, RunCommand(CommandLine(enlargedPath, true)), sample.chinese);
    return row;
}

void WriteCorpus(const std::vector<CorpusSample>& samples, const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (const CorpusSample& sample : samples) {
        std::string stem = sample.name;
        std::replace(stem.begin(), stem.end(), ' ', '-');
        WriteFile(folder + "/" + stem + ".jpg", Jpeg(sample.picture));
        WriteFile(folder + "/" + stem + ".txt", Joined(sample.lines));
        sample.picture.save(QString::fromStdString(folder + "/" + stem + ".png"), "PNG");
    }
    std::printf("wrote %zu samples to %s\n", samples.size(), folder.c_str());
}

} // namespace

int main(int argc, char** argv) {
    RestartWithOneOpenMpThread(argv);
    const Options options = ParseOptions(argc, argv);
    if (!options.selected)
        return 0;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    try {
        const std::string corpusFolder = OCRSNAP_SOURCE_DIR "/bench/corpus";
        std::vector<CorpusSample> corpus = MakeCorpus(corpusFolder);
        corpus.push_back(MakeDenseScreen(corpusFolder));
        if (!options.only.empty())
            std::erase_if(corpus, [&](const CorpusSample& sample) {
                return sample.name.find(options.only) == std::string::npos;
            });
        if (!options.corpusOut.empty()) {
            WriteCorpus(corpus, options.corpusOut);
            return 0;
        }

        TempFolder folder("ocrsnap-ocr-bench-pictures");
        BenchProvider provider(kEngines);
        std::printf("Character error rate in %% (provider, Tesseract command line: default, "
                    "--psm 6, enlarged 2x and --psm 6), the provider's excess over the best "
                    "mode, and seconds (provider, command line default)\n\n");
        std::printf("| sample | provider | CLI | CLI psm 6 | CLI 2x psm 6 | vs best | "
                    "provider s | CLI s |\n|---|---|---|---|---|---|---|---|\n");
        std::vector<Row> rows;
        for (const CorpusSample& sample : corpus) {
            rows.push_back(MeasureSample(provider, sample, folder.Path()));
            PrintRow(rows.back());
        }
        if (!rows.empty()) {
            const auto mean = [&](double Row::*field) {
                double sum = 0;
                for (const Row& row : rows)
                    sum += row.*field;
                return sum / static_cast<double>(rows.size());
            };
            Row means{"mean",
                      mean(&Row::provider),
                      mean(&Row::plain),
                      mean(&Row::block),
                      mean(&Row::enlarged),
                      mean(&Row::providerSeconds),
                      mean(&Row::plainSeconds)};
            PrintRow(means);
            const double bestMean = std::min({means.plain, means.block, means.enlarged});
            const bool eachWithin = std::all_of(rows.begin(), rows.end(), [](const Row& row) {
                return row.provider <= std::min({row.plain, row.block, row.enlarged}) + 1.0;
            });
            std::printf("\nEvery sample within 1 point of the best mode: %s\n",
                        eachWithin ? "yes" : "NO");
            std::printf("Mean below the best mode's mean (%.2f): %s\n", bestMean,
                        means.provider < bestMean ? "yes" : "NO");
        }

        // The dense screen's time: provider request against the command line, in turns.
        const CorpusSample dense = MakeDenseScreen(corpusFolder);
        const std::string jpeg = Jpeg(dense.picture);
        const std::string path = folder.Path() + "/dense.jpg";
        WriteFile(path, jpeg);
        if (options.pairs > 0)
            provider.Recognise(jpeg); // every engine made and warm
        std::vector<double> ratios, providerTimes, commandTimes;
        for (int pair = 0; pair < options.pairs; ++pair) {
            auto start = Clock::now();
            const double cpuBefore = OwnCpuSeconds();
            provider.Recognise(jpeg);
            const double providerCpu = OwnCpuSeconds() - cpuBefore;
            providerTimes.push_back(Seconds(Clock::now() - start));
            start = Clock::now();
            double commandCpu = 0;
            RunCommand(CommandLine(path, false), &commandCpu);
            commandTimes.push_back(Seconds(Clock::now() - start));
            ratios.push_back(providerTimes.back() / commandTimes.back());
            // Processor time tells how much work each did; on a busy machine the wall
            // clock also tells how much of the cores the others left.
            std::printf("\n%s, pair %d: provider %.2f s (%.2f s of processor time), command "
                        "line %.2f s (%.2f s), ratio %.2f",
                        dense.name.c_str(), pair + 1, providerTimes.back(), providerCpu,
                        commandTimes.back(), commandCpu, ratios.back());
        }
        if (options.pairs > 0)
            std::printf("\n%s: median provider %.2f s, command line %.2f s, ratio %.2f (bound "
                        "0.50)\n",
                        dense.name.c_str(), Median(providerTimes), Median(commandTimes),
                        Median(ratios));

        if (options.largest) {
            // The largest picture the provider accepts, full of text at 14 px.
            const CorpusSample largest = MakeDenseScreen(corpusFolder, 4096, 4096);
            const std::string picture = Jpeg(largest.picture);
            const auto start = Clock::now();
            const double cpuBefore = OwnCpuSeconds();
            try {
                const std::size_t lines = provider.Recognise(picture).size();
                std::printf("%s: %.1f s at the provider (%.1f s of processor time, %zu lines; the "
                            "provider gives up after 60 s)\n",
                            largest.name.c_str(), Seconds(Clock::now() - start),
                            OwnCpuSeconds() - cpuBefore, lines);
            } catch (const std::exception& error) {
                std::printf("%s: %s after %.1f s (%.1f s of processor time)\n",
                            largest.name.c_str(), error.what(), Seconds(Clock::now() - start),
                            OwnCpuSeconds() - cpuBefore);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_OcrAccuracyBench: %s\n", error.what());
        return 1;
    }
    return 0;
}

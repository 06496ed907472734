// The local provider's recognition against the Tesseract command line, on the same pictures
// in the same run: per sample of the corpus (bench/corpus), the character error rate of the
// provider (lines of Chinese read again with the PP-OCR model the build made), of the same
// provider with Tesseract alone (as it reads without the model), and of the command line
// in its default mode, with --psm 6, and with the picture enlarged twice and --psm 6; then
// the time of a dense full screen (1920 x 1080, four columns) at the provider beside the
// command line's (default mode, one OpenMP thread) and Tesseract alone's, in turns; then the peak
// memory of the provider program after a dense screen, with the model and without; then
// the largest picture the provider accepts, full of text.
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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <nlohmann/json.hpp>

#include "corpus/OcrCorpus.h"
#include "recognition/OpenMpLimit.h"
#include "support/ChildProcess.h"
#include "support/OcrBenchSupport.h"
#include "support/Polling.h"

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
    double provider, alone, plain, block, enlarged;
    double providerSeconds, aloneSeconds, plainSeconds;
};

void PrintRow(const Row& row) {
    const double best = std::min({row.plain, row.block, row.enlarged});
    std::printf("| %-24s | %6.2f | %6.2f | %6.2f | %6.2f | %6.2f | %+6.2f | %5.2f | %5.2f | %5.2f "
                "|\n",
                row.name.c_str(), row.provider, row.alone, row.plain, row.block, row.enlarged,
                row.provider - best, row.providerSeconds, row.aloneSeconds, row.plainSeconds);
    std::fflush(stdout);
}

bool IsChinese(const Row& row) {
    return row.name.starts_with("zh-");
}

Row MeasureSample(BenchProvider& provider, BenchProvider& alone, const CorpusSample& sample,
                  const std::string& folder) {
    const std::string jpeg = Jpeg(sample.picture);
    const SampleFiles files = WriteSampleFiles(jpeg, folder);
    const std::string& jpegPath = files.jpeg;
    const std::string& enlargedPath = files.enlarged;

    const std::string truth = Joined(sample.lines);
    Row row{sample.name, 0, 0, 0, 0, 0, 0, 0, 0};
    auto start = Clock::now();
    row.provider = ErrorRate(truth, Joined(provider.Recognise(jpeg)), sample.chinese);
    row.providerSeconds = Seconds(Clock::now() - start);
    start = Clock::now();
    row.alone = ErrorRate(truth, Joined(alone.Recognise(jpeg)), sample.chinese);
    row.aloneSeconds = Seconds(Clock::now() - start);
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

// A field of /proc/<pid>/status, in kB; 0 when it cannot be read.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

// The peak resident memory (VmHWM, in MiB) of the provider program with two threads after
// it has read `jpeg`, with the extra arguments given.
double ProviderProgramPeakMb(const std::string& jpeg, const std::vector<std::string>& extra) {
    TempFolder folder("ocrsnap-ocr-bench-program");
    const std::string ready = folder.Path() + "/ready";
    std::vector<std::string> argv{OCRSNAP_PROVIDER_PROGRAM,
                                  "--port",
                                  "0",
                                  "--threads",
                                  std::to_string(kEngines),
                                  "--data-dir",
                                  folder.Path() + "/data",
                                  "--ready-file",
                                  ready};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess program(argv, EnvironmentWith({}, {}), folder.Path() + "/output");
    if (!WaitUntil(std::chrono::seconds(60), [&] { return std::filesystem::exists(ready); }))
        throw std::runtime_error("the provider program did not start");
    std::map<std::string, std::string> settings = ReadReadyFile(ready);
    const std::string& host = settings["OCRSNAP_PROVIDER_HOST"];
    const int port = std::stoi(host.substr(host.rfind(':') + 1));
    const std::string& caFile = settings["OCRSNAP_CA_FILE"];
    const auto post = [&](const std::string& path, const std::string& form) {
        return RawReplyBody(
            RawTlsExchange(port, caFile,
                           "POST " + path +
                               " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form));
    };
    const nlohmann::json token = nlohmann::json::parse(
        post(ProviderServer::kTokenPath, TokenBody(settings["OCRSNAP_DEFAULT_API_KEY"],
                                                   settings["OCRSNAP_DEFAULT_SECRET_KEY"])));
    const std::string reply =
        post(ProviderServer::kRecognitionPath, RecognitionBody(token.at("access_token"), jpeg));
    if (reply.find("words_result") == std::string::npos)
        throw std::runtime_error("the provider program answered " + reply.substr(0, 200));
    return static_cast<double>(StatusKb(program.Pid(), "VmHWM")) / 1024;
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
        BenchProvider provider(kEngines, OCRSNAP_PPOCR_DIR);
        BenchProvider alone(kEngines);
        std::printf("Character error rate in %% (provider, provider with Tesseract alone, "
                    "Tesseract command line: default, --psm 6, enlarged 2x and --psm 6), the "
                    "provider's excess over the best mode, and seconds (provider, Tesseract "
                    "alone, command line default)\n\n");
        std::printf("| sample | provider | Tesseract alone | CLI | CLI psm 6 | CLI 2x psm 6 | "
                    "vs best | provider s | alone s | CLI s |\n"
                    "|---|---|---|---|---|---|---|---|---|---|\n");
        std::vector<Row> rows;
        for (const CorpusSample& sample : corpus) {
            rows.push_back(MeasureSample(provider, alone, sample, folder.Path()));
            PrintRow(rows.back());
        }
        if (!rows.empty()) {
            const auto meanOf = [](const std::vector<Row>& of, const char* name) {
                Row mean{name, 0, 0, 0, 0, 0, 0, 0, 0};
                for (const Row& row : of) {
                    mean.provider += row.provider / of.size();
                    mean.alone += row.alone / of.size();
                    mean.plain += row.plain / of.size();
                    mean.block += row.block / of.size();
                    mean.enlarged += row.enlarged / of.size();
                    mean.providerSeconds += row.providerSeconds / of.size();
                    mean.aloneSeconds += row.aloneSeconds / of.size();
                    mean.plainSeconds += row.plainSeconds / of.size();
                }
                return mean;
            };
            const Row means = meanOf(rows, "mean");
            PrintRow(means);
            std::vector<Row> chinese;
            std::copy_if(rows.begin(), rows.end(), std::back_inserter(chinese), IsChinese);
            if (!chinese.empty()) {
                const Row chineseMeans = meanOf(chinese, "mean of zh-");
                PrintRow(chineseMeans);
                const double bestChinese =
                    std::min({chineseMeans.plain, chineseMeans.block, chineseMeans.enlarged});
                const double worst = std::max_element(chinese.begin(), chinese.end(),
                                                      [](const Row& a, const Row& b) {
                                                          return a.provider < b.provider;
                                                      })
                                         ->provider;
                std::printf("\nEvery Chinese sample at 0.6%% or less: %s (the worst %.2f)\n",
                            worst <= 0.6 ? "yes" : "NO", worst);
                std::printf("Chinese mean at most half the best mode's (%.2f / 2): %s (%.2f)\n",
                            bestChinese, chineseMeans.provider <= bestChinese / 2 ? "yes" : "NO",
                            chineseMeans.provider);
            }
            // Latin script only: the table and the dense screen hold Chinese too.
            double widest = 0;
            for (const Row& row : rows)
                if (row.name.starts_with("en-") || row.name.starts_with("terminal") ||
                    row.name.starts_with("code"))
                    widest = std::max(widest, std::abs(row.provider - row.alone));
            std::printf("English, terminal and code samples within 0.2 points of Tesseract "
                        "alone: %s (at most %.2f)\n",
                        widest <= 0.2 ? "yes" : "NO", widest);
            const double bestMean = std::min({means.plain, means.block, means.enlarged});
            const bool eachWithin = std::all_of(rows.begin(), rows.end(), [](const Row& row) {
                return row.provider <= std::min({row.plain, row.block, row.enlarged}) + 1.0;
            });
            std::printf("Every sample within 1 point of the best mode: %s\n",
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
        if (options.pairs > 0)
            alone.Recognise(jpeg);
        std::vector<double> ratios, aloneRatios, providerTimes, aloneTimes, commandTimes;
        for (int pair = 0; pair < options.pairs; ++pair) {
            auto start = Clock::now();
            double cpuBefore = OwnCpuSeconds();
            alone.Recognise(jpeg);
            const double aloneCpu = OwnCpuSeconds() - cpuBefore;
            aloneTimes.push_back(Seconds(Clock::now() - start));
            start = Clock::now();
            cpuBefore = OwnCpuSeconds();
            provider.Recognise(jpeg);
            const double providerCpu = OwnCpuSeconds() - cpuBefore;
            providerTimes.push_back(Seconds(Clock::now() - start));
            start = Clock::now();
            double commandCpu = 0;
            RunCommand(CommandLine(path, false), &commandCpu);
            commandTimes.push_back(Seconds(Clock::now() - start));
            ratios.push_back(providerTimes.back() / commandTimes.back());
            aloneRatios.push_back(aloneTimes.back() / commandTimes.back());
            // Processor time tells how much work each did; on a busy machine the wall
            // clock also tells how much of the cores the others left.
            std::printf("\n%s, turn %d: provider %.2f s (%.2f s of processor time), Tesseract "
                        "alone %.2f s (%.2f s), command line %.2f s (%.2f s), ratio %.2f (alone "
                        "%.2f)",
                        dense.name.c_str(), pair + 1, providerTimes.back(), providerCpu,
                        aloneTimes.back(), aloneCpu, commandTimes.back(), commandCpu, ratios.back(),
                        aloneRatios.back());
        }
        if (options.pairs > 0)
            std::printf("\n%s: median provider %.2f s, Tesseract alone %.2f s, command line "
                        "%.2f s, ratio %.2f (bound 0.50; Tesseract alone %.2f)\n",
                        dense.name.c_str(), Median(providerTimes), Median(aloneTimes),
                        Median(commandTimes), Median(ratios), Median(aloneRatios));

        if (options.pairs > 0) {
            // Memory: the provider program after the dense screen, with the model the build
            // made and with none (a folder without it: Tesseract alone, as before it).
            const double withModel =
                ProviderProgramPeakMb(jpeg, {"--ppocr-dir", OCRSNAP_PPOCR_DIR});
            const double without =
                ProviderProgramPeakMb(jpeg, {"--ppocr-dir", folder.Path() + "/no-model"});
            std::printf("Provider program's peak memory after the dense screen: %.0f MiB with the "
                        "PP-OCR model, %.0f MiB with Tesseract alone, %+.0f MiB (bound +150)\n",
                        withModel, without, withModel - without);
        }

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

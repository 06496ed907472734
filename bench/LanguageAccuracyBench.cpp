// The local provider in each language of the recognition request against the Tesseract
// command line with the same models, on the same pictures in the same run, and the same
// pictures turned: per sample of the language corpus (bench/corpus/languages), the
// character error rate of the provider (the program's request with language_type) beside
// the command line in its default mode, with --psm 6, and enlarged twice with --psm 6;
// the provider's time upright with detect_direction=true and without it (as the provider
// read before it knew directions); then the sample turned by 90, 180 and 270 degrees:
// error rate, the direction answered and the time. Each time is the shortest of five reads.
//
// The provider runs in this process with two engines (one per core of the reference
// machine) and gets each picture as the program sends it: a quality-95 JPEG in Base64.
// Needs `tesseract` and the language packs of scripts/packages.txt.
//
//   bench_LanguageAccuracyBench [--only TEXT] [--no-turns] [--ppocr] [--show]
//
// --only keeps the samples whose name holds TEXT; --no-turns leaves the turned pictures out;
// --ppocr gives the provider the PP-OCR model the build made, which re-reads the lines with
// Han characters of the languages that write them; --show prints what each read upright.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include "corpus/LanguageCorpus.h"
#include "recognition/OpenMpLimit.h"
#include "support/OcrBenchSupport.h"

namespace {

constexpr std::size_t kEngines = 2;
// A turned sample reads within this many points of its upright reading, in at most this
// many times its time.
constexpr double kTurnedErrorMargin = 1.0;
constexpr double kTurnedTimeBound = 1.5;
constexpr int kRuns = 5;

struct Options {
    std::string only;
    bool turns = true;
    bool ppocr = false;
    bool show = false;
    bool selected = true; // by scripts/bench's --benchmark_filter, as the other benchmarks
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else if (flag == "--no-turns")
            options.turns = false;
        else if (flag == "--ppocr")
            options.ppocr = true;
        else if (flag == "--show")
            options.show = true;
        else if (flag.starts_with("--benchmark_filter="))
            options.selected = std::regex_search("LanguageAccuracy", std::regex(flag.substr(19)));
        // Other options (those scripts/bench passes to every benchmark) are not ours.
    }
    return options;
}

struct Turned {
    double error = 0;
    int direction = 0;
    double seconds = 0;
};

struct Row {
    std::string name;
    double provider = 0, plain = 0, block = 0, enlarged = 0;
    double seconds = 0;         // upright, with detect_direction=true
    double secondsAsItIs = 0;   // upright, without it
    std::vector<Turned> turned; // by 1, 2 and 3 quarter turns
    double Best() const { return std::min({plain, block, enlarged}); }
};

struct Timed {
    BenchProvider::Reading reading;
    double seconds;
};

// The reading and the shortest time of five reads: the machine's other work lengthens one
// read or another, and the pairs compared are of a fraction of a second.
Timed TimedRead(BenchProvider& provider, const std::string& jpeg, const std::string& language,
                bool detectDirection) {
    Timed timed{{}, 1e9};
    for (int run = 0; run < kRuns; ++run) {
        const auto start = BenchClock::now();
        timed.reading = provider.RecogniseIn(jpeg, language, detectDirection);
        timed.seconds = std::min(timed.seconds, Seconds(BenchClock::now() - start));
    }
    return timed;
}

// The text drawn, the provider's reading and the command line's, line by line, for --show.
void ShowReadings(const std::string& name, const std::vector<std::string>& truth,
                  const std::string& provider, const std::vector<std::string>& commandLine,
                  const std::vector<std::string>& modes) {
    std::printf("\n%s, drawn:\n%s", name.c_str(), Joined(truth).c_str());
    std::printf("-- provider:\n%s", provider.c_str());
    for (std::size_t i = 0; i < commandLine.size(); ++i)
        std::printf("-- command line %s:\n%s", modes[i].c_str(), commandLine[i].c_str());
    std::printf("\n");
}

Row Measure(BenchProvider& provider, const LanguageSample& entry, const std::string& folder,
            const Options& options) {
    const CorpusSample& sample = entry.sample;
    const std::string truth = Joined(sample.lines);
    const bool ignoreBlanks = sample.chinese;
    const std::string jpeg = Jpeg(sample.picture);
    const SampleFiles files = WriteSampleFiles(jpeg, folder);
    const std::string& jpegPath = files.jpeg;
    const std::string& enlargedPath = files.enlarged;

    Row row;
    row.name = sample.name;
    const Timed upright = TimedRead(provider, jpeg, entry.languageType, true);
    row.provider = ErrorRate(truth, Joined(upright.reading.lines), ignoreBlanks);
    row.seconds = upright.seconds;
    row.secondsAsItIs = TimedRead(provider, jpeg, entry.languageType, false).seconds;
    const std::vector<std::string> commandLine = {
        RunCommand(TesseractCommand(jpegPath, entry.models, false)),
        RunCommand(TesseractCommand(jpegPath, entry.models, true)),
        RunCommand(TesseractCommand(enlargedPath, entry.models, true))};
    row.plain = ErrorRate(truth, commandLine[0], ignoreBlanks);
    row.block = ErrorRate(truth, commandLine[1], ignoreBlanks);
    row.enlarged = ErrorRate(truth, commandLine[2], ignoreBlanks);
    if (options.show)
        ShowReadings(sample.name, sample.lines, Joined(upright.reading.lines), commandLine,
                     {"default", "--psm 6", "2x --psm 6"});
    if (upright.reading.direction != 0)
        row.turned.push_back({row.provider, upright.reading.direction, row.seconds});
    for (int direction = 1; options.turns && direction <= 3; ++direction) {
        const Timed read = TimedRead(provider, Jpeg(TurnedPicture(sample.picture, direction)),
                                     entry.languageType, true);
        row.turned.push_back({ErrorRate(truth, Joined(read.reading.lines), ignoreBlanks),
                              read.reading.direction, read.seconds});
    }
    return row;
}

bool TurnedWell(const Row& row, std::size_t index, int direction) {
    const Turned& turned = row.turned[index];
    return turned.direction == direction && turned.error <= row.provider + kTurnedErrorMargin &&
           turned.seconds <= kTurnedTimeBound * row.seconds;
}

void PrintRow(const Row& row, bool turns) {
    std::printf("| %-22s | %6.2f | %6.2f | %6.2f | %6.2f | %+6.2f | %5.2f | %5.2f |",
                row.name.c_str(), row.provider, row.plain, row.block, row.enlarged,
                row.provider - row.Best(), row.seconds, row.secondsAsItIs);
    if (turns) {
        for (std::size_t i = 0; i < row.turned.size(); ++i) {
            const Turned& t = row.turned[i];
            std::printf(" %6.2f %2d %5.2f%s |", t.error, t.direction, t.seconds,
                        TurnedWell(row, i, static_cast<int>(i) + 1) ? "" : " !");
        }
    }
    std::printf("\n");
    std::fflush(stdout);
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
        std::vector<LanguageSample> corpus = MakeLanguageCorpus(OCRSNAP_SOURCE_DIR "/bench/corpus");
        if (!options.only.empty())
            std::erase_if(corpus, [&](const LanguageSample& entry) {
                return entry.sample.name.find(options.only) == std::string::npos;
            });
        TempFolder folder("ocrsnap-language-bench-pictures");
        BenchProvider provider(kEngines, options.ppocr ? OCRSNAP_PPOCR_DIR : "");
        std::printf(
            "Character error rate in %% (provider with language_type, Tesseract command line "
            "with the same models: default, --psm 6, enlarged 2x and --psm 6), the provider's "
            "excess over the best mode, the provider's seconds upright with and without "
            "detect_direction; for the picture turned 90, 180 and 270 degrees "
            "counter-clockwise: error rate, direction answered, seconds (! where a bound is "
            "missed)\n\n");
        std::printf("| sample | provider | CLI | CLI psm 6 | CLI 2x psm 6 | vs best | s | s as it "
                    "is |%s\n|---|---|---|---|---|---|---|---|%s\n",
                    options.turns ? " 90 | 180 | 270 |" : "", options.turns ? "---|---|---|" : "");
        std::vector<Row> rows;
        std::string warm;
        for (const LanguageSample& entry : corpus) {
            // The first request of a language loads its engines: not measured.
            if (entry.languageType != warm) {
                provider.RecogniseIn(Jpeg(entry.sample.picture), entry.languageType, false);
                warm = entry.languageType;
            }
            rows.push_back(Measure(provider, entry, folder.Path(), options));
            PrintRow(rows.back(), options.turns);
        }
        if (rows.empty())
            return 0;
        double provider_ = 0, best = 0, seconds = 0, asItIs = 0;
        bool eachWithin = true, turnedWell = true;
        for (const Row& row : rows) {
            provider_ += row.provider;
            best += row.Best();
            seconds += row.seconds;
            asItIs += row.secondsAsItIs;
            eachWithin = eachWithin && row.provider <= row.Best() + 1.0;
            for (std::size_t i = 0; i < row.turned.size(); ++i)
                turnedWell = turnedWell && TurnedWell(row, i, static_cast<int>(i) + 1);
        }
        const double count = static_cast<double>(rows.size());
        std::printf("\nMean error rate: provider %.2f, best mode of the command line %.2f\n",
                    provider_ / count, best / count);
        std::printf("Every sample within 1 point of the command line's best mode: %s\n",
                    eachWithin ? "yes" : "NO");
        std::printf("Mean below the best mode's mean: %s\n", provider_ < best ? "yes" : "NO");
        if (options.turns)
            std::printf("Every turned sample with the right direction, within %.0f point of its "
                        "upright reading, in at most %.1fx its time: %s\n",
                        kTurnedErrorMargin, kTurnedTimeBound, turnedWell ? "yes" : "NO");
        std::printf("Upright: mean %.2f s with detect_direction, %.2f s without (ratio %.2f)\n",
                    seconds / count, asItIs / count, seconds / asItIs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_LanguageAccuracyBench: %s\n", error.what());
        return 1;
    }
    return 0;
}

/*
 * Helpers for the OCR benchmarks, which feed the same pictures to a provider running in this
 * process and to the Tesseract command line, then score each reading. A picture is encoded once as
 * JPEG; WriteSampleFiles stores it with a doubled PNG for Tesseract, and RunCommand runs Tesseract
 * with its standard output piped back and its processor time taken. BenchProvider starts the
 * provider in a temporary folder, fetches a token and posts form requests over that provider's
 * client. ErrorRate scores a reading against the drawn lines, which Joined turns into one text.
 */
#include "support/OcrBenchSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// User plus system time; seconds and microseconds are summed separately, so a microsecond total
// above one million still adds up correctly after the division.
double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The text as it is compared: code points, blanks dropped or folded.
std::u32string Normalised(const std::string& text, bool ignoreBlanks) {
    // Blanks are held back and written only before the next non-blank, so leading and trailing
    // blanks vanish and a run collapses to one. For example, "  a \n b " gives "a b", or "ab" when
    // blanks are ignored.
    std::u32string result;
    bool pendingBlank = false;
    for (const char32_t c : QString::fromStdString(text).toStdU32String()) {
        if (QChar::isSpace(c)) {
            pendingBlank = !ignoreBlanks && !result.empty();
            continue;
        }
        if (pendingBlank)
            result.push_back(U' ');
        pendingBlank = false;
        result.push_back(c);
    }
    return result;
}

} // namespace

double Seconds(BenchClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string Jpeg(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPG", 95))
        throw std::runtime_error("cannot encode a picture as JPEG");
    return bytes.toStdString();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

SampleFiles WriteSampleFiles(const std::string& jpeg, const std::string& folder) {
    // Both names are fixed inside `folder`, so each call overwrites the previous sample's files.
    const SampleFiles files{folder + "/sample.jpg", folder + "/sample-2x.png"};
    WriteFile(files.jpeg, jpeg);
    QImage decoded;
    // The enlarged copy is made from the decoded JPEG, not from the original picture, so both
    // files carry the same compression artefacts.
    decoded.loadFromData(QByteArray::fromStdString(jpeg), "JPG");
    QImage enlarged =
        decoded.scaled(decoded.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Doubling the resolution together with the size keeps the physical size that the file
    // declares unchanged.
    enlarged.setDotsPerMeterX(decoded.dotsPerMeterX() * 2);
    enlarged.setDotsPerMeterY(decoded.dotsPerMeterY() * 2);
    enlarged.save(QString::fromStdString(files.enlarged), "PNG");
    return files;
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

std::string RunCommand(const std::vector<std::string>& arguments, double* cpuSeconds) {
    std::vector<std::string> environment;
    // Any inherited OMP_THREAD_LIMIT is dropped, so the child's environment ends up with exactly
    // one, set to 1.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "OMP_THREAD_LIMIT=", 17) != 0)
            environment.emplace_back(*entry);
    }
    environment.emplace_back("OMP_THREAD_LIMIT=1");
    // The pointers are taken only after both string vectors are complete, because growing a vector
    // could move short strings and leave earlier pointers dangling.
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int output[2];
    // The close-on-exec flag keeps the read end out of the child; the dup2 below puts a copy of
    // the write end on stdout, and that copy stays open across the exec.
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (error != 0) {
        ::close(output[0]);
        throw std::runtime_error(arguments[0] + " cannot be started (is tesseract-ocr installed?)");
    }
    std::string text;
    char buffer[65536];
    // The whole output is read before waiting, so a child that fills the pipe is never blocked
    // while the parent waits on it.
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (cpuSeconds != nullptr)
        *cpuSeconds = CpuSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    return text;
}

std::vector<std::string> TesseractCommand(const std::string& picture, const std::string& languages,
                                          bool uniformBlock) {
    // The output base "stdout" makes Tesseract print the text rather than write a file.
    std::vector<std::string> arguments{"tesseract", picture, "stdout", "-l", languages};
    if (uniformBlock) {
        arguments.emplace_back("--psm");
        arguments.emplace_back("6");
    }
    return arguments;
}

double ErrorRate(const std::string& truth, const std::string& read, bool ignoreBlanks) {
    const std::u32string a = Normalised(truth, ignoreBlanks);
    const std::u32string b = Normalised(read, ignoreBlanks);
    // Levenshtein distance kept in two rows of length |b|+1. For example, truth "abc" read as
    // "abd" costs 1, which is 33.3 percent.
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    // An empty truth scores 0 whatever was read, while a reading longer than the truth can score
    // above 100, as with "a" read as "xyz", which gives 300.
    return a.empty() ? 0.0 : 100.0 * static_cast<double>(previous[b.size()]) / a.size();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper of the two middle values, so {1,2,3,4} gives 3; an
    // empty list gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

namespace {

ProviderServerSettings BenchSettings(std::size_t engines, const std::string& hanLineModels) {
    ProviderServerSettings settings;
    settings.ocrWorkers = engines;
    // A longer time limit than the provider's own, so that slow pictures are measured
    // rather than given up.
    settings.recognitionTimeLimit = std::chrono::minutes(10);
    settings.hanLineModels = hanLineModels;
    return settings;
}

} // namespace

// The members are built in declaration order, which this list depends on: the folder exists before
// the provider starts in it, and the token and client come from the running provider.
BenchProvider::BenchProvider(std::size_t engines, const std::string& hanLineModels)
    : running_(folder_.Path(), BenchSettings(engines, hanLineModels)),
      token_(running_.FetchToken()), client_(running_.Client()) {
    client_->set_read_timeout(300, 0);
}

BenchProvider::~BenchProvider() = default;

std::vector<std::string> BenchProvider::Recognise(const std::string& jpeg) {
    return RecogniseIn(jpeg, {}).lines;
}

BenchProvider::Reading BenchProvider::RecogniseIn(const std::string& jpeg,
                                                  const std::string& languageType,
                                                  bool detectDirection) {
    std::string body = RecognitionBody(token_, jpeg);
    if (!detectDirection)
        body.erase(body.find("detect_direction="));
    if (!languageType.empty())
        body += "language_type=" + languageType + "&";
    const httplib::Result reply =
        client_->Post(ProviderServer::kRecognitionPath, body, "application/x-www-form-urlencoded");
    if (!reply || reply->status != 200)
        throw std::runtime_error("the recognition request failed");
    const nlohmann::json json = nlohmann::json::parse(reply->body);
    if (!json.contains("words_result"))
        throw std::runtime_error("the provider answered " + reply->body);
    Reading reading;
    // Each entry of words_result becomes one line, in the order of the reply.
    for (const auto& item : json.at("words_result"))
        reading.lines.push_back(item.at("words").get<std::string>());
    if (json.contains("direction"))
        reading.direction = json.at("direction").get<int>();
    return reading;
}

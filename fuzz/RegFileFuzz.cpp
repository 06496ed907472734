// The hive file of the settings: RegFile on any text, and the read path of the main window
// (Registry over HiveKey over the file) on the same text as the file's contents.
//
// Properties:
// - a text is read or refused with RegFileSyntaxError, never anything else;
// - a file that was read is written back as a text that reads again, to the same text;
// - the settings read the program's two values from any file without failing otherwise than
//   the registry class does (ERegistryException for a value of another type), and a text
//   written into a file that opens reads back as written.

#include "fuzz/FuzzCheck.h"
#include "settings/RegFile.h"
#include "settings/Registry.h"
#include "settings/RegistryException.h"

#include "base/TextCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The main window's key and its two values.
constexpr const char* kSettingsKey = "SOFTWARE\\Brimwick";
constexpr const char* kValueNames[] = {"ID", "KEY"};

// The hive lives in a folder of this process, in memory where /dev/shm allows, so that the
// writes (each flushed to disk) cost little; the folder goes when the process ends.
const std::string& HivePath() {
    static const std::string path = [] {
        const char* shm = "/dev/shm";
        std::string folder = std::string(std::filesystem::is_directory(shm)
                                             ? shm
                                             : std::filesystem::temp_directory_path().c_str()) +
                             "/ocrsnap-fuzz-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            std::perror("ocrsnap fuzz: mkdtemp");
            std::abort();
        }
        static const std::string removed = folder;
        std::atexit([] { std::filesystem::remove_all(removed); });
        return folder + "/user.reg";
    }();
    return path;
}

void WriteHive(std::string_view text) {
    std::FILE* file = std::fopen(HivePath().c_str(), "wb");
    CheckProperty(file != nullptr, "the fuzz target cannot write its hive file");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void CheckWrittenBack(std::string_view text) {
    RegFile file;
    try {
        file = RegFile::Parse(text);
    } catch (const RegFileSyntaxError&) {
        return;
    }
    const std::string written = file.Serialize();
    RegFile reread;
    try {
        reread = RegFile::Parse(written);
    } catch (const RegFileSyntaxError&) {
        CheckProperty(false, "a file that was read is written back as a text that does not read");
    }
    CheckProperty(reread.Serialize() == written, "a file written back reads again as another text");
}

// As the main window loads and saves its settings.
void CheckSettings(std::string_view text) {
    WriteHive(text);
    Registry registry(HivePath());
    registry.OpenKey(kSettingsKey);
    for (const char* name : kValueNames) {
        try {
            registry.ReadString(name);
        } catch (const ERegistryException&) {
        }
    }
    if (!registry.HasOpenKey())
        return; // a file that does not read is left as it is
    // A value as the user may type it: any bytes; the text is kept in UTF-16, so what is not
    // UTF-8 comes back as U+FFFD, and it ends at its first zero byte.
    const std::string typed(text.substr(text.size() - std::min<std::size_t>(text.size(), 64)));
    std::string expected = WideToAnsi(AnsiToWide(typed));
    expected.resize(std::min(expected.size(), expected.find('\0')));
    registry.WriteString("ID", typed);
    registry.CloseKey();
    // From the file, as the next start of the program reads it.
    Registry next(HivePath());
    next.OpenKey(kSettingsKey);
    CheckProperty(next.HasOpenKey(), "a file written by the settings does not read");
    CheckProperty(next.ReadString("ID") == expected, "a value written does not read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckWrittenBack(text);
    CheckSettings(text);
    return 0;
}

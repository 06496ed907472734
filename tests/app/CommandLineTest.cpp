// The program's command line: which arguments start a recognition, which print the help,
// and which are refused (the entry then ends with exit code 2).
#include "app/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case goes through ParseCommandLine and its kind is checked. The request is compared only
// for Run, but the error text is compared for every case, so Run and Help cases also prove that
// the error stays empty. The cases show that a repeated --recognise changes nothing and that
// --last-region and --language may come before or after --recognise. They also show that --help
// wins over other valid flags, but not over an unknown option or a --last-region or --language
// without --recognise.
TEST(CommandLine, ArgumentsGiveTheirRequestTheHelpOrANamedError) {
    using Kind = CommandLine::Kind;
    // One row holds the argument list, the expected kind and the expectation that matters for that
    // kind.
    struct Case {
        std::vector<std::string> arguments;
        Kind kind;
        // Left as {} in Help and Error rows, where the loop below does not look at it.
        InstanceRequest request; // for Run
        // An empty text marks a language error whose full message is not spelt out; only the
        // naming of the refused code is checked.
        std::string error;       // for Error
    };
    // {"--recognise", "--language", "--last-region"} is an Error: --language takes the next
    // argument whatever it looks like, so the message must name '--last-region' as an unknown
    // language. Codes match exactly, so lower-case 'jap' and 'CHN_ENG ' with its trailing space
    // are refused. When --language is given twice, as ENG then GER, the last one is kept. No
    // option takes an '=value' form, and '-platform' is refused like any other unknown option.
    const Case cases[] = {
        {{}, Kind::Run, InstanceRequest::Activate, ""},
        {{"--recognise"}, Kind::Run, InstanceRequest::Recognise, ""},
        {{"--recognise", "--recognise"}, Kind::Run, InstanceRequest::Recognise, ""},
        {{"--recognise", "--last-region"}, Kind::Run, InstanceRequest::RecogniseLastRegion, ""},
        {{"--last-region", "--recognise"}, Kind::Run, InstanceRequest::RecogniseLastRegion, ""},
        {{"--help"}, Kind::Help, {}, ""},
        {{"-h"}, Kind::Help, {}, ""},
        {{"--recognise", "--help"}, Kind::Help, {}, ""},
        {{"--last-region"}, Kind::Error, {}, "--last-region goes with --recognise"},
        {{"--last-region", "--help"}, Kind::Error, {}, "--last-region goes with --recognise"},
        {{"--recognize"}, Kind::Error, {}, "unknown option '--recognize'"},
        {{"--recognise=yes"}, Kind::Error, {}, "unknown option '--recognise=yes'"},
        {{"--help", "-x"}, Kind::Error, {}, "unknown option '-x'"},
        {{"-platform", "xcb"}, Kind::Error, {}, "unknown option '-platform'"},
        {{"--"}, Kind::Error, {}, "unknown option '--'"},
        {{"picture.png"}, Kind::Error, {}, "unexpected argument 'picture.png'"},
        {{"--recognise", ""}, Kind::Error, {}, "unexpected argument ''"},
        {{"--recognise", "--language", "JAP"}, Kind::Run, {InstanceAction::Recognise, "JAP"}, ""},
        {{"--language", "RUS", "--last-region", "--recognise"},
         Kind::Run,
         {InstanceAction::RecogniseLastRegion, "RUS"},
         ""},
        {{"--recognise", "--language", "ENG", "--language", "GER"},
         Kind::Run,
         {InstanceAction::Recognise, "GER"},
         ""},
        {{"--recognise", "--language", "jap"},
         Kind::Error,
         {},
         "unknown language 'jap' (the languages are CHN_ENG, ENG, JAP, KOR, FRE, SPA, POR, GER, "
         "ITA, RUS)"},
        {{"--recognise", "--language", "CHN_ENG "}, Kind::Error, {}, ""},
        {{"--recognise", "--language", "--last-region"}, Kind::Error, {}, ""},
        {{"--recognise", "--language"},
         Kind::Error,
         {},
         "--language needs a language code (CHN_ENG, ENG, JAP, KOR, FRE, SPA, POR, GER, ITA, RUS)"},
        {{"--recognise", "--language=JAP"}, Kind::Error, {}, "unknown option '--language=JAP'"},
        {{"--language", "JAP"}, Kind::Error, {}, "--language goes with --recognise"},
        {{"--language", "JAP", "--help"}, Kind::Error, {}, "--language goes with --recognise"},
    };
    for (const Case& c : cases) {
        // Brackets keep empty arguments visible in a failure's trace: {"--recognise", ""} shows as
        // "[--recognise][]".
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        // Parsing only; the real program is started in the third test of this file.
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.kind, c.kind);
        if (c.kind == Kind::Run) {
            EXPECT_EQ(line.request, c.request);
        }
        // An empty expected error: only that the argument is named.
        if (c.kind == Kind::Error && c.error.empty())
            EXPECT_NE(line.error.find("unknown language '" + c.arguments.back() + "'"),
                      std::string::npos)
                << line.error;
        else
            EXPECT_EQ(line.error, c.error);
    }
}

// rfind with start position 0 can only match at the beginning, so it checks that the help text
// starts with the usage line. Each option and each language code must then appear somewhere in the
// text.
TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = CommandLineHelp();
    EXPECT_EQ(help.rfind("Usage: ocrsnap ", 0), 0u) << help;
    for (const char* option : {"--recognise", "--last-region", "--language", "--help", "-h"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    for (const char* code :
         {"CHN_ENG", "ENG", "JAP", "KOR", "FRE", "SPA", "POR", "GER", "ITA", "RUS"})
        EXPECT_NE(help.find(code), std::string::npos) << code;
}

// The program itself ends at once on --help and on a wrong argument, and needs no display
// for either.
TEST(CommandLine, ProgramPrintsTheHelpOrTheFaultAndEnds) {
    // exitCode is 0 for the help and 2 for a refused line; output is a piece of text expected in
    // the stream that goes with that code.
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* output; // found in what the program printed
    };
    // The language and unknown-option faults end with a line pointing to --help; the --last-region
    // case checks its first line only.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ocrsnap [--recognise [--last-region] [--language CODE]]"},
        {{"--recognise", "--language", "XYZ"},
         2,
         "ocrsnap: unknown language 'XYZ' (the languages are CHN_ENG, ENG, JAP, KOR, FRE, SPA, "
         "POR, GER, ITA, RUS)\nTry 'ocrsnap --help' for the options.\n"},
        {{"--recognise", "--bogus"},
         2,
         "ocrsnap: unknown option '--bogus'\nTry 'ocrsnap --help' for the options.\n"},
        {{"--last-region"}, 2, "ocrsnap: --last-region goes with --recognise\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess program;
        // Removing both display variables leaves the program no display to open, so these cases
        // pass only if it answers the arguments before it needs one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(environment);
        // OCRSNAP_PROGRAM is a string literal macro holding the path of the program under test.
        program.start(QStringLiteral(OCRSNAP_PROGRAM), c.arguments);
        // At most ten seconds; on a timeout ASSERT ends the case, so the streams of a process that
        // is still running are never read.
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const std::string out = program.readAllStandardOutput().toStdString();
        const std::string err = program.readAllStandardError().toStdString();
        // The help goes to standard output, a fault to standard error.
        EXPECT_NE((c.exitCode == 0 ? out : err).find(c.output), std::string::npos) << out << err;
        // The other stream must be completely empty: the help writes nothing to standard error,
        // and a fault writes nothing to standard output.
        EXPECT_EQ(c.exitCode == 0 ? err : out, "");
    }
}

} // namespace

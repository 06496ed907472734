/*
 * Turns the argument list into a CommandLine in one pass that records the flags and the language
 * code, and stops with an Error at the first bad argument. Once the pass ends, the rules about
 * which options go together are checked before help is, so a stray --last-region or --language is
 * an error even beside --help. Only after that does --recognise replace the default Activate
 * request. CommandLineHelp takes its list of codes from LanguageTypeList, the same source that
 * IsKnownLanguageType checks against.
 */
#include "app/CommandLine.h"

#include "base/LanguageTypes.h"

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    bool recognise = false;
    bool lastRegion = false;
    bool help = false;
    std::string languageType;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        if (*argument == "--language") {
            // The code is the next argument. Advancing here lets the loop's own increment skip it.
            // At the end of the list there is no code, which is reported instead of read past the
            // end.
            if (++argument == arguments.end()) {
                result.kind = CommandLine::Kind::Error;
                result.error = "--language needs a language code (" + LanguageTypeList() + ")";
                return result;
            }
            if (!IsKnownLanguageType(*argument)) {
                result.kind = CommandLine::Kind::Error;
                result.error = "unknown language '" + *argument + "' (the languages are " +
                               LanguageTypeList() + ")";
                return result;
            }
            // A later --language overwrites an earlier one, so the last code given wins.
            languageType = *argument;
        } else if (*argument == "--recognise") {
            recognise = true;
        } else if (*argument == "--last-region") {
            lastRegion = true;
        } else if (*argument == "--help" || *argument == "-h") {
            help = true;
        } else {
            result.kind = CommandLine::Kind::Error;
            // Anything that starts with '-' counts as an unknown option, anything else as an
            // unexpected argument: "-x" versus "foo".
            result.error = argument->starts_with("-") ? "unknown option '" + *argument + "'"
                                                      : "unexpected argument '" + *argument + "'";
            return result;
        }
    }
    // This is checked after the loop so that the order of options does not matter, and before help
    // so that these mistakes are reported even with --help.
    if (lastRegion && !recognise) {
        result.kind = CommandLine::Kind::Error;
        result.error = "--last-region goes with --recognise";
        return result;
    }
    // languageType is empty only when no --language was read.
    if (!languageType.empty() && !recognise) {
        result.kind = CommandLine::Kind::Error;
        result.error = "--language goes with --recognise";
        return result;
    }
    if (help) {
        result.kind = CommandLine::Kind::Help;
        return result;
    }
    // Without --recognise, request keeps its default, Activate. An empty language leaves the
    // choice to the setting of the copy that recognises.
    if (recognise)
        result.request = {lastRegion ? InstanceAction::RecogniseLastRegion
                                     : InstanceAction::Recognise,
                          languageType};
    return result;
}

std::string CommandLineHelp() {
    // The codes are spliced in at run time, so the help always lists what the parser accepts.
    return "Usage: ocrsnap [--recognise [--last-region] [--language CODE]]\n"
           "\n"
           "Turns a rectangle of the screen into text with a cloud OCR service. One copy runs\n"
           "per user and desktop: a later start hands its request to the running copy and\n"
           "ends; without options it brings the running copy's window to the front.\n"
           "\n"
           "Options:\n"
           "  --recognise     start a recognition, as a click on \"识别\" does: mark the\n"
           "                  region on the frozen desktop, and the text goes to the window\n"
           "                  and to the clipboard. Starts the program first when it does\n"
           "                  not run (the recognition then follows the access token).\n"
           "  --last-region   with --recognise: read the rectangle of the last confirmed\n"
           "                  selection again, without the overlay (the overlay when there\n"
           "                  has been none yet)\n"
           "  --language CODE with --recognise: ask the provider to read this language\n"
           "                  instead of the one of the setting LanguageType (by default\n"
           "                  the provider's, Chinese with English). CODE is one of\n"
           "                  " +
           LanguageTypeList() +
           ".\n"
           "  -h, --help      print this help and end\n"
           "\n"
           "Bind \"ocrsnap --recognise\" to a keyboard shortcut in your desktop's settings to\n"
           "recognise from anywhere; man ocrsnap tells how.\n";
}

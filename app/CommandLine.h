#pragma once

#include "platform/InstanceChannel.h"

#include <string>
#include <vector>

// What the program's command line asks for. Qt reads none of it: the command line is the
// program's own.
struct CommandLine {
    enum class Kind {
        Run,   // start, or hand `request` to the copy that runs
        Help,  // print the help text and end (exit code 0)
        Error, // print `error` and end (exit code 2)
    };
    Kind kind = Kind::Run;
    InstanceRequest request = InstanceRequest::Activate;
    std::string error; // names the faulty argument
};

// Reads the arguments that follow the program's name: none (start, or raise the running
// copy's window), "--recognise", "--recognise --last-region" in either order, each with
// "--language CODE" anywhere beside it (a code of base/LanguageTypes.h; the last one
// counts), "--help" or "-h". An unknown option, an argument that is not an option, an
// unknown or missing language code and "--last-region" or "--language" without
// "--recognise" are errors, even beside "--help".
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text that --help prints.
std::string CommandLineHelp();

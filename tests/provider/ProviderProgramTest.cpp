#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include "ProviderTestSupport.h"
#include "base/PrivateFile.h"
#include "support/Polling.h"

namespace {

constexpr int kWaitMs = 60000;

// Starts the provider program with its data under a temporary XDG_DATA_HOME.
class ProviderProgramTest : public testing::Test {
protected:
    TempFolder home{"ocrsnap-provider"};
    QProcess program;

    void Start(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString(home.Path()));
        program.setProcessEnvironment(environment);
        program.start(OCRSNAP_PROVIDER_PROGRAM, arguments);
        ASSERT_TRUE(program.waitForStarted(kWaitMs));
    }

    // Waits until the program has written its ready file and reads its NAME=value lines;
    // nothing when the program ended or the time ran out first.
    std::map<std::string, std::string> WaitForReadyFile(const std::string& path) {
        // Waiting for the end a little at a time notices a program that ended early.
        WaitUntil(std::chrono::milliseconds(kWaitMs),
                  [&] { return std::filesystem::exists(path) || program.waitForFinished(50); });
        return ReadReadyFile(path);
    }
};

TEST_F(ProviderProgramTest, ServesTokensAndStopsOnSigterm) {
    const std::string readyFile = home.Path() + "/provider.ready";
    Start({"--port", "0", "--threads", "1", "--ready-file", QString::fromStdString(readyFile)});
    const std::map<std::string, std::string> ready = WaitForReadyFile(readyFile);
    ASSERT_EQ(ready.size(), 4u) << program.readAllStandardError().toStdString();

    // The ready file names what the program needs, and only its owner may read it.
    const std::string directory = home.Path() + "/ocrsnap/provider";
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(directory);
    const std::string host = ready.at("OCRSNAP_PROVIDER_HOST");
    ASSERT_TRUE(host.starts_with("127.0.0.1:")) << host;
    const int port = std::stoi(host.substr(host.find(':') + 1));
    EXPECT_EQ(ready.at("OCRSNAP_CA_FILE"), directory + "/ca.crt");
    EXPECT_EQ(ready.at("OCRSNAP_DEFAULT_API_KEY"), credentials.ApiKey());
    EXPECT_EQ(ready.at("OCRSNAP_DEFAULT_SECRET_KEY"), credentials.SecretKey());
    struct stat info {};
    ASSERT_EQ(stat(readyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(ready.at("OCRSNAP_CA_FILE").c_str());
    client.enable_server_certificate_verification(true);
    const httplib::Result reply = client.Post(
        "/oauth/2.0/token",
        TokenBody(ready.at("OCRSNAP_DEFAULT_API_KEY"), ready.at("OCRSNAP_DEFAULT_SECRET_KEY")),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"access_token\""), std::string::npos) << reply->body;

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // For a person, the output says the same.
    const std::string output = program.readAllStandardOutput().toStdString();
    EXPECT_NE(output.find("made new credentials in " + directory), std::string::npos) << output;
    EXPECT_NE(output.find(directory + "/ca.crt"), std::string::npos) << output;
    EXPECT_NE(output.find(directory + "/keys.env"), std::string::npos) << output;
    EXPECT_NE(output.find("listening on https://" + host + "/"), std::string::npos) << output;
}

TEST_F(ProviderProgramTest, ReadyFileThatCannotBeWrittenStopsTheStart) {
    const std::string readyFile = home.Path() + "/no such folder/provider.ready";
    Start({"--port", "0", "--ready-file", QString::fromStdString(readyFile)});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find(readyFile), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(readyFile));
}

// A ready file named in a folder others may write, where someone has put a link to a
// file of the user's: the provider says why and stops, and the file stays as it was.
TEST_F(ProviderProgramTest, ReadyFileThatIsALinkIsRefused) {
    const std::string victim = home.Path() + "/victim";
    WritePrivateFile(victim, "the user's own");
    const std::string readyFile = home.Path() + "/provider.ready";
    std::filesystem::create_symlink(victim, readyFile);
    Start({"--port", "0", "--ready-file", QString::fromStdString(readyFile)});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find("refusing to write " + readyFile + ": it is a symbolic link"),
              std::string::npos)
        << error;
    EXPECT_EQ(ReadWholeFile(victim), "the user's own");
    EXPECT_TRUE(std::filesystem::is_symlink(readyFile));
}

TEST_F(ProviderProgramTest, RefusesAnAddressBeyondLoopback) {
    Start({"--address", "0.0.0.0"});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_NE(program.readAllStandardError().toStdString().find("loopback addresses only"),
              std::string::npos);
}

TEST_F(ProviderProgramTest, SaysWhyAnIncompleteDataFolderIsRefused) {
    const std::string directory = home.Path() + "/ocrsnap/provider";
    MakePrivateFolder(directory);
    WritePrivateFile(directory + "/keys.env", "API_KEY=x\n");
    Start({"--port", "0"});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.readAllStandardError().toStdString().find("holds only some"),
              std::string::npos);
    EXPECT_EQ(ReadWholeFile(directory + "/keys.env"), "API_KEY=x\n");
}

// A data folder named by mistake (the user's pictures, say) is not taken over: no keys
// are written into it and its permissions stay as they were.
TEST_F(ProviderProgramTest, DataFolderOfOtherFilesIsRefusedAndLeftAlone) {
    const std::string directory = home.Path() + "/Pictures";
    std::filesystem::create_directory(directory);
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    WritePrivateFile(directory + "/holiday.jpg", "a picture");
    Start({"--port", "0", "--data-dir", QString::fromStdString(directory)});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find(directory + " holds files that are not the provider's"), std::string::npos)
        << error;
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"holiday.jpg"});
}

TEST_F(ProviderProgramTest, PortInUseIsReported) {
    TempFolder other{"ocrsnap-provider"};
    const RunningProvider holder(other.Path());
    Start({"--port", QString::number(holder.Port())});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.readAllStandardError().toStdString().find("cannot listen on 127.0.0.1 port"),
              std::string::npos);
}

} // namespace

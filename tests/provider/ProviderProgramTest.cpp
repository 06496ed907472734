#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <httplib.h>

#include "ProviderTestSupport.h"
#include "base/PrivateFile.h"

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

    // Reads the program's output until it says where it listens; returns the port.
    int WaitUntilListening(std::string& output) {
        const QRegularExpression listening("listening on https://127\\.0\\.0\\.1:(\\d+)/");
        while (program.waitForReadyRead(kWaitMs)) {
            output += program.readAllStandardOutput().toStdString();
            const QRegularExpressionMatch match = listening.match(QString::fromStdString(output));
            if (match.hasMatch())
                return match.captured(1).toInt();
        }
        return -1;
    }
};

TEST_F(ProviderProgramTest, ServesTokensAndStopsOnSigterm) {
    Start({"--port", "0", "--threads", "1"});
    std::string output;
    const int port = WaitUntilListening(output);
    ASSERT_GT(port, 0) << output << program.readAllStandardError().toStdString();

    const std::string directory = home.Path() + "/ocrsnap/provider";
    EXPECT_NE(output.find("made new credentials in " + directory), std::string::npos) << output;
    EXPECT_NE(output.find(directory + "/ca.crt"), std::string::npos) << output;
    EXPECT_NE(output.find(directory + "/keys.env"), std::string::npos) << output;

    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(directory);
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(credentials.CaCertificatePath().c_str());
    client.enable_server_certificate_verification(true);
    const httplib::Result reply =
        client.Post("/oauth/2.0/token",
                    "grant_type=client%5Fcredentials&client_id=" + credentials.ApiKey() +
                        "&client_secret=" + credentials.SecretKey() + "&",
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"access_token\""), std::string::npos) << reply->body;

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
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

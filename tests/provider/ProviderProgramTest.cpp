/*
 * Runs the provider as a separate process through QProcess and checks it from outside: the ready
 * file it writes, its stdout and stderr, its exit code and its HTTPS replies. ProviderProgramTest
 * starts the program once per test with XDG_DATA_HOME pointed at a temporary folder, so the
 * default data folder lands at <home>/ocrsnap/provider. Replica wraps one process on a given data
 * folder for tests that start, stop, restart or signal several programs, and sends token and
 * recognition requests over TLS through a client rebuilt for each call. A failed start shows as
 * the ready file not appearing, or not holding four entries, before the process ends.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "ProviderTestSupport.h"
#include "base/PrivateFile.h"
#include "provider/CertificateMaker.h"
#include "provider/ClientsFile.h"
#include "support/Polling.h"
#include "support/TestPki.h"

namespace {

// One minute bounds every wait on the program: start, ready file, finish and the kill in Replica's
// destructor.
constexpr int kWaitMs = 60000;

// Starts the provider program with its data under a temporary XDG_DATA_HOME.
class ProviderProgramTest : public testing::Test {
protected:
    // Each test has its own folder, so data folders and ready files never carry over between
    // tests.
    TempFolder home{"ocrsnap-provider"};
    QProcess program;

    void Start(const QStringList& arguments) {
        // The whole system environment is kept and only XDG_DATA_HOME replaced, so the program's
        // default data folder falls inside the test's folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString(home.Path()));
        program.setProcessEnvironment(environment);
        program.start(OCRSNAP_PROVIDER_PROGRAM, arguments);
        // ASSERT in a void helper returns only from the helper, so a test goes on after a failed
        // start and fails at its next check.
        ASSERT_TRUE(program.waitForStarted(kWaitMs));
    }

    // Waits until the program has written its ready file and reads its NAME=value lines;
    // nothing when the program ended or the time ran out first.
    std::map<std::string, std::string> WaitForReadyFile(const std::string& path) {
        // Waiting for the end a little at a time notices a program that ended early.
        WaitUntil(std::chrono::milliseconds(kWaitMs),
                  [&] { return std::filesystem::exists(path) || program.waitForFinished(50); });
        // Read even after a timeout or an early exit; callers treat anything other than four
        // entries as a failed start.
        return ReadReadyFile(path);
    }
};

TEST_F(ProviderProgramTest, ServesTokensAndStopsOnSigterm) {
    const std::string readyFile = home.Path() + "/provider.ready";
    // Port 0 lets the program choose a free port, which the ready file then reports in
    // OCRSNAP_PROVIDER_HOST.
    Start({"--port", "0", "--threads", "1", "--ready-file", QString::fromStdString(readyFile)});
    const std::map<std::string, std::string> ready = WaitForReadyFile(readyFile);
    // stderr is printed on a mismatch because it holds why the program did not start.
    ASSERT_EQ(ready.size(), 4u) << program.readAllStandardError().toStdString();

    // The ready file names what the program needs, and only its owner may read it.
    const std::string directory = home.Path() + "/ocrsnap/provider";
    // The program has already filled its default folder, so this loads what it stored and the
    // ready file's keys can be compared with it.
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(directory);
    const std::string host = ready.at("OCRSNAP_PROVIDER_HOST");
    ASSERT_TRUE(host.starts_with("127.0.0.1:")) << host;
    const int port = std::stoi(host.substr(host.find(':') + 1));
    EXPECT_EQ(ready.at("OCRSNAP_CA_FILE"), directory + "/ca.crt");
    EXPECT_EQ(ready.at("OCRSNAP_DEFAULT_API_KEY"), credentials.ApiKey());
    EXPECT_EQ(ready.at("OCRSNAP_DEFAULT_SECRET_KEY"), credentials.SecretKey());
    struct stat info {};
    ASSERT_EQ(stat(readyFile.c_str(), &info), 0);
    // The mask 07777 drops the file type bits of st_mode, leaving only permissions; 0600 is read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(ready.at("OCRSNAP_CA_FILE").c_str());
    // Verifies against the CA file named in the ready file, so a 200 reply also shows the served
    // certificate chains to that CA.
    client.enable_server_certificate_verification(true);
    const httplib::Result reply = client.Post(
        "/oauth/2.0/token",
        TokenBody(ready.at("OCRSNAP_DEFAULT_API_KEY"), ready.at("OCRSNAP_DEFAULT_SECRET_KEY")),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"access_token\""), std::string::npos) << reply->body;

    // A normal exit with code 0 shows the program handles the signal rather than being ended by
    // it.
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
    // The parent folder does not exist, so writing the ready file fails; the program must exit
    // with 1, name the path, and leave no file behind.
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
    // The link exists before the start, so the program finds the path already present and must
    // refuse rather than write through the link.
    std::filesystem::create_symlink(victim, readyFile);
    Start({"--port", "0", "--ready-file", QString::fromStdString(readyFile)});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find("refusing to write " + readyFile + ": it is a symbolic link"),
              std::string::npos)
        << error;
    EXPECT_EQ(ReadWholeFile(victim), "the user's own");
    // The link itself is left in place as well.
    EXPECT_TRUE(std::filesystem::is_symlink(readyFile));
}

// An address of no interface here (TEST-NET-1), so that the test listens on no network:
// the warning comes before the address is tried.
TEST_F(ProviderProgramTest, WarnsOfItsOwnCertificateBeyondLoopback) {
    Start({"--address", "192.0.2.1", "--port", "0"});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find("warning: listening on 192.0.2.1, beyond this machine, with the "
                         "certificate of the provider's own CA"),
              std::string::npos)
        << error;
    // Both lines come from one run: the warning first, then the listen failure that ends the
    // program with 1.
    EXPECT_NE(error.find("cannot listen on 192.0.2.1 port 0"), std::string::npos) << error;
}

TEST_F(ProviderProgramTest, SaysWhyAnIncompleteDataFolderIsRefused) {
    const std::string directory = home.Path() + "/ocrsnap/provider";
    // A folder holding keys.env alone: the program must refuse to treat it as new, and the file
    // keeps its content.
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
    // Set explicitly so the later check shows the program did not tighten the folder's
    // permissions.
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
    // The listing must be exactly the one picture, so no file of the provider's was created in it.
    EXPECT_EQ(names, std::vector<std::string>{"holiday.jpg"});
}

TEST_F(ProviderProgramTest, PortInUseIsReported) {
    TempFolder other{"ocrsnap-provider"};
    // A provider already running holds a port; this program tries the same port on the default
    // address.
    const RunningProvider holder(other.Path());
    Start({"--port", QString::number(holder.Port())});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.readAllStandardError().toStdString().find("cannot listen on 127.0.0.1 port"),
              std::string::npos);
}

// The provider program on a data folder of the test's and a free port, as one replica of
// several. Failures throw std::runtime_error.
class Replica {
public:
    // options are appended after the fixed arguments on every Start, e.g. --cert and --key.
    explicit Replica(std::string dataDirectory, QStringList options = {})
        : dataDirectory_(std::move(dataDirectory)), options_(std::move(options)) {}
    // Kills rather than terminates, so a replica left running by a failed test does not outlive
    // the test.
    ~Replica() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

    void Start() {
        // Removes the previous run's ready file first; otherwise a restart would find it at once
        // and read the old port.
        std::filesystem::remove(ReadyFile());
        // Clears the kept stdout so Output and ReloadClients see only this run's text.
        output_.clear();
        // The ready file sits beside the data folder, named after it with .ready, so it lies
        // outside the folder the program works in.
        process_.start(OCRSNAP_PROVIDER_PROGRAM,
                       QStringList{"--port", "0", "--threads", "1", "--data-dir",
                                   QString::fromStdString(dataDirectory_), "--ready-file",
                                   QString::fromStdString(ReadyFile())} +
                           options_);
        // Polls in 50 ms steps; waitForFinished returning true ends the wait early when the
        // program exits before writing the file.
        WaitUntil(std::chrono::milliseconds(kWaitMs), [&] {
            return std::filesystem::exists(ReadyFile()) || process_.waitForFinished(50);
        });
        const std::map<std::string, std::string> ready = ReadReadyFile(ReadyFile());
        if (ready.size() != 4)
            throw std::runtime_error("the provider did not start: " +
                                     process_.readAllStandardError().toStdString());
        const std::string host = ready.at("OCRSNAP_PROVIDER_HOST");
        // Takes the part after the last colon as the port, whatever colons the host part may have.
        port_ = std::stoi(host.substr(host.rfind(':') + 1));
        caFile_ = ready.at("OCRSNAP_CA_FILE");
    }

    int Port() const { return port_; }
    // The CA file of the ready file: empty when a certificate was given.
    const std::string& CaFile() const { return caFile_; }
    // Checks the provider's certificate against another CA from now on.
    void TrustOnly(const std::string& caFile) { caFile_ = caFile; }

    // Throws when the program does not end within the wait or ends with a code other than 0.
    void Stop() {
        process_.terminate();
        if (!process_.waitForFinished(kWaitMs) || process_.exitCode() != 0)
            throw std::runtime_error("the provider did not stop cleanly");
    }

    // Sends SIGHUP and waits until the provider says it has read the clients file again;
    // returns what it wrote on stderr meanwhile.
    std::string ReloadClients() {
        // The stdout length before the signal, so only a line written after it can end the wait.
        const std::size_t seen = Output().size();
        ::kill(static_cast<pid_t>(process_.processId()), SIGHUP);
        const std::string error = [&] {
            std::string text;
            // Ends when stdout gains ' again: ' past that length, as on a successful re-read, or
            // stderr says it is keeping the old pairs; stderr is collected as it arrives so the
            // caller gets everything written meanwhile.
            WaitUntil(std::chrono::milliseconds(kWaitMs), [&] {
                process_.waitForReadyRead(50);
                text += process_.readAllStandardError().toStdString();
                return Output().find(" again: ", seen) != std::string::npos ||
                       text.find("keeping the") != std::string::npos;
            });
            return text;
        }();
        return error;
    }

    // The whole standard output so far.
    const std::string& Output() {
        // QProcess hands each piece of stdout out only once, so every read is appended to output_
        // and the whole text kept.
        output_ += process_.readAllStandardOutput().toStdString();
        return output_;
    }

    // A token for the key pair; empty when refused.
    std::string FetchToken(const std::string& apiKey, const std::string& secretKey) {
        const httplib::Result reply = Client().Post(
            "/oauth/2.0/token", TokenBody(apiKey, secretKey), "application/x-www-form-urlencoded");
        if (!reply)
            throw std::runtime_error("no token reply: " + httplib::to_string(reply.error()));
        const nlohmann::json json = nlohmann::json::parse(reply->body);
        // A refusal's JSON has no access_token and gives the empty string; a failed connection,
        // such as one whose certificate check fails, throws instead.
        return json.contains("access_token") ? json.at("access_token").get<std::string>() : "";
    }

    // The error code of a recognition with the token and an empty picture: 216200 ("empty
    // image") when the token is taken, since the token is checked first.
    int RecognitionErrorWith(const std::string& token) {
        const httplib::Result reply =
            Client().Post("/rest/2.0/ocr/v1/accurate_basic", "access_token=" + token + "&image=&",
                          "application/x-www-form-urlencoded");
        if (!reply)
            throw std::runtime_error("no recognition reply: " + httplib::to_string(reply.error()));
        // A reply without error_code, such as a successful recognition, makes at() throw.
        return nlohmann::json::parse(reply->body).at("error_code").get<int>();
    }

private:
    std::string ReadyFile() const { return dataDirectory_ + ".ready"; }

    httplib::SSLClient& Client() {
        // A new client per request, built from the current port_ and caFile_, so a restart or
        // TrustOnly takes effect at the next call.
        client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        client_->set_ca_cert_path(caFile_.c_str());
        client_->enable_server_certificate_verification(true);
        return *client_;
    }

    const std::string dataDirectory_;
    const QStringList options_;
    QProcess process_;
    std::string output_;
    int port_ = 0;
    std::string caFile_;
    std::unique_ptr<httplib::SSLClient> client_;
};

// The empty-image error: the token got past the token check.
constexpr int kTokenTaken = 216200;

TEST_F(ProviderProgramTest, ReplicasOfOneDataFolderTakeEachOthersTokensAlsoAfterARestart) {
    const std::string first = home.Path() + "/first";
    // The test makes the credentials and copies the whole folder, so the two replicas share keys
    // and signing key in separate folders.
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(first);
    const std::string second = home.Path() + "/second";
    std::filesystem::copy(first, second, std::filesystem::copy_options::recursive);

    Replica one(first);
    Replica two(second);
    one.Start();
    two.Start();
    const std::string token = one.FetchToken(credentials.ApiKey(), credentials.SecretKey());
    ASSERT_FALSE(token.empty());
    // A token from the first replica is taken by the second, and so is the second's own token.
    EXPECT_EQ(two.RecognitionErrorWith(token), kTokenTaken);
    EXPECT_EQ(
        two.RecognitionErrorWith(two.FetchToken(credentials.ApiKey(), credentials.SecretKey())),
        kTokenTaken);

    one.Stop();
    // Restarted on the same folder, the first replica still takes its earlier token.
    one.Start();
    EXPECT_EQ(one.RecognitionErrorWith(token), kTokenTaken);

    // A provider of another data folder has another signing key.
    Replica stranger(home.Path() + "/stranger");
    stranger.Start();
    // 110 is the invalid-token error, so the stranger refuses the token before looking at the
    // picture.
    EXPECT_EQ(stranger.RecognitionErrorWith(token), 110);
}

TEST_F(ProviderProgramTest, SighupReadsTheClientsFileAgainAndRemovedPairsLoseTheirTokens) {
    const std::string folder = home.Path() + "/data";
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(folder);
    const std::string clientsFile = folder + "/" + ClientsFile::kFileName;
    // Lines in the form the test uses: a name, an API key and a secret key separated by spaces.
    const std::string desk = "desk DeskApiKey0123456789 DeskSecret0123456789\n";
    const std::string team = "team TeamApiKey0123456789 TeamSecret0123456789\n";
    WritePrivateFile(clientsFile, "# key pairs of the office\n" + desk + team);

    Replica replica(folder);
    replica.Start();
    const std::string deskToken =
        replica.FetchToken("DeskApiKey0123456789", "DeskSecret0123456789");
    const std::string teamToken =
        replica.FetchToken("TeamApiKey0123456789", "TeamSecret0123456789");
    const std::string defaultToken =
        replica.FetchToken(credentials.ApiKey(), credentials.SecretKey());
    ASSERT_FALSE(deskToken.empty());
    ASSERT_FALSE(teamToken.empty());
    EXPECT_EQ(replica.RecognitionErrorWith(deskToken), kTokenTaken);

    // A broken file leaves the pairs as they were, and says which line is wrong.
    WritePrivateFile(clientsFile, team + "desk DeskApiKey0123456789\n");
    const std::string complaint = replica.ReloadClients();
    EXPECT_NE(complaint.find(clientsFile + ", line 2: "), std::string::npos) << complaint;
    // The API key on the broken line must not be echoed to stderr.
    EXPECT_EQ(complaint.find("DeskApiKey"), std::string::npos) << complaint;
    EXPECT_EQ(replica.RecognitionErrorWith(deskToken), kTokenTaken);

    // A connection halfway through a request when the signal comes is served on.
    StepwiseTlsClient open(replica.Port(), replica.CaFile());
    open.Handshake();
    const std::string body = TokenBody(credentials.ApiKey(), credentials.SecretKey());
    const std::string request = "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(open.Send(request.substr(0, 30)));

    WritePrivateFile(clientsFile, team);
    // A good file gives no output on stderr.
    EXPECT_EQ(replica.ReloadClients(), "");
    // The rest of the request goes out after the reload, and the reply must still be 200.
    ASSERT_TRUE(open.Send(request.substr(30)));
    WaitUntil(std::chrono::milliseconds(kWaitMs), [&] {
        // Stops once a whole reply is in or Receive returns false; the status check then decides.
        return open.HasWholeReply() || !open.Receive(std::chrono::milliseconds(100));
    });
    EXPECT_EQ(RawReplyStatus(open.Received()), 200) << open.Received();
    // With one line left in the file the count read back is 2.
    EXPECT_NE(replica.Output().find("read " + clientsFile + " again: 2 key pairs"),
              std::string::npos)
        << replica.Output();
    // The removed pair's token is now refused as invalid, and a new token for that pair is refused
    // too.
    EXPECT_EQ(replica.RecognitionErrorWith(deskToken), 110);
    EXPECT_EQ(replica.FetchToken("DeskApiKey0123456789", "DeskSecret0123456789"), "");
    EXPECT_EQ(replica.RecognitionErrorWith(teamToken), kTokenTaken);
    EXPECT_EQ(replica.RecognitionErrorWith(defaultToken), kTokenTaken);
    replica.Stop();
}

TEST_F(ProviderProgramTest, AClientsFileOthersMayReadStopsTheStart) {
    const std::string folder = home.Path() + "/data";
    ProviderCredentials::LoadOrCreate(folder);
    const std::string clientsFile = folder + "/" + ClientsFile::kFileName;
    WritePrivateFile(clientsFile, "desk DeskApiKey0123456789 DeskSecret0123456789\n");
    ::chmod(clientsFile.c_str(), 0644);
    Start({"--port", "0", "--data-dir", QString::fromStdString(folder)});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find("refusing " + clientsFile + ": others may read"), std::string::npos)
        << error;
}

// Writes the certificate and key of a test CA's identity as PEM files.
void WriteIdentity(const ServerIdentity& identity, const std::string& certificateFile,
                   const std::string& keyFile) {
    // Written with WritePrivateFile, like the other files the tests create.
    WritePrivateFile(certificateFile, CertificateMaker::CertificateToPem(identity.cert.get()));
    WritePrivateFile(keyFile, CertificateMaker::PrivateKeyToPem(identity.key.get()));
}

TEST_F(ProviderProgramTest, ServesTheCertificateItIsGiven) {
    const TestPki pki;
    const std::string certificate = home.Path() + "/org.crt", key = home.Path() + "/org.key";
    // Certificate and key from a test CA; the program is to serve these instead of its own.
    WriteIdentity(pki.Issue(), certificate, key);
    const std::string folder = home.Path() + "/data";
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(folder);

    Replica replica(folder, {"--cert", QString::fromStdString(certificate), "--key",
                             QString::fromStdString(key)});
    replica.Start();
    EXPECT_EQ(replica.CaFile(), "") << "the program is to trust the system's store";
    // Checked against the test CA alone, which did not sign the provider's own certificate.
    replica.TrustOnly(pki.CaFile());
    EXPECT_FALSE(replica.FetchToken(credentials.ApiKey(), credentials.SecretKey()).empty());
    // Against the provider's own CA the TLS check fails and FetchToken throws, so the served
    // certificate is the given one.
    replica.TrustOnly(credentials.CaCertificatePath());
    EXPECT_THROW(replica.FetchToken(credentials.ApiKey(), credentials.SecretKey()),
                 std::runtime_error);
}

TEST_F(ProviderProgramTest, SaysWhyAGivenCertificateAndKeyAreRefused) {
    const TestPki pki;
    const std::string certificate = home.Path() + "/org.crt", key = home.Path() + "/org.key",
                      otherKey = home.Path() + "/other.key";
    WriteIdentity(pki.Issue(), certificate, key);
    // A second identity from the same CA yields a key that does not match the first certificate.
    WriteIdentity(pki.Issue(), home.Path() + "/other.crt", otherKey);
    struct Case {
        std::string certificate, key, fault;
    };
    // Mismatched key, key file given as certificate, certificate file given as key, and a key file
    // that does not exist: each must end the start with 1 and a message naming the fault.
    for (const Case& c :
         {Case{certificate, otherKey,
               otherKey +
                   " is not the key of the "
                   "certificate in " +
                   certificate},
          Case{key, key, key + " does not hold a certificate"},
          Case{certificate, certificate, certificate + " does not hold a private key"},
          Case{certificate, home.Path() + "/none.key", "cannot read the private key"}}) {
        // program is reused; each start follows the previous run's finish.
        Start({"--port", "0", "--cert", QString::fromStdString(c.certificate), "--key",
               QString::fromStdString(c.key)});
        ASSERT_TRUE(program.waitForFinished(kWaitMs));
        EXPECT_EQ(program.exitCode(), 1);
        const std::string error = program.readAllStandardError().toStdString();
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
}

} // namespace

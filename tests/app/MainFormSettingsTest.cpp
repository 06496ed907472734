// Start-up and exit of the main window against real hive files: what LoadSettings puts
// into the edits, when SettingsChanged is set, and what FormDestroy writes back.
#include "app/LabeledEdit.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"

#include "AppTestSupport.h"
#include "support/TestFiles.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

// One start-up scenario: the hive written before the window is built, and what the edits, the
// SettingsChanged flag and the error box must show once construction returns.
struct StartCase {
    // Serves both as the suffix of the test's name, through the name generator of the
    // instantiation, and as the whole printout of a failing parameter; gtest requires it to be
    // unique and made of letters, digits or underscores.
    const char* title;
    std::optional<std::string> hive; // the file before start; nothing: no file at all
    QString id;                      // lbledtID after FormCreate
    QString key;                     // lbledtKey after FormCreate
    bool changed;                    // SettingsChanged after FormCreate
    QStringList errors;              // what the error box showed
};

// Found by argument-dependent lookup because it shares the anonymous namespace with StartCase, so
// gtest prints a failing case by its title instead of dumping its bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.title;
}

// Each parameter gets its own config home and error recorder as fixture members, which outlive the
// form made in the test body, so the form's save at destruction still reaches the test's own hive.
class MainFormStart : public testing::TestWithParam<StartCase> {
protected:
    TempConfigHome config;
    ErrorRecorder errors;
};

TEST_P(MainFormStart, LoadsTheStoredCredentials) {
    const StartCase& c = GetParam();
    // The form reads the hive in its constructor, so the file has to be in place before the form
    // exists; with no hive given, no file is written at all.
    if (c.hive)
        config.WriteHive(*c.hive);
    // Starting from the opposite of the expected value makes the check below fail if the
    // constructor leaves the flag untouched.
    SettingsChanged = !c.changed; // FormCreate must set it itself
    // Construction runs FormCreate, so LoadSettings has finished by the time make_unique returns.
    auto form = std::make_unique<TmainForm>();
    EXPECT_EQ(form->lbledtID->text(), c.id);
    EXPECT_EQ(form->lbledtKey->text(), c.key);
    EXPECT_EQ(SettingsChanged, c.changed);
    EXPECT_EQ(errors.texts, c.errors);
    // Nothing after LoadSettings has run when it failed: the token action did not start.
    if (!c.errors.isEmpty()) {
        EXPECT_TRUE(form->btnTestToken->isEnabled());
        EXPECT_EQ(form->statInfo->PanelText(1), "");
    }
    // The form is destroyed only when the test body's scope ends, after this line, so clearing the
    // flag here is what keeps FormDestroy from writing.
    SettingsChanged = false; // no save at the end of this test
}

const std::string kDword = "dword:00000001";

// The cases show the rules of loading. A loaded text that is not empty sets SettingsChanged, while
// empty texts, a size-zero value and a terminator alone leave it false. ZeroInTheMiddle keeps only
// the text before the zero, and ExpandStringUnexpanded keeps "%HOME%" as stored. Loading stops at
// the first type error: with ID of another type, KEY "s" is not loaded, while with KEY of another
// type, ID "abc" has already been loaded and has set the flag.
INSTANTIATE_TEST_SUITE_P(
    Hives, MainFormStart,
    testing::Values(
        StartCase{"NoFile", std::nullopt, "", "", false, {}},
        StartCase{"KeyWithoutValues", kHiveStart, "", "", false, {}},
        StartCase{"StoredIdAndEmptyKey",
                  kHiveStart + "\"ID\"=\"abc\"\r\n\"KEY\"=\"\"\r\n",
                  "abc",
                  "",
                  true,
                  {}},
        StartCase{"OnlyKeyStored", kHiveStart + "\"KEY\"=\"secret\"\r\n", "", "secret", true, {}},
        StartCase{"BothChinese",
                  kHiveStart + "\"ID\"=\"编号\"\r\n\"KEY\"=\"密钥\"\r\n",
                  "编号",
                  "密钥",
                  true,
                  {}},
        StartCase{"EmptyTexts", kHiveStart + "\"ID\"=\"\"\r\n\"KEY\"=\"\"\r\n", "", "", false, {}},
        StartCase{"SizeZeroAndTerminatorOnly",
                  kHiveStart + "\"ID\"=hex(1):\r\n\"KEY\"=hex(1):00,00\r\n",
                  "",
                  "",
                  false,
                  {}},
        StartCase{"ExpandStringUnexpanded",
                  kHiveStart + "\"ID\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n",
                  "%HOME%",
                  "",
                  true,
                  {}},
        StartCase{"ZeroInTheMiddle",
                  kHiveStart + "\"KEY\"=hex(1):61,00,62,00,00,00,63,00,00,00\r\n",
                  "",
                  "ab",
                  true,
                  {}},
        StartCase{"IdOfAnotherType",
                  kHiveStart + "\"ID\"=" + kDword + "\r\n\"KEY\"=\"s\"\r\n",
                  "",
                  "",
                  false,
                  {"Invalid data type for 'ID'"}},
        StartCase{"KeyOfAnotherType",
                  kHiveStart + "\"ID\"=\"abc\"\r\n\"KEY\"=hex:01\r\n",
                  "abc",
                  "",
                  true,
                  {"Invalid data type for 'KEY'"}}),
    [](const auto& info) { return std::string(info.param.title); });

class MainFormExit : public testing::Test {
protected:
    // Starts the window, lets `act` work on it, and closes it again.
    void RunWindow(const std::function<void(TmainForm&)>& act = {}) {
        auto form = std::make_unique<TmainForm>();
        if (act)
            act(*form);
        form.reset();
    }

    TempConfigHome config;
    ErrorRecorder errors;
};

TEST_F(MainFormExit, NothingStoredAndNothingTouchedWritesNothing) {
    auto form = std::make_unique<TmainForm>();
    // The first start creates the key, and with it the file.
    ASSERT_TRUE(config.HiveExists());
    // The file the start created is captured here, so the destructor can be shown to leave it byte
    // for byte.
    const std::string afterStart = config.ReadHive();
    EXPECT_EQ(afterStart, kHiveStart + "\r\n");
    form.reset();
    EXPECT_EQ(config.ReadHive(), afterStart);
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(MainFormExit, StoredValueIsWrittenBackUntouched) {
    // "abc" stored in the long form: a save rewrites it in the short one.
    config.WriteHive(kHiveStart + "\"ID\"=hex(1):61,00,62,00,63,00,00,00\r\n");
    RunWindow();
    // A value that is not empty was loaded, so the exit saves both edits; KEY, which was never
    // stored, is written as an empty text after ID.
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"ID\"=\"abc\"\r\n\"KEY\"=\"\"\r\n");
}

TEST_F(MainFormExit, TypingAndDeletingStillSaves) {
    RunWindow([](TmainForm& form) {
        QTest::keyClick(form.lbledtKey, Qt::Key_X);
        QTest::keyClick(form.lbledtKey, Qt::Key_Backspace);
        EXPECT_EQ(form.lbledtKey->text(), "");
        EXPECT_TRUE(SettingsChanged);
    });
    // The flag stays set after the text goes back to empty, so both values are appended; the empty
    // line that the start wrote after the new key, as in the first test, stays at the end.
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"ID\"=\"\"\r\n\"KEY\"=\"\"\r\n\r\n");
}

TEST_F(MainFormExit, ClearedEditsStoreEmptyTexts) {
    // The values are non-empty, so the save would happen anyway; the point is that the cleared
    // edits are stored as empty texts and not removed.
    config.WriteHive(kHiveStart + "\"ID\"=\"id\"\r\n\"KEY\"=\"key\"\r\n");
    RunWindow([](TmainForm& form) {
        form.lbledtID->clear();
        form.lbledtKey->clear();
    });
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"ID\"=\"\"\r\n\"KEY\"=\"\"\r\n");
}

TEST_F(MainFormExit, TypedTextsAreStoredAndOtherValuesKept) {
    config.WriteHive("Windows Registry Editor Version 5.00\r\n\r\n"
                     "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n\"X\"=dword:00000005\r\n\r\n" +
                     kHiveStart.substr(40) + "\"Extra\"=hex:01,02\r\n");
    RunWindow([](TmainForm& form) {
        QTest::keyClicks(form.lbledtID, "my id");
        // setText counts as a change just like typed keys; the quote and the backslash must come
        // out escaped with a backslash each.
        form.lbledtKey->setText(QStringLiteral("秘密\"\\"));
    });
    // The other key and its dword stay in place, Extra is kept, and the new values are appended
    // after it in the order ID, then KEY.
    EXPECT_EQ(config.ReadHive(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n\"X\"=dword:00000005\r\n\r\n" +
                  kHiveStart.substr(40) +
                  "\"Extra\"=hex:01,02\r\n\"ID\"=\"my id\"\r\n"
                  "\"KEY\"=\"秘密\\\"\\\\\"\r\n");
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(MainFormExit, SettingTheSameTextIsNoChange) {
    config.WriteHive(kHiveStart + "\"ID\"=\"\"\r\n");
    RunWindow([](TmainForm& form) {
        // Setting the text the edit already holds, or an empty text on an empty edit, must not
        // count as a change; KEY is therefore never added to the file.
        form.lbledtID->setText(form.lbledtID->text());
        form.lbledtKey->setText(QString());
        EXPECT_FALSE(SettingsChanged);
    });
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"ID\"=\"\"\r\n");
}

TEST_F(MainFormExit, TypeErrorAtStartSavesNothingUntouched) {
    const std::string hive = kHiveStart + "\"ID\"=dword:00000010\r\n";
    config.WriteHive(hive);
    // The type error stops the loading, nothing is changed, and the exit writes nothing, so the
    // file keeps its dword.
    RunWindow();
    EXPECT_EQ(errors.texts, QStringList{"Invalid data type for 'ID'"});
    EXPECT_EQ(config.ReadHive(), hive);
}

// The keys in a file that cannot be read are not loaded: the start says so, the token is
// fetched with the defaults all the same, and the file is never overwritten.
TEST_F(MainFormExit, UnparseableFileIsReportedAtStartAndNeverOverwritten) {
    struct Case {
        std::string hive;
        QString cause;
    };
    // Each cause names the line of the file at which reading gave up.
    const Case cases[] = {
        {"not a registry file\r\n\"ID\"=\"kept\"\r\n",
         "line 1: the first line is not \"Windows Registry Editor Version 5.00\""},
        {kHiveStart + "\"ID\"=\"no end\r\n", "line 4: a quote that is not closed"},
        {kHiveStart + "\"ID\"=\"kept\"\r\n\"KEY\"=\"kept\"\r\n\"Flag\"=dword:ffffffffff\r\n",
         "line 6: a dword that is not 1 to 8 hex digits"},
    };
    // config and errors are shared by all iterations, so the recorder is cleared and the hive
    // rewritten each time round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause.toStdString());
        errors.texts.clear();
        config.WriteHive(c.hive);
        RunWindow([&](TmainForm& form) {
            EXPECT_EQ(errors.texts,
                      QStringList{"The settings file " + QString::fromStdString(config.HivePath()) +
                                  " could not be read (" + c.cause +
                                  ") and will not be overwritten."});
            EXPECT_EQ(form.lbledtID->text(), "");
            EXPECT_EQ(form.lbledtKey->text(), "");
            // A disabled button means the token action is under way: unlike a type error, a file
            // that cannot be read is reported and the start goes on.
            EXPECT_FALSE(form.btnTestToken->isEnabled()) << "the token action did not start";
            // Typing sets SettingsChanged, so the exit attempts a save, which must be refused;
            // that refusal is the second message checked below.
            QTest::keyClicks(form.lbledtID, "new");
        });
        EXPECT_EQ(errors.texts.size(), 2);
        EXPECT_EQ(errors.texts.value(1), "Failed to set data for 'ID'");
        EXPECT_EQ(config.ReadHive(), c.hive);
    }
}

// A FIFO where the file belongs would keep the start waiting in its open for a writer.
// It holds no keys to lose: the start says nothing, and the FIFO stays as it is.
TEST_F(MainFormExit, HiveThatIsAFifoDoesNotHangTheStartOrTheEnd) {
    std::filesystem::create_directories(std::filesystem::path(config.HivePath()).parent_path());
    // The parent folder is created first because mkfifo does not create missing directories.
    ASSERT_EQ(::mkfifo(config.HivePath().c_str(), 0600), 0);
    std::unique_ptr<TmainForm> form;
    // Construction runs inside EndsWithoutAWriter; a false result from it is reported as the start
    // having waited for a writer.
    EXPECT_TRUE(EndsWithoutAWriter(config.HivePath(), [&] {
        form = std::make_unique<TmainForm>();
    })) << "the start waited for a writer";
    EXPECT_TRUE(errors.texts.isEmpty());
    // Typing makes the exit attempt a save, which is refused with the same message as for a file
    // that cannot be read.
    QTest::keyClicks(form->lbledtKey, "k");
    EXPECT_TRUE(EndsWithoutAWriter(config.HivePath(), [&] { form.reset(); }))
        << "the end waited for a writer";
    EXPECT_EQ(errors.texts, QStringList{"Failed to set data for 'ID'"});
    EXPECT_TRUE(std::filesystem::is_fifo(config.HivePath()));
}

TEST_F(MainFormExit, KeyThatCannotBeOpenedIsSilentAtStartAndReportedAtExit) {
    // A directory at the hive's path cannot be opened as the file: the start stays silent, and
    // only the save at exit reports the failure.
    std::filesystem::create_directories(config.HivePath()); // a folder where the file belongs
    RunWindow([this](TmainForm& form) {
        EXPECT_TRUE(errors.texts.isEmpty());
        QTest::keyClicks(form.lbledtKey, "k");
    });
    EXPECT_EQ(errors.texts, QStringList{"Failed to set data for 'ID'"});
    EXPECT_TRUE(std::filesystem::is_directory(config.HivePath()));
}

TEST_F(MainFormExit, ErrorsAreTitledWithTheProgramsName) {
    config.WriteHive(kHiveStart + "\"KEY\"=dword:00000001\r\n");
    RunWindow();
    // Exactly one box is shown, for the KEY type error, and its title is the application's name.
    ASSERT_EQ(errors.titles.size(), 1);
    EXPECT_EQ(errors.titles[0], QCoreApplication::applicationName());
    EXPECT_EQ(errors.texts[0], "Invalid data type for 'KEY'");
}

} // namespace

TEST(MainFormClipboardSetting, IsReadAtStartAndNeverWritten) {
    struct Case {
        std::string valueLine; // the line of "CopyToClipboard" in the hive, if any
        bool copies;
        QStringList errors;
    };
    // With no value the clipboard is used. 0 turns it off, while both 1 and ffffffff turn it on,
    // so any non-zero dword counts as on. A string value is reported and the default, on, is kept.
    const Case cases[] = {
        {"", true, {}},
        {"\"CopyToClipboard\"=dword:00000000\r\n", false, {}},
        {"\"CopyToClipboard\"=dword:00000001\r\n", true, {}},
        {"\"CopyToClipboard\"=dword:ffffffff\r\n", true, {}},
        {"\"CopyToClipboard\"=\"0\"\r\n", true, {"Invalid data type for 'CopyToClipboard'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueLine);
        // A plain TEST has no fixture, so each case builds its own config home and recorder inside
        // the loop.
        TempConfigHome config;
        ErrorRecorder errors;
        const std::string hive = kHiveStart + "\"ID\"=\"id\"\r\n\"KEY\"=\"key\"\r\n" + c.valueLine;
        config.WriteHive(hive);
        auto form = std::make_unique<TmainForm>();
        EXPECT_EQ(form->CopiesToClipboard(), c.copies);
        EXPECT_EQ(errors.texts, c.errors);
        // The start-up token action ran before the value was read.
        EXPECT_FALSE(form->btnTestToken->isEnabled());
        form.reset();
        EXPECT_EQ(config.ReadHive(), hive); // the save at exit keeps the value as it was
    }
}

TEST(MainFormLanguageSetting, IsReadAtStartAndAnUnknownOneIsReportedAndNotUsed) {
    struct Case {
        std::string valueLine; // the line of "LanguageType" in the hive, if any
        std::string language;
        QStringList errors;
    };
    // %1 takes the stored text as it stands, so the message shows exactly what failed to match.
    const QString unknown = QStringLiteral(
        "The setting LanguageType holds \"%1\", which is not a language the provider reads "
        "(CHN_ENG, ENG, JAP, KOR, FRE, SPA, POR, GER, ITA, RUS); recognitions use the "
        "provider's default language.");
    // A language matches only exactly, so lower case ("jap") and a leading space (" RUS") are
    // rejected. A missing value or an empty text gives no language and no message.
    const Case cases[] = {
        {"", "", {}},
        {"\"LanguageType\"=\"\"\r\n", "", {}},
        {"\"LanguageType\"=\"JAP\"\r\n", "JAP", {}},
        {"\"LanguageType\"=\"CHN_ENG\"\r\n", "CHN_ENG", {}},
        {"\"LanguageType\"=\"jap\"\r\n", "", {unknown.arg("jap")}},
        {"\"LanguageType\"=\" RUS\"\r\n", "", {unknown.arg(" RUS")}},
        {"\"LanguageType\"=dword:00000001\r\n", "", {"Invalid data type for 'LanguageType'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueLine);
        TempConfigHome config;
        ErrorRecorder errors;
        const std::string hive = kHiveStart + "\"ID\"=\"id\"\r\n\"KEY\"=\"key\"\r\n" + c.valueLine;
        config.WriteHive(hive);
        auto form = std::make_unique<TmainForm>();
        EXPECT_EQ(form->LanguageType(), c.language);
        EXPECT_EQ(errors.texts, c.errors);
        form.reset();
        // The save at exit writes ID and KEY with the texts they already have and leaves
        // LanguageType alone, so the bytes stay the same.
        EXPECT_EQ(config.ReadHive(), hive); // never written
    }
}

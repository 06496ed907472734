// The link to the help page: the window's cursor over it, the click, and where the page
// is found.
#include "app/HelpPage.h"
#include "app/LabeledEdit.h"
#include "app/MainForm.h"

#include "AppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets a main window that is already shown and exposed. The config home, error recorder
// and opener recorder are declared before the window, so they exist for its whole life and are
// destroyed after it.
class HelpLink : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TmainForm>();
        form->show();
        // Waiting for exposure means the mouse moves and clicks below reach a window that is
        // really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        // SettingsChanged is a global, so it is cleared before the window goes and is not carried
        // into the next test.
        SettingsChanged = false;
        form.reset();
    }

    TempConfigHome config;
    ErrorRecorder errors;
    OpenerRecorder opener;
    std::unique_ptr<TmainForm> form;
};

// The cursor changes are polled with qWaitFor because they arrive through events, not at the
// moment of the mouse move.
TEST_F(HelpLink, PointerIsAHandOverTheLinkAndAnArrowAfterIt) {
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetCursor)); // the default cursor at first
    QTest::mouseMove(form->lblHelpOCR, form->lblHelpOCR->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cursor().shape() == Qt::PointingHandCursor; }))
        << "the pointer entered the link but the window's cursor is " << form->cursor().shape();
    // The window's cursor changed, not the label's: the label shows the window's through.
    EXPECT_FALSE(form->lblHelpOCR->testAttribute(Qt::WA_SetCursor));

    QTest::mouseMove(form->mmoTemp, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cursor().shape() == Qt::ArrowCursor; }));
    // An arrow set on purpose, not the default put back.
    EXPECT_TRUE(form->testAttribute(Qt::WA_SetCursor));
}

// The opener only records URLs and launches nothing. The click must record exactly one URL, the
// local file given by HelpPagePath, and leave the ID edit and the text box as they were.
TEST_F(HelpLink, ClickOpensTheHelpPageAndChangesNothingInTheWindow) {
    form->lbledtID->setText("id");
    const QString before = form->lbledtID->text() + form->mmoTemp->toPlainText();
    QTest::mouseClick(form->lblHelpOCR, Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(HelpPagePath()));
    EXPECT_TRUE(opener.opened[0].toLocalFile().endsWith("/help.html"));
    EXPECT_EQ(form->lbledtID->text() + form->mmoTemp->toPlainText(), before);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(HelpLink, PressOnTheLinkAndReleaseElsewhereIsNoClick) {
    // The release point (5, 200) lies far outside the 13-pixel-high label, so this press and
    // release do not make a click, and a right-button click does not count either.
    QTest::mousePress(form->lblHelpOCR, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(form->lblHelpOCR, Qt::LeftButton, {}, QPoint(5, 200));
    QTest::mouseClick(form->lblHelpOCR, Qt::RightButton);
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(HelpLink, OtherLabelsOpenNothing) {
    QTest::mouseClick(form->lblHelp, Qt::LeftButton);
    EXPECT_TRUE(opener.opened.empty());
}

// Put creates an empty file, with its parent folders, under a scratch prefix; FindHelpPage is then
// given the folder the program would run from.
class HelpPageSearch : public testing::Test {
protected:
    void Put(const QString& relativePath) {
        const QString path = prefix + "/" + relativePath;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    TempConfigHome scratch;
    const QString prefix = QString::fromStdString(scratch.Path().string());
};

// From prefix/bin the installed page is found one level up, under share/doc/ocrsnap.
TEST_F(HelpPageSearch, FindsThePageOfAnInstalledProgram) {
    Put("bin/ocrsnap");
    Put("share/doc/ocrsnap/help.html");
    EXPECT_EQ(FindHelpPage(prefix + "/bin"), prefix + "/share/doc/ocrsnap/help.html");
}

// When both pages exist, the help.html beside the program is chosen.
TEST_F(HelpPageSearch, PrefersThePageBesideTheProgram) {
    Put("build/help.html");
    Put("share/doc/ocrsnap/help.html");
    EXPECT_EQ(FindHelpPage(prefix + "/build"), prefix + "/build/help.html");
}

// With no page anywhere, the installed path is still returned.
TEST_F(HelpPageSearch, WithoutAPageNamesTheInstalledPlace) {
    EXPECT_EQ(FindHelpPage(prefix + "/bin"), prefix + "/share/doc/ocrsnap/help.html");
}

// Compares the page beside the built program with resources/help.html in OCRSNAP_SOURCE_DIR as
// UTF-8 text. It also checks that the page declares UTF-8 and holds both key names and a Chinese
// word.
TEST(HelpPage, BuildTreeHoldsTheShippedChinesePage) {
    const QString buildFolder = QFileInfo(QStringLiteral(OCRSNAP_PROGRAM)).path();
    const QString found = FindHelpPage(buildFolder);
    ASSERT_EQ(found, buildFolder + "/help.html");
    QFile built(found);
    QFile shipped(qEnvironmentVariable("OCRSNAP_SOURCE_DIR") + "/resources/help.html");
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(built.readAll());
    EXPECT_EQ(page, QString::fromUtf8(shipped.readAll()));
    EXPECT_TRUE(page.contains("<meta charset=\"utf-8\">"));
    EXPECT_TRUE(page.contains("API Key"));
    EXPECT_TRUE(page.contains("Secret Key"));
    EXPECT_TRUE(page.contains(QStringLiteral("申请")));
}

} // namespace

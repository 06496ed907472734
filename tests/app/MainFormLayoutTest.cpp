// The main window as it appears: its frame, every control's place, size and text, the
// tab order, the status bar's panels, the pictures and the fit of the texts.
#include "app/FixedLabel.h"
#include "app/LabeledEdit.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"

#include "AppTestSupport.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The window is built but not shown unless a test shows it, so its start-up token action is still
// running when most checks run.
class MainFormLayout : public testing::Test {
protected:
    void SetUp() override { form = std::make_unique<TmainForm>(); }
    void TearDown() override {
        SettingsChanged = false;
        form.reset();
    }

    TempConfigHome config;
    ErrorRecorder errors;
    std::unique_ptr<TmainForm> form;
};

// Equal minimum and maximum sizes pin the window at 737×367. The flags keep the title, system menu
// and close button but leave out the minimise and maximise buttons, and the icon must offer a
// 48×48 size.
TEST_F(MainFormLayout, WindowIsFixedTopmostWithCloseButtonOnly) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("百度OCR文字识别 by kestrel0417"));
    EXPECT_EQ(form->size(), QSize(737, 367));
    EXPECT_EQ(form->minimumSize(), QSize(737, 367));
    EXPECT_EQ(form->maximumSize(), QSize(737, 367));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(48, 48)));
}

// name and parent are object names. A null text ({}) means the text is not checked, while an empty
// text ("") must match exactly.
struct ControlCase {
    const char* name;
    const char* parent;
    QRect geometry;
    QString text;
};

// gtest prints a failing parameter with this function, so it shows the control's object name
// instead of raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class MainFormControl : public MainFormLayout, public testing::WithParamInterface<ControlCase> {};

// The casts are tried in order and the first match wins. A LabeledEdit gives "caption|text", for
// example "Secret:|" for the empty secret edit, and any other widget gives "?".
QString TextOf(QWidget* widget) {
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* edit = qobject_cast<LabeledEdit*>(widget))
        return edit->EditLabel()->text() + "|" + edit->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return "?";
}

TEST_P(MainFormControl, HasItsPlaceSizeAndText) {
    const ControlCase& c = GetParam();
    // findChild searches the whole tree, so controls inside the group boxes are found from the
    // window.
    auto* control = form->findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), QString(c.parent));
    // Geometry is relative to the parent: btnSnapShot at (88, 83) lies within grpToken, and
    // grpToken sits at (568, 160) in the window.
    EXPECT_EQ(control->geometry(), c.geometry);
    if (!c.text.isNull()) {
        EXPECT_EQ(TextOf(control), c.text);
    }
}

// Each row's test is named after its control's object name.
INSTANTIATE_TEST_SUITE_P(
    Controls, MainFormControl,
    testing::Values(
        ControlCase{"mmoTemp", "mainForm", QRect(8, 8, 553, 329), ""},
        ControlCase{"statInfo", "mainForm", QRect(0, 348, 737, 19), {}},
        ControlCase{"grpToken", "mainForm", QRect(568, 160, 161, 121), QStringLiteral("授权KEY")},
        ControlCase{"btnTestToken", "grpToken", QRect(16, 83, 57, 25), QStringLiteral("获取")},
        ControlCase{"lbledtKey", "grpToken", QRect(48, 51, 97, 21), "Secret:|"},
        ControlCase{"lbledtID", "grpToken", QRect(48, 19, 97, 21), "API:   |"},
        ControlCase{"btnSnapShot", "grpToken", QRect(88, 83, 57, 25), QStringLiteral("识别")},
        ControlCase{"grpReward", "mainForm", QRect(568, 8, 161, 145), QStringLiteral("打赏")},
        ControlCase{"imgWX", "grpReward", QRect(32, 24, 97, 97), {}},
        ControlCase{"lblHelp", "mainForm", QRect(571, 292, 156, 13),
                    QStringLiteral("调整截图区域后双击识别")},
        ControlCase{"lblHelpOCR", "mainForm", QRect(571, 316, 156, 13),
                    QStringLiteral("点我申请百度OCR密钥")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormLayout, EditCaptionsSitThreePixelsLeftAndCentred) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    for (LabeledEdit* edit : {form->lbledtID, form->lbledtKey}) {
        const QLabel* label = edit->EditLabel();
        EXPECT_EQ(label->parentWidget(), edit->parentWidget());
        // right() + 1 is the first column past the caption, so adding 3 must give the edit's x.
        // The vertical centres may differ by one pixel for rounding.
        EXPECT_EQ(label->geometry().right() + 1 + 3, edit->x()) << label->text().toStdString();
        EXPECT_LE(std::abs(label->geometry().center().y() - edit->geometry().center().y()), 1);
        // The caption is all inside the group box's frame.
        EXPECT_GE(label->x(), 2) << label->text().toStdString();
    }
    // A moved edit takes its caption along.
    form->lbledtID->move(60, 30);
    // With the edit at x = 60, the caption's right edge must be at 56, which shows that the
    // caption follows the edit when it moves.
    EXPECT_EQ(form->lbledtID->EditLabel()->geometry().right() + 1 + 3, 60);
}

TEST_F(MainFormLayout, ControlSettings) {
    EXPECT_EQ(form->mmoTemp->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->mmoTemp->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(form->mmoTemp->isReadOnly());
    EXPECT_EQ(form->lbledtKey->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->lbledtID->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(form->statInfo->focusPolicy(), Qt::NoFocus);
    // The timer exists but is stopped, runs at 500 ms and is owned by the window.
    EXPECT_FALSE(form->tmrOcr->isActive());
    EXPECT_EQ(form->tmrOcr->interval(), 500);
    EXPECT_EQ(form->tmrOcr->parent(), form.get());
    EXPECT_FALSE(form->btnTestToken->isEnabled()); // the start-up token action runs
    EXPECT_TRUE(form->btnSnapShot->isEnabled());
}

// Widths of 50, 100 and 60 put the panel edges at 50, 150 and 210. The last panel keeps 50 as its
// set width but is drawn 737 − 210 = 527 pixels wide, filling the rest of the bar. A 400-character
// text is kept whole, and the indexes 4 and −1 throw std::out_of_range.
TEST_F(MainFormLayout, StatusPanelsEndAt50And150And210AndTheLastStretches) {
    StatusBar* bar = form->statInfo;
    ASSERT_EQ(bar->PanelCount(), 4);
    const QList<int> widths{50, 100, 60, 50};
    // Panel 1 shows the start-up token action, which is still running.
    const QStringList texts{QStringLiteral("状态："), QStringLiteral("获取授权中"),
                            QStringLiteral("授权码："), ""};
    const QList<QRect> rects{QRect(0, 0, 50, 19), QRect(50, 0, 100, 19), QRect(150, 0, 60, 19),
                             QRect(210, 0, 527, 19)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bar->PanelWidth(i), widths[i]) << i;
        EXPECT_EQ(bar->PanelText(i), texts[i]) << i;
        EXPECT_EQ(bar->PanelRect(i), rects[i]) << i;
    }
    bar->SetPanelText(3, QString(400, 'T'));
    EXPECT_EQ(bar->PanelText(3), QString(400, 'T'));
    EXPECT_THROW(bar->PanelText(4), std::out_of_range);
    EXPECT_THROW(bar->SetPanelText(-1, "x"), std::out_of_range);
}

TEST_F(MainFormLayout, TabVisitsTextBoxGetSecretApiRecognise) {
    // "获取" is disabled, and so left out of the tab chain, while the start-up token action
    // runs; the walk starts once that action has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000));
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->mmoTemp->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->mmoTemp->hasFocus(); }));
    // Starting from the text box, Tab must go to the token button, the secret edit, the ID edit,
    // the recognise button and back to the text box. Each key is sent to whichever widget holds
    // the focus at that moment.
    const QList<QWidget*> order{form->btnTestToken, form->lbledtKey, form->lbledtID,
                                form->btnSnapShot, form->mmoTemp};
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << expected->objectName().toStdString() << " expected, "
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing")
            << " has the focus";
    }
    // Tab left the text box rather than going into it.
    EXPECT_EQ(form->mmoTemp->toPlainText(), "");
}

TEST_F(MainFormLayout, CentredWhenFirstShownThenLeftWhereTheUserPutsIt) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame's centre may lie up to 40 pixels (Manhattan distance) from the centre of the
    // available desktop, which leaves room for the window manager's placement.
    EXPECT_LE((form->frameGeometry().center() - desktop.center()).manhattanLength(), 40);

    const QPoint moved = form->pos() + QPoint(-57, 31);
    form->move(moved);
    form->hide();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // A hide followed by a show keeps the moved place instead of centring the window again.
    EXPECT_EQ(form->pos(), moved);
}

TEST_F(MainFormLayout, TipPictureIsA16ColourBitmapDrawnUnscaledAtTheTopLeft) {
    const QImage picture(QStringLiteral(":/ocrsnap/wx.png"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(96, 96));
    // The resource is an indexed image with at most 16 colours, and the label shows it at its
    // natural 96×96 size in the top-left corner.
    EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
    EXPECT_LE(picture.colorCount(), 16);
    EXPECT_EQ(form->imgWX->pixmap().size(), QSize(96, 96));
    EXPECT_FALSE(form->imgWX->hasScaledContents());
    EXPECT_EQ(form->imgWX->alignment(), Qt::AlignLeft | Qt::AlignTop);

    const QImage icon(QStringLiteral(":/ocrsnap/icon-48.png"));
    EXPECT_EQ(icon.size(), QSize(48, 48));
    // The 48-pixel icon must keep its transparency.
    EXPECT_TRUE(icon.hasAlphaChannel());
}

// Dark pixels of a widget as drawn.
int InkOf(QWidget* widget) {
    // grab renders the widget off screen; every pixel whose grey level is below 160 counts as ink.
    const QImage image = widget->grab().toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ++ink;
    return ink;
}

// The two fixed labels lose no ink to their 13-pixel height: they draw as much as a twin
// with all the room it needs. The link's underline is drawn on the label.
TEST_F(MainFormLayout, FixedLabelsShowTheirWholeText) {
    // Each label gets two FixedLabel twins with its text, alignment and font without the
    // underline: one at the label's own size and one 60 pixels high. Equal ink shows that the
    // 13-pixel height clips nothing, and more than 100 ink pixels shows that text was drawn at
    // all.
    for (QLabel* label : {form->lblHelp, form->lblHelpOCR}) {
        QFont glyphs = label->font();
        // The underline is left off so the twins compare the glyphs alone.
        glyphs.setUnderline(false);
        FixedLabel fitted(label->text(), nullptr);
        FixedLabel roomy(label->text(), nullptr);
        for (FixedLabel* twin : {&fitted, &roomy}) {
            twin->setFont(glyphs);
            twin->setAlignment(label->alignment());
        }
        fitted.resize(label->size());
        roomy.resize(label->width(), 60);
        EXPECT_GT(InkOf(&fitted), 100);
        EXPECT_EQ(InkOf(&fitted), InkOf(&roomy)) << label->text().toStdString();
        // The whole text is within the label's width.
        EXPECT_LE(QFontMetrics(glyphs).horizontalAdvance(label->text()), label->width());
    }
    ASSERT_TRUE(form->lblHelpOCR->font().underline());
    EXPECT_FALSE(form->lblHelp->font().underline());
    // The underline is looked for in the bottom three rows of the real link. Its longest dark run
    // must cover the text's advance less two pixels.
    const QImage link = form->lblHelpOCR->grab().toImage();
    int longestRun = 0;
    for (int y = link.height() - 3; y < link.height(); ++y) {
        int run = 0;
        for (int x = 0; x < link.width(); ++x) {
            run = qGray(link.pixel(x, y)) < 160 ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
        }
    }
    EXPECT_GE(longestRun,
              QFontMetrics(form->lblHelpOCR->font()).horizontalAdvance(form->lblHelpOCR->text()) -
                  2);
}

TEST_F(MainFormLayout, OtherTextsFitTheirControls) {
    // The margins are 8 pixels for the buttons and status panels, 16 for the group titles, and 4
    // and 2 pixels beyond the font's line height for the edits and the status bar.
    const QFontMetrics metrics(form->font());
    for (QPushButton* button : {form->btnTestToken, form->btnSnapShot})
        EXPECT_LE(metrics.horizontalAdvance(button->text()) + 8, button->width());
    for (QGroupBox* group : {form->grpToken, form->grpReward})
        EXPECT_LE(metrics.horizontalAdvance(group->title()) + 16, group->width());
    EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("状态：")) + 8, 50);
    EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("授权码：")) + 8, 60);
    // Text rows fit the edits and the status bar.
    EXPECT_LE(metrics.height() + 4, form->lbledtID->height());
    EXPECT_LE(metrics.height() + 2, form->statInfo->height());
    // The font draws the Chinese texts.
    EXPECT_TRUE(metrics.inFont(QChar(0x8BC6))); // 识
}

} // namespace

#include "app/MainForm.h"

#include "app/CredentialStore.h"
#include "app/FixedLabel.h"
#include "app/HelpPage.h"
#include "app/KeyringSecretReader.h"
#include "app/LabeledEdit.h"
#include "app/ProgramPictures.h"
#include "app/StatusBar.h"
#include "base/LanguageTypes.h"
#include "capture/BDBitmapData.h"
#include "ocr/BaiduOCRThread.h"
#include "ocr/GetAccessTokenThread.h"
#include "ocr/ProviderConfig.h"
#include "overlay/FrmCutPic.h"
#include "platform/DesktopOpener.h"
#include "platform/ErrorDisplay.h"
#include "settings/Registry.h"
#include "settings/RegistryException.h"
#include "settings/SecretKeyring.h"

#include <QClipboard>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

TmainForm* mainForm = nullptr;
TFrmCutPic* FrmCutPic = nullptr;
bool SettingsChanged = false;

namespace {

const char* const kSettingsKey = "SOFTWARE\\Brimwick";

// A sans-serif face that draws the Chinese texts. Characters 11 pixels high, as in the
// 8-point font at 96 DPI that the controls' sizes were made for, so every text fits.
QFont WindowFont() {
    QFont font;
    font.setFamilies({"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                      "Droid Sans Fallback", "Sans Serif"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QLabel* MakeFixedLabel(const QString& text, QWidget* parent, const QRect& geometry) {
    auto* label = new FixedLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return label;
}

} // namespace

TmainForm::TmainForm(QWidget* parent) : QWidget(parent) {
    setObjectName("mainForm");
    setWindowTitle(QStringLiteral("百度OCR文字识别 by kestrel0417"));
    // Title bar with the system menu and the close button only; the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(ClientWidth, ClientHeight);
    setFont(WindowFont());
    setWindowIcon(ProgramIcon());

    CreateComponents();
    BindEvents();
    RunHandler([this] { FormCreate(); });
}

TmainForm::~TmainForm() {
    hide();
    RunHandler([this] { FormDestroy(); });
    // The overlay is one of the window's children and goes with them.
    if (FrmCutPic != nullptr && FrmCutPic->parent() == this)
        FrmCutPic = nullptr;
}

void TmainForm::CreateComponents() {
    mmoTemp = new QPlainTextEdit(this);
    mmoTemp->setObjectName("mmoTemp");
    mmoTemp->setGeometry(8, 8, 553, 329);
    mmoTemp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoTemp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoTemp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmoTemp->setTabChangesFocus(true); // Tab moves on, as in the other controls

    statInfo = new StatusBar(this);
    statInfo->setObjectName("statInfo");
    statInfo->setGeometry(0, ClientHeight - 19, ClientWidth, 19);
    statInfo->AddPanel(50, QStringLiteral("状态："));
    statInfo->AddPanel(100);
    statInfo->AddPanel(60, QStringLiteral("授权码："));
    statInfo->AddPanel(50);

    tmrOcr = new QTimer(this);
    tmrOcr->setObjectName("tmrOcr");
    tmrOcr->setInterval(500);
    // Never early: the window needs the whole interval to leave the screen before the
    // capture (a coarse timer may fire up to 5% early, or late).
    tmrOcr->setTimerType(Qt::PreciseTimer);

    grpToken = new QGroupBox(QStringLiteral("授权KEY"), this);
    grpToken->setObjectName("grpToken");
    grpToken->setGeometry(568, 160, 161, 121);

    btnTestToken = new QPushButton(QStringLiteral("获取"), grpToken);
    btnTestToken->setObjectName("btnTestToken");
    btnTestToken->setGeometry(16, 83, 57, 25);

    lbledtKey = new LabeledEdit(QStringLiteral("Secret:"), grpToken);
    lbledtKey->setObjectName("lbledtKey");
    lbledtKey->setGeometry(48, 51, 97, 21);
    // The secret key is a password: it is not shown in the clear.
    lbledtKey->setEchoMode(QLineEdit::Password);

    lbledtID = new LabeledEdit(QStringLiteral("API:   "), grpToken);
    lbledtID->setObjectName("lbledtID");
    lbledtID->setGeometry(48, 19, 97, 21);

    btnSnapShot = new QPushButton(QStringLiteral("识别"), grpToken);
    btnSnapShot->setObjectName("btnSnapShot");
    btnSnapShot->setGeometry(88, 83, 57, 25);

    grpReward = new QGroupBox(QStringLiteral("打赏"), this);
    grpReward->setObjectName("grpReward");
    grpReward->setGeometry(568, 8, 161, 145);

    imgWX = new QLabel(grpReward);
    imgWX->setObjectName("imgWX");
    imgWX->setGeometry(32, 24, 97, 97);
    imgWX->setAlignment(Qt::AlignLeft | Qt::AlignTop); // neither stretched nor centred
    imgWX->setPixmap(QPixmap::fromImage(ResourcePicture(QStringLiteral(":/ocrsnap/wx.png"))));

    lblHelp =
        MakeFixedLabel(QStringLiteral("调整截图区域后双击识别"), this, QRect(571, 292, 156, 13));
    lblHelp->setObjectName("lblHelp");

    lblHelpOCR =
        MakeFixedLabel(QStringLiteral("点我申请百度OCR密钥"), this, QRect(571, 316, 156, 13));
    lblHelpOCR->setObjectName("lblHelpOCR");
    QFont underlined = lblHelpOCR->font();
    underlined.setUnderline(true);
    lblHelpOCR->setFont(underlined);

    // Tab visits the text box, "获取", the secret key, the API key and "识别": the secret
    // key comes before the API key although it sits below it.
    setTabOrder(mmoTemp, btnTestToken);
    setTabOrder(btnTestToken, lbledtKey);
    setTabOrder(lbledtKey, lbledtID);
    setTabOrder(lbledtID, btnSnapShot);
}

void TmainForm::BindEvents() {
    connect(btnTestToken, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnTestTokenClick(btnTestToken); }); });
    connect(btnSnapShot, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnSnapShotClick(btnSnapShot); }); });
    connect(tmrOcr, &QTimer::timeout, this,
            [this] { RunHandler([this] { tmrOcrTimer(tmrOcr); }); });
    // textChanged, not textEdited: a text the program sets counts as a change too.
    for (LabeledEdit* edit : {lbledtKey, lbledtID})
        connect(edit, &QLineEdit::textChanged, this,
                [this, edit] { RunHandler([this, edit] { lbledtIDChange(edit); }); });
    lblHelpOCR->installEventFilter(this);
}

bool TmainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lblHelpOCR)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        RunHandler([this] { lblHelpOCRMouseEnter(lblHelpOCR); });
        break;
    case QEvent::Leave:
        RunHandler([this] { lblHelpOCRMouseLeave(lblHelpOCR); });
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            helpLinkPressed_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        // A click is a left press and release both on the label.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && helpLinkPressed_) {
            helpLinkPressed_ = false;
            if (lblHelpOCR->rect().contains(mouse->position().toPoint()))
                RunHandler([this] { lblHelpOCRClick(lblHelpOCR); });
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TmainForm::setVisible(bool visible) {
    if (visible && !placed_) {
        CentreOnDesktop();
        placed_ = true;
    }
    QWidget::setVisible(visible);
}

void TmainForm::CentreOnDesktop() {
    const QScreen* desktop = QGuiApplication::primaryScreen();
    if (desktop == nullptr)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(desktop->availableGeometry().center());
    move(frame.topLeft());
}

void TmainForm::FormCreate() {
    FrmCutPic = new TFrmCutPic(this);
    SettingsChanged = false;
    LoadSettings();
    BeginStartupToken();
    const std::optional<std::string> languageProblem = LoadLanguageSetting();
    LoadClipboardSetting();
    // A settings file that could not be read leaves the edits empty, and the token is
    // fetched with the defaults all the same; the user learns why the keys are missing.
    if (unreadableSettings_)
        throw ERegistryException(*unreadableSettings_);
    if (languageProblem)
        throw ERegistryException(*languageProblem);
}

void TmainForm::FormDestroy() {
    if (SettingsChanged)
        SaveSettings();
}

void TmainForm::lbledtIDChange(QObject*) {
    SettingsChanged = true;
}

void TmainForm::lblHelpOCRMouseEnter(QObject*) {
    // The window's cursor, not the label's: the label has none of its own, so the
    // window's shows through it.
    setCursor(Qt::PointingHandCursor);
}

void TmainForm::lblHelpOCRMouseLeave(QObject*) {
    setCursor(Qt::ArrowCursor);
}

void TmainForm::lblHelpOCRClick(QObject*) {
    OpenWithDesktop(QUrl::fromLocalFile(HelpPagePath()));
}

void TmainForm::LoadSettings() {
    // The secret key comes from the hive when it holds one, else from the desktop keyring
    // when it answers (within 2 s), as CredentialStore.h explains. The keyring is asked by
    // the start-up token action once the window is shown (KeyringSecretReader).
    CredentialStore store(kSettingsKey, nullptr);
    store.Open();
    unreadableSettings_ = store.UnreadableHive();
    lbledtID->setText(QString::fromStdString(store.ReadApiKey()));
    std::optional<std::string> secretKey = store.ReadHiveSecretKey();
    secretKeyPending_ = !secretKey.has_value();
    lbledtKey->setText(QString::fromStdString(secretKey.value_or(std::string())));
    store.Close();
}

void TmainForm::LoadKeyringSecretKey() {
    SecretKeyring keyring(kSettingsKey);
    CredentialStore store(kSettingsKey, &keyring);
    KeyringSecretLoaded(store.ReadKeyringSecretKey());
}

void TmainForm::KeyringSecretLoaded(const std::string& secretKey) {
    secretKeyPending_ = false;
    // A key typed while the keyring was read is newer than the keyring's.
    if (lbledtKey->text().isEmpty())
        lbledtKey->setText(QString::fromStdString(secretKey));
}

void TmainForm::SaveSettings() {
    // A window closed before the keyring had answered at start (only a test closes one so
    // early) reads the keyring's secret key now, so that its empty edit does not remove
    // the entry.
    if (secretKeyPending_)
        LoadKeyringSecretKey();
    SecretKeyring keyring(kSettingsKey);
    CredentialStore store(kSettingsKey, &keyring);
    store.Open();
    store.WriteApiKey(lbledtID->text().toStdString());
    store.WriteSecretKey(lbledtKey->text().toStdString());
    store.Close();
}

void TmainForm::LoadClipboardSetting() {
    // LoadSettings has made the key. A value of another type raises "Invalid data type"
    // and leaves the default.
    Registry registry;
    registry.OpenKey(kSettingsKey);
    if (registry.ValueExists(kCopyToClipboardName))
        copyToClipboard_ = registry.ReadInteger(kCopyToClipboardName) != 0;
}

std::optional<std::string> TmainForm::LoadLanguageSetting() {
    Registry registry;
    registry.OpenKey(kSettingsKey);
    std::string value;
    try {
        value = registry.ReadString(kLanguageTypeName);
    } catch (const ERegistryException& error) {
        return error.what(); // "Invalid data type" for a value of another type
    }
    if (value.empty() || IsKnownLanguageType(value)) {
        languageType_ = std::move(value);
        return std::nullopt;
    }
    // Sent as it is, the provider would refuse every recognition.
    return "The setting LanguageType holds \"" + value +
           "\", which is not a language the provider reads (" + LanguageTypeList() +
           "); recognitions use the provider's default language";
}

QString TmainForm::MaskedToken(const std::string& token) {
    const QString text = QString::fromStdString(token);
    if (text.isEmpty())
        return {};
    constexpr qsizetype kShownCharacters = 6;
    return text.left(std::min(kShownCharacters, text.size() / 2)) + QStringLiteral("…");
}

void TmainForm::ShowStatus(const std::string& statusText) {
    statInfo->SetPanelText(1, QString::fromStdString(statusText));
}

void TmainForm::StoreAccessToken(std::string token) {
    accessToken_ = std::move(token);
    statInfo->SetPanelText(3, MaskedToken(accessToken_));
}

void TmainForm::ShowRecognisedLines(const std::string& resultText) {
    // Every line ends with CR LF, and a recognised string may hold a line break of its
    // own: each break starts a new line of the text box. The break after the last line
    // ends that line and opens no empty one below it.
    QString text = QString::fromStdString(resultText);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    mmoTemp->setPlainText(text);
}

void TmainForm::StartWorker(std::unique_ptr<WorkerThread> worker, const std::string& firstStatus,
                            void (TmainForm::*done)(WorkerThread&)) {
    // A window destroyed while its worker runs (only tests do that; the program ends
    // at once) no longer takes the result.
    worker->SetOnTerminate([window = QPointer<TmainForm>(this), done](WorkerThread& sender) {
        if (window)
            RunHandler([&] { (window->*done)(sender); });
    });
    ShowStatus(firstStatus);
    WorkerThread::Start(std::move(worker));
}

void TmainForm::BeginStartupToken() {
    // What a click on "获取" shows at once; the worker follows once the event loop runs.
    btnTestToken->setEnabled(false);
    ShowStatus(TGetAccessTokenThread::kRunningStatus);
    startupTokenRunning_ = true;
    QTimer::singleShot(0, this, [this] {
        RunHandler([this] {
            if (secretKeyPending_)
                StartKeyringRead();
            else
                btnTestTokenClick(this);
        });
    });
}

void TmainForm::StartKeyringRead() {
    auto reader = std::make_unique<KeyringSecretReader>(kSettingsKey);
    reader->SetOnTerminate([window = QPointer<TmainForm>(this)](WorkerThread& sender) {
        if (!window)
            return;
        RunHandler([&] {
            // Unless a save has read the keyring meanwhile.
            if (window->secretKeyPending_)
                window->KeyringSecretLoaded(static_cast<KeyringSecretReader&>(sender).secretKey);
            window->btnTestTokenClick(window);
        });
    });
    WorkerThread::Start(std::move(reader));
}

void TmainForm::btnTestTokenClick(QObject*) {
    btnTestToken->setEnabled(false);
    // An edit stands for its default only when it holds no character at all: blanks
    // are a key like any other and go out as they are.
    const QString apiKey = lbledtID->text();
    const QString secretKey = lbledtKey->text();
    auto worker = std::make_unique<TGetAccessTokenThread>(
        apiKey.isEmpty() ? DefaultApiKey() : apiKey.toStdString(),
        secretKey.isEmpty() ? DefaultSecretKey() : secretKey.toStdString());
    const std::string firstStatus = worker->StatusText;
    // A failure to make the thread leaves "获取" disabled; the error display shows it.
    StartWorker(std::move(worker), firstStatus, &TmainForm::TokenThreadDone);
}

void TmainForm::TokenThreadDone(WorkerThread& sender) {
    auto& worker = static_cast<TGetAccessTokenThread&>(sender);
    ShowStatus(worker.StatusText);
    StoreAccessToken(worker.AccessToken); // empty after a failure
    btnTestToken->setEnabled(true);
    if (std::exchange(startupTokenRunning_, false) && deferredRecognition_) {
        const RequestedRecognition request = *std::exchange(deferredRecognition_, std::nullopt);
        // Refused without a token, as a click would be.
        RecogniseOnRequest(request.lastRegion, request.languageType);
    }
}

void TmainForm::ActivateOnRequest() {
    if (!isVisible())
        return; // hidden by a recognition, which shows it again
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TmainForm::RecogniseOnRequest(bool lastRegion, const std::string& languageType) {
    if (startupTokenRunning_) {
        deferredRecognition_ = RequestedRecognition{lastRegion, languageType};
        return;
    }
    if (!btnSnapShot->isEnabled())
        return; // a recognition runs: a click could not reach the button either
    useLastRegion_ = lastRegion;
    requestedLanguage_ = languageType;
    btnSnapShotClick(btnSnapShot);
    if (!tmrOcr->isActive()) {
        useLastRegion_ = false; // refused
        requestedLanguage_.clear();
    }
}

void TmainForm::btnSnapShotClick(QObject*) {
    mmoTemp->clear(); // also when the click is refused
    if (accessToken_.empty()) {
        statInfo->SetPanelText(1, QStringLiteral("请先获取授权"));
        return;
    }
    btnSnapShot->setEnabled(false);
    placeBeforeHiding_ = pos();
    hide();
    tmrOcr->start();
}

void TmainForm::tmrOcrTimer(QObject*) {
    tmrOcr->stop();
    // The command line's language wins over the setting's, for this recognition only.
    std::string language = std::exchange(requestedLanguage_, {});
    if (language.empty())
        language = languageType_;
    bool encoded = false;
    std::exception_ptr encodeFailure;
    if (std::exchange(useLastRegion_, false)) {
        try {
            encoded = EncodeLastRegion();
        } catch (...) {
            encodeFailure = std::current_exception(); // reported once the window is back
        }
    }
    if (!encoded && !encodeFailure) {
        FrmCutPic->ShowModal();
        if (!FrmCutPic->ImageBase64.empty())
            lastRegion_ = LastRegion{FrmCutPic->SelectionInDesktop(), FrmCutPic->Layout()};
    }
    move(placeBeforeHiding_); // back where the user left it
    show();
    if (FrmCutPic->ImageBase64.empty()) {
        btnSnapShot->setEnabled(true); // cancelled: the text box and panel 1 stay
        if (encodeFailure)
            std::rethrow_exception(encodeFailure);
        return;
    }
    // The token is the one held now, after the overlay: a token action may have
    // replaced or emptied it since the click.
    auto worker = std::make_unique<TBaiduOCRThread>(FrmCutPic->ImageBase64, accessToken_, language);
    const std::string firstStatus = worker->StatusText;
    StartWorker(std::move(worker), firstStatus, &TmainForm::OcrThreadDone);
}

bool TmainForm::EncodeLastRegion() {
    if (!lastRegion_)
        return false;
    // The overlay's show without the window: a fresh capture, ImageBase64 emptied.
    FrmCutPic->FormShow(FrmCutPic);
    if (FrmCutPic->Layout() != lastRegion_->layout)
        return false; // the desktop has changed since: the user draws the rectangle again
    FrmCutPic->EncodeDesktopSelection(lastRegion_->desktop);
    return true;
}

void TmainForm::OcrThreadDone(WorkerThread& sender) {
    auto& worker = static_cast<TBaiduOCRThread&>(sender);
    ShowStatus(worker.StatusText);
    ShowRecognisedLines(worker.ResultText);
    btnSnapShot->setEnabled(true);
    // The desktop clipboard, not only the selection of the X server. A failure leaves it
    // alone, and so does a success that found no text: nothing of the user's is replaced
    // by an empty text.
    const QString text = mmoTemp->toPlainText();
    if (copyToClipboard_ && worker.StatusText == "识别成功" && !text.isEmpty())
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

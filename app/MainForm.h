#pragma once

#include "capture/DesktopLayout.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class LabeledEdit;
class TFrmCutPic;
class StatusBar;
class WorkerThread;

// The program's one permanent window: the text box for recognised text, the two
// credential edits with the buttons "获取" (fetch the access token) and "识别"
// (recognise), the status bar, a usage hint, the link to the help page and a picture.
//
// Its components are public, like the fields of a form: the token and recognition
// actions and the tests use them. The window owns them all. (The toolkit's manifest
// component has no counterpart here: Qt draws the controls in the desktop's style.)
class TmainForm : public QWidget {
    Q_OBJECT

public:
    // Builds every component, then runs FormCreate. An exception that leaves FormCreate
    // is shown in the error box, and the window is built all the same.
    explicit TmainForm(QWidget* parent = nullptr);
    // Hides the window, then runs FormDestroy (an exception is shown, and the window is
    // destroyed all the same), then destroys the components.
    ~TmainForm() override;

    static constexpr int ClientWidth = 737;
    static constexpr int ClientHeight = 367;

    QPlainTextEdit* mmoTemp;
    StatusBar* statInfo;
    QTimer* tmrOcr;
    QGroupBox* grpToken;
    QPushButton* btnTestToken;
    LabeledEdit* lbledtKey;
    LabeledEdit* lbledtID;
    QPushButton* btnSnapShot;
    QGroupBox* grpReward;
    QLabel* imgWX;
    QLabel* lblHelp;
    QLabel* lblHelpOCR;

    // Event handlers, bound to their components' signals in the constructor.
    void btnTestTokenClick(QObject* sender);
    void btnSnapShotClick(QObject* sender);
    void FormCreate();
    void tmrOcrTimer(QObject* sender);
    void lblHelpOCRMouseEnter(QObject* sender);
    void lblHelpOCRMouseLeave(QObject* sender);
    void FormDestroy();
    void lbledtIDChange(QObject* sender);
    void lblHelpOCRClick(QObject* sender);

    void setVisible(bool visible) override;

    // A later start of the program without options: the window comes to the front and
    // gets the focus. Nothing happens while a recognition has hidden it.
    void ActivateOnRequest();
    // A later start with --recognise (`lastRegion`: with --last-region; `languageType`: the
    // code of --language, which goes to the provider instead of LanguageType): runs the
    // recognition action as a click on "识别" does, refusals included; nothing happens while
    // "识别" is disabled. Until the start-up token action has ended, the request waits for
    // it (a later one replaces it). With `lastRegion` the rectangle of the last confirmed
    // selection of this run is read again from a fresh capture of the desktop, without the
    // overlay; the overlay is shown when there has been none or the desktop's layout has
    // changed since (a monitor added, removed, moved, resized or rescaled).
    void RecogniseOnRequest(bool lastRegion, const std::string& languageType = {});

    // Whether a successful recognition also puts the text on the clipboard: the REG_DWORD
    // value kCopyToClipboardName of the settings key, read at start; 0 turns it off, any
    // other number or no value at all means on.
    static constexpr const char* kCopyToClipboardName = "CopyToClipboard";
    bool CopiesToClipboard() const { return copyToClipboard_; }

    // The language every recognition asks the provider for unless the command line names
    // one: the REG_SZ value kLanguageTypeName of the settings key, read at start, one of
    // the codes of base/LanguageTypes.h. Empty (no value, an empty one, or one that is not
    // a known code, which the start reports) leaves the choice to the provider.
    static constexpr const char* kLanguageTypeName = "LanguageType";
    const std::string& LanguageType() const { return languageType_; }

    // The text panel 3 shows for an access token: its first characters and "…", never
    // the whole token (at most 6 characters and at most half of it); empty for none.
    static QString MaskedToken(const std::string& token);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    void BindEvents();
    void CentreOnDesktop();

    // The API key, and the secret key when the hive holds it; otherwise secretKeyPending_
    // is set and the keyring is read later: by the start-up token action, or by
    // SaveSettings if the window closes first (LoadKeyringSecretKey).
    void LoadSettings();
    void LoadKeyringSecretKey();
    // The keyring's answer: into the secret key's edit unless a key was typed meanwhile.
    void KeyringSecretLoaded(const std::string& secretKey);
    void SaveSettings();
    // The start-up token action: "获取" disabled and its status shown at once, as a click
    // shows them; the rest runs once the event loop runs, so after the window is shown:
    // the keyring's secret key is read in a thread (StartKeyringRead), and the worker
    // starts when it has answered. The window waits neither for the keyring (a locked
    // one's unlock prompt comes over it, drawn) nor for the connection's libraries.
    void BeginStartupToken();
    void StartKeyringRead();
    void LoadClipboardSetting();
    // Returns why the value cannot be used, for FormCreate to report.
    std::optional<std::string> LoadLanguageSetting();
    void TokenThreadDone(WorkerThread& sender);
    void OcrThreadDone(WorkerThread& sender);
    // Shows the worker's first status and starts it; `done` runs on this window once the
    // worker has ended.
    void StartWorker(std::unique_ptr<WorkerThread> worker, const std::string& firstStatus,
                     void (TmainForm::*done)(WorkerThread&));

    // Panel 1 gets a status text; panel 3 shows the store's token masked.
    void ShowStatus(const std::string& statusText);
    void StoreAccessToken(std::string token);
    // Sets the text box to the recognised lines, each of which ends with CR LF.
    void ShowRecognisedLines(const std::string& resultText);
    // Captures the desktop as the overlay's show does and encodes the last confirmed
    // rectangle into the overlay's ImageBase64; false when there is none or the desktop's
    // layout is not the one it was drawn on. Throws what EncodeSelection throws.
    bool EncodeLastRegion();

    // The token store: the access token of the last token action, empty when it failed or
    // none has run. A secret, so it is kept here and panel 3 shows it masked. The
    // recognition action reads it when the overlay closes.
    std::string accessToken_;
    // Where the window was when a recognition hid it; it comes back there.
    QPoint placeBeforeHiding_;

    bool placed_ = false; // centred once, then left where the user puts it
    bool helpLinkPressed_ = false;

    // The start-up token action has been started and has not ended yet; a recognition
    // asked for meanwhile waits in deferredRecognition_.
    bool startupTokenRunning_ = false;
    // The hive held no secret key and the keyring has not been read yet.
    bool secretKeyPending_ = false;
    struct RequestedRecognition {
        bool lastRegion = false;
        std::string languageType;
    };
    std::optional<RequestedRecognition> deferredRecognition_;
    // The recognition that the timer is about to run reads the last region again, and in
    // the language of its request (empty: the setting's).
    bool useLastRegion_ = false;
    std::string requestedLanguage_;
    // The last confirmed selection of this run, in desktop coordinates, and the desktop's
    // layout it was drawn on.
    struct LastRegion {
        QRect desktop;
        DesktopLayout layout;
    };
    std::optional<LastRegion> lastRegion_;
    bool copyToClipboard_ = true;
    std::string languageType_;
    // Why the settings file could not be read at start, for FormCreate to report.
    std::optional<std::string> unreadableSettings_;
};

// The main window, made by the program entry.
extern TmainForm* mainForm;

// The capture overlay, made by FormCreate with the main window as owner and destroyed
// with it. Touched only by the GUI thread.
extern TFrmCutPic* FrmCutPic;

// Whether either credential edit has changed since FormCreate cleared it, loading a
// non-empty stored value included. FormDestroy saves the credentials when it is set.
// Touched only by the GUI thread.
extern bool SettingsChanged;

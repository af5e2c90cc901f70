#pragma once
// The frame of the service tab: the service's pages in a web view, the commands they send through
// their hidden "fvb_command" frame, the session they announce, and the page functions the program
// calls ("changedFolvaneBrowserTab", "closingFolvaneBrowser", result call-backs). The web engine's
// headers stay inside the .cpp: the view is made at the first page, not with the window.
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/exception.h"
#include "service/web_bridge.h"

class QComboBox;
class QWebEngineView;
class QWebEngineProfile;

namespace fv {

FV_DECLARE_EXCEPTION(EFrameFolvaneHomeError, Exception);

class TCommandHook;

// The one web profile of the program (cookies, cache and storage under the data folder).
QWebEngineProfile* FolvaneWebProfile();
// Starts the web engine with the program's profile ahead of the first view. The engine's start
// blocks the UI thread (tens of milliseconds, mostly waiting for its helper process), so a start
// that shows the home page does it before the window is built, while the splash shows.
void PrepareFolvaneWebEngine();

class TFrameFolvaneHome : public QWidget {
    Q_OBJECT
public:
    explicit TFrameFolvaneHome(QWidget* parent = nullptr);
    ~TFrameFolvaneHome() override;

    void Initialize();
    void Finalize();
    bool Active() const { return FActive; }

    // a page (the program's version appended) or a "javascript:" call of a page function
    void SetPreviewUrl(const std::string& url);
    void RemakePage(const std::string& url);
    // a new view on the same profile, "about:blank" loaded
    void RenewIECompo();
    void Reload();
    void GoBack();
    void GoForward();
    std::string LocationUrl() const;
    std::string HomeUrl() const { return FHomeUrl; }
    bool Loading() const { return FLoading; }
    // remembers the tab and tells the page ("FolvaneDotNet" on tab 0, "PhotoLibrary" otherwise)
    void SetFolvanePageMode(int tab);
    int CurrentTab() const { return FTab; }
    // Asks the page whether the program may close: true when the page defines
    // "closingFolvaneBrowser" and it was called; done receives whether it ran without error
    // (then the page keeps the window open).
    bool SendClosingFolvaneBrowser(std::function<void(bool ranOk)> done = {});
    bool DoActiveXCommand(const std::string& text);
    // Runs name('argument') when the page defines the function; false otherwise.
    bool DoScriptEx(const std::string& function, const std::string& argument,
                    std::function<void(bool ranOk)> done = {});
    // A "name(literals...)" call of a function the page defines; raises EFrameFolvaneHomeError.
    void DoScript(const std::string& code);
    // whether the shown page defines the function (asked after each load)
    bool CheckJavaScript(const std::string& name) const;

    TWebBridge& Bridge() { return FBridge; }
    void SetAddressPanelShown(bool on);
    bool AddressPanelShown() const;
    QWebEngineView* View() const { return FView; }
    // a home page that has not loaded by then counts as not reachable
    void SetHomeTimeoutMs(int ms) { FHomeTimeoutMs = ms; }
    // commands refused by the navigation check of the frames (a foreign frame aiming at the command frame)
    int RefusedFrameNavigations() const { return FRefusedFrames; }
    // the loads of the command frame reported so far
    int CommandFrameLoads() const { return FFrameLoads; }
    // commands taken when their navigation started (before the command frame had loaded)
    int EarlyCommands() const { return FEarlyCommands; }
    // commands that came from a view or page no longer shown, refused
    int StaleCommands() const { return FStaleCommands; }
    // whether the command frame of the page shown is known, so its navigations are taken at their start
    bool CommandAddressKnown() const;
    // which view the commands come from: a new one with each view (and after Finalize)
    unsigned PageSerial() const { return FPageSerial; }
    // a page asked for a new window: the desktop browser opens http and https (tests replace it)
    std::function<void(const std::string& url)> OpenExternal;

    std::function<void(const std::string& text)> OnFolvaneCommand;
    std::function<void(const std::string& id)> OnSessionIdChanged;
    std::function<void(int which, bool enabled)> OnNavigateStateChanged;
    std::function<void(const std::string& url)> OnHomeNavigateError;  // one shot

    // internal: from the page's watcher and the request checks
    void CommandFrameLoaded(const std::string& href, const std::string& document);
    void CommandFrameFound(const std::string& src, const std::string& document);
    void CommandFrameRequested(const std::string& url, const std::string& initiator, unsigned serial);
    void FrameNavigationRefused(const std::string& url, const std::string& initiator);
    void TopNavigation(const std::string& url, bool programStarted);

signals:
    void pageLoaded(bool ok);

private:
    void MakeView();
    void MakeAddressPanel();
    void LoadFinished(bool ok);
    void ReadPageFunctions();
    void UpdateNavState();
    void HomeFailed(const std::string& url, const std::string& why);
    void LearnCommandAddress(const std::string& url, const std::string& document);

    bool FActive = false;
    std::string FHomeUrl, FVersion;
    int FTab = 0;
    bool FLoading = false;
    int FRefusedFrames = 0;
    int FFrameLoads = 0;
    int FEarlyCommands = 0;
    int FStaleCommands = 0;
    unsigned FPageSerial = 0;
    int FHomeTimeoutMs = 30000;
    class QTimer* FHomeTimer = nullptr;
    TWebBridge FBridge;
    std::set<std::string> FFunctions;
    QWidget* FPanelBase = nullptr;
    QWidget* FAddrPanel = nullptr;
    QComboBox* FCBAddr = nullptr;
    QWebEngineView* FView = nullptr;
    QObject* FReporter = nullptr;
    TCommandHook* FHook = nullptr;
};

}  // namespace fv

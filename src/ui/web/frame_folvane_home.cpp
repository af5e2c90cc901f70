#include "ui/web/frame_folvane_home.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "core/file_functions.h"
#include "core/log.h"
#include "platform/collate.h"
#include "service/app_info.h"
#include "service/start_params.h"

namespace fv {

namespace {

constexpr const char* kFrameName = "TFrameFolvaneHome";

std::string Str(const QString& s) { return s.toStdString(); }
QString QStr(const std::string& s) { return QString::fromStdString(s); }

// The service's origins as the start parameters name them now, and the program's docroot.
void RefreshOrigins(TBridgeOrigins& o) {
    try {
        o.SetServiceUrls({FVApiParams().BaseUrl(), FVApiParams().BootUrl(), FVApiParams().AppInfoUrl()});
        o.SetDocroot(TKSGetAppInfoItem().DocrootFolder());
    } catch (const std::exception& e) {
        WriteLogFailed("TFrameFolvaneHome.RefreshOrigins", e);
    }
}

// Watches the command frame from the application's own script world: the page cannot see or
// replace it. It reports the frame's address when it finds the frame (so that the frame's next
// navigations are known as commands when they start) and each address the frame loads, each with
// the address of the page around it.
const char* kWatcherScript = R"JS(
(function () {
  if (window.__fvbWatching) return;
  window.__fvbWatching = true;
  // frames are watched at once; what happens before the channel is up waits for it
  var bridge = null, pending = [];
  function report(kind, href, doc) {
    if (bridge) bridge[kind](href, doc); else if (pending.length < 64) pending.push([kind, href, doc]);
  }
  function watch(frame) {
    if (frame.__fvbWatched) return;
    frame.__fvbWatched = true;
    report('frame', String(frame.src || ''), document.URL);
    frame.addEventListener('load', function () {
      var href = '';
      try { href = frame.contentWindow.location.href; } catch (e) { href = ''; }
      report('command', href, document.URL);
    });
  }
  function scan() {
    var frames = document.querySelectorAll('iframe[name="fvb_command"], frame[name="fvb_command"]');
    for (var i = 0; i < frames.length; ++i) watch(frames[i]);
  }
  scan();
  new MutationObserver(scan).observe(document.documentElement, {childList: true, subtree: true});
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.fvbBridge;
    var waiting = pending;
    pending = [];
    for (var i = 0; i < waiting.length; ++i) bridge[waiting[i][0]](waiting[i][1], waiting[i][2]);
  });
})();
)JS";

class TCommandReporter : public QObject {
    Q_OBJECT
public:
    explicit TCommandReporter(TFrameFolvaneHome* owner) : QObject(owner), FOwner(owner) {}
public slots:
    void command(const QString& href, const QString& document) {
        FOwner->CommandFrameLoaded(Str(href), Str(document));
    }
    void frame(const QString& src, const QString& document) { FOwner->CommandFrameFound(Str(src), Str(document)); }

private:
    TFrameFolvaneHome* FOwner;
};

class THomePage : public QWebEnginePage {
public:
    THomePage(QWebEngineProfile* profile, TFrameFolvaneHome* owner) : QWebEnginePage(profile, owner), FOwner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // never cancelled here: the top-level addresses only announce the session
        if (isMainFrame) FOwner->TopNavigation(Str(url.toString()), type == NavigationTypeTyped);
        return true;
    }

private:
    TFrameFolvaneHome* FOwner;
};

// Frame navigations are checked by who started them: a document of another origin may not aim a
// frame at the service (the command frame is one of them).
class TInitiatorCheck : public QWebEngineUrlRequestInterceptor {
public:
    explicit TInitiatorCheck(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeSubFrame) return;
        const QUrl ini = info.initiator();
        // the program's own loads and the pages in docroot (opaque origins) are checked by their document
        if (ini.isEmpty() || ini.scheme() == QLatin1String("file") || ini.toString() == QLatin1String("null")) return;
        TBridgeOrigins origins;
        RefreshOrigins(origins);
        const std::string url = Str(info.requestUrl().toString());
        if (!origins.Accepts(url)) return;  // a foreign page framing its own pages is its own business
        if (origins.Accepts(Str(ini.toString()))) return;
        info.block(true);
        for (QObject* o : FFrames)
            if (auto* f = qobject_cast<TFrameFolvaneHome*>(o)) f->FrameNavigationRefused(url, Str(ini.toString()));
    }
    std::vector<QObject*> FFrames;
};

TInitiatorCheck* gCheck = nullptr;

// An address as the engine's requests write it (the same text whether a script of the page read
// it or a request carried it), and the frame's address: the same without query and fragment.
std::string EngineAddress(const QUrl& url) { return url.toEncoded().toStdString(); }
std::string EngineAddress(const std::string& url) { return EngineAddress(QUrl::fromEncoded(QByteArray::fromStdString(url))); }
std::string FrameAddress(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded().toStdString();
}

QString WebChannelScript() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

// The home page's requests: a navigation of a sub-frame to the command frame's address is a
// command, taken when its request starts rather than when the frame has loaded (the frame's load
// takes as long as the whole request, on top of the page's own script hops). The engine calls
// the hook inside its handling of the request (on the UI thread with Qt 6.4); the command is
// carried out from the event loop, never inside that call, as it may replace this very page.
class TCommandHook : public QWebEngineUrlRequestInterceptor {
public:
    TCommandHook(TFrameFolvaneHome* owner, unsigned serial) : QWebEngineUrlRequestInterceptor(owner), FOwner(owner), FSerial(serial) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeSubFrame ||
            info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeRedirect || FAddresses.empty())
            return;
        const QUrl ini = info.initiator();
        // the program's own pages (opaque origins) are checked by their document when the frame has loaded
        if (ini.isEmpty() || ini.scheme() == QLatin1String("file") || ini.toString() == QLatin1String("null")) return;
        const QUrl url = info.requestUrl();
        if (!FOwner || !url.hasQuery() ||
            std::find(FAddresses.begin(), FAddresses.end(), FrameAddress(url)) == FAddresses.end())
            return;
        QMetaObject::invokeMethod(
            FOwner.data(),
            [owner = FOwner, u = EngineAddress(url), i = Str(ini.toString()), serial = FSerial] {
                if (owner) owner->CommandFrameRequested(u, i, serial);
            },
            Qt::QueuedConnection);
    }
    void AddAddress(const std::string& address) {
        if (std::find(FAddresses.begin(), FAddresses.end(), address) == FAddresses.end() && FAddresses.size() < 8)
            FAddresses.push_back(address);
    }
    void Clear() { FAddresses.clear(); }
    size_t Addresses() const { return FAddresses.size(); }

private:
    QPointer<TFrameFolvaneHome> FOwner;
    const unsigned FSerial;
    // the command frame's addresses in the page shown (scheme, host, port and path)
    std::vector<std::string> FAddresses;
};

QWebEngineProfile* FolvaneWebProfile() {
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QStringLiteral("FolvaneBrowser"), qApp);
        std::string data;
        try {
            data = CurrentAppInfoEnvironment().DataFolder;
        } catch (const std::exception&) {
            data.clear();
        }
        if (!data.empty()) {
            const QString root = QStr(IncludeTrailingPathDelimiter(data) + "WebEngine");
            p->setPersistentStoragePath(root + "/storage");
            p->setCachePath(root + "/cache");
        }
        gCheck = new TInitiatorCheck(p);
        p->setUrlRequestInterceptor(gCheck);
        return p;
    }();
    return profile;
}

void PrepareFolvaneWebEngine() {
    try {
        FolvaneWebProfile();
    } catch (const std::exception& e) {
        WriteLogFailed("PrepareFolvaneWebEngine", e);
    }
}

TFrameFolvaneHome::TFrameFolvaneHome(QWidget* parent) : QWidget(parent) {
    setObjectName("FrameFolvaneHome1");
    setWindowTitle(QStringLiteral("Folvane Home"));
    FVersion = GetFileVersionString(GetModuleFileName(), fvFileVersion);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // the debug address panel is made when it is first shown: most runs never show it, and its
    // editable box is the window's only line edit (a sixth of the window's construction)
    FPanelBase = new QWidget(this);
    FPanelBase->setObjectName("PanelBase");
    auto* base = new QVBoxLayout(FPanelBase);
    base->setContentsMargins(0, 0, 0, 0);
    root->addWidget(FPanelBase, 1);
    FReporter = new TCommandReporter(this);
    FHomeTimer = new QTimer(this);
    FHomeTimer->setSingleShot(true);
    connect(FHomeTimer, &QTimer::timeout, this, [this] {
        if (FView && FLoading) {
            FView->stop();
            HomeFailed(FHomeUrl, "no answer");
        }
    });
    OpenExternal = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QStr(url))); };
    FBridge.OnFolvaneCommand = [this](const std::string& t) {
        if (OnFolvaneCommand) OnFolvaneCommand(t);
    };
    FBridge.OnSessionIdChanged = [this](const std::string& id) {
        if (OnSessionIdChanged) OnSessionIdChanged(id);
    };
}

TFrameFolvaneHome::~TFrameFolvaneHome() {
    if (gCheck) std::erase(gCheck->FFrames, this);
    try {
        delete FView;
        FView = nullptr;
    } catch (const std::exception& e) {
        WriteLogFailed("TFrameFolvaneHome.BeforeDestruction", e);
    }
}

void TFrameFolvaneHome::Initialize() { FActive = true; }

void TFrameFolvaneHome::Finalize() {
    FActive = false;
    try {
        if (FView) {
            FView->stop();
            delete FView;
            FView = nullptr;
        }
        delete FHook;
        FHook = nullptr;
        ++FPageSerial;
        FBridge.ForgetRequests();
    } catch (const std::exception& e) {
        WriteLogFailed("TFrameFolvaneHome.Finalize", e);
    }
}

void TFrameFolvaneHome::MakeView() {
    delete FView;
    FView = nullptr;
    delete FHook;
    FHook = nullptr;
    FFunctions.clear();
    FBridge.ForgetRequests();
    // commands still on their way from the old view are refused
    ++FPageSerial;
    QWebEngineProfile* profile = FolvaneWebProfile();
    if (gCheck && std::find(gCheck->FFrames.begin(), gCheck->FFrames.end(), this) == gCheck->FFrames.end())
        gCheck->FFrames.push_back(this);
    FView = new QWebEngineView(FPanelBase);
    FView->setObjectName("WebHome");
    auto* page = new THomePage(profile, this);
    FView->setPage(page);
    page->setParent(FView);
    FHook = new TCommandHook(this, FPageSerial);
    page->setUrlRequestInterceptor(FHook);
    FView->setAcceptDrops(false);
    FPanelBase->layout()->addWidget(FView);

    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("fvbBridge"), FReporter);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScript lib;
    lib.setName(QStringLiteral("fvb-webchannel"));
    lib.setSourceCode(WebChannelScript());
    lib.setInjectionPoint(QWebEngineScript::DocumentCreation);
    lib.setWorldId(QWebEngineScript::ApplicationWorld);
    lib.setRunsOnSubFrames(false);
    QWebEngineScript watcher;
    watcher.setName(QStringLiteral("fvb-watcher"));
    watcher.setSourceCode(QString::fromUtf8(kWatcherScript));
    watcher.setInjectionPoint(QWebEngineScript::DocumentReady);
    watcher.setWorldId(QWebEngineScript::ApplicationWorld);
    watcher.setRunsOnSubFrames(false);
    page->scripts().insert(lib);
    page->scripts().insert(watcher);

    // no certificate error is accepted, no permission granted; new windows go to the desktop browser
    connect(page, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& e) {
        QWebEngineCertificateError err = e;
        WriteLogText("TFrameFolvaneHome.CertificateError", Str(err.url().toString()) + " : " + Str(err.description()));
        err.rejectCertificate();
    });
    connect(page, &QWebEnginePage::featurePermissionRequested, page, [page](const QUrl& origin, QWebEnginePage::Feature f) {
        page->setFeaturePermission(origin, f, QWebEnginePage::PermissionDeniedByUser);
    });
    connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& r) {
        const QUrl u = r.requestedUrl();
        if ((u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) && OpenExternal)
            OpenExternal(Str(u.toString()));
    });
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        // the functions and the command frame of the page going away are not those of the next one
        FFunctions.clear();
        if (FHook) FHook->Clear();
        FBridge.ForgetRequests();
        FLoading = true;
        setCursor(Qt::BusyCursor);
        UpdateNavState();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { LoadFinished(ok); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        const std::string url = Str(info.url().toString());
        if (FHomeUrl.empty() || LowerCaseText(url) != LowerCaseText(FHomeUrl)) return;
        HomeFailed(url, Str(info.errorString()));
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this] { UpdateNavState(); });
    FView->setUrl(QUrl(QStringLiteral("about:blank")));
}

void TFrameFolvaneHome::HomeFailed(const std::string& url, const std::string& why) {
    FHomeTimer->stop();
    if (!OnHomeNavigateError) return;
    WriteLogText("TFrameFolvaneHome.NavigateError", url + " : " + why);
    auto fire = std::move(OnHomeNavigateError);
    OnHomeNavigateError = nullptr;
    fire(url);
}

void TFrameFolvaneHome::LoadFinished(bool ok) {
    // the blank page a new view starts with may finish after the home page was asked for
    if (FView && LowerCaseText(Str(FView->url().toString())) == LowerCaseText(FHomeUrl)) FHomeTimer->stop();
    FLoading = false;
    unsetCursor();
    FFunctions.clear();
    if (ok) ReadPageFunctions();
    UpdateNavState();
    emit pageLoaded(ok);
}

void TFrameFolvaneHome::ReadPageFunctions() {
    if (!FView) return;
    QPointer<QWebEngineView> view(FView);
    // the answer names the document it comes from: a load that ended while the next navigation
    // was already under way must not lend its functions to the next page
    FView->page()->runJavaScript(
        QStringLiteral("[String(location.href)].concat(Object.keys(window).filter(function (k) { try { return typeof "
                       "window[k] === 'function'; } catch (e) { return false; } }).slice(0, 4096))"),
        [this, view](const QVariant& v) {
            if (!view || view != FView || FLoading) return;
            const QVariantList list = v.toList();
            if (list.isEmpty() || list[0].toString() != FView->url().toString()) return;
            for (qsizetype i = 1; i < list.size(); ++i) FFunctions.insert(Str(list[i].toString()));
        });
}

void TFrameFolvaneHome::UpdateNavState() {
    if (!FView || !OnNavigateStateChanged) return;
    OnNavigateStateChanged(0, FView->history()->canGoBack());
    OnNavigateStateChanged(1, FView->history()->canGoForward());
    OnNavigateStateChanged(2, !FLoading);
}

bool TFrameFolvaneHome::CheckJavaScript(const std::string& name) const { return FFunctions.count(name) > 0; }

void TFrameFolvaneHome::SetPreviewUrl(const std::string& url) {
    try {
        if (!FView) MakeView();
        if (url.size() >= 12 && LowerCaseText(url.substr(0, 11)) == "javascript:") {
            DoScript(url.substr(11));
            return;
        }
        std::string target = url;
        if (target.empty()) {
            target = "about:blank";
        } else {
            target += (target.find('?') == std::string::npos ? "?version=" : "&version=") + FVersion;
            if (FHomeUrl.empty()) FHomeUrl = target;
        }
        RefreshOrigins(FBridge.Origins());
        // a home page that hangs must not keep the tab empty for ever
        if (target == FHomeUrl && OnHomeNavigateError)
            FHomeTimer->start(FHomeTimeoutMs);
        else
            FHomeTimer->stop();
        if (QStr(target) == FView->url().toString()) {
            FView->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
        } else {
            FView->setUrl(QUrl(QStr(target)));
        }
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFrameFolvaneHome.SetPreviewUrl( %s )", url.c_str()), e);
    }
}

void TFrameFolvaneHome::RemakePage(const std::string& url) {
    try {
        RenewIECompo();
        SetPreviewUrl(url);
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kFrameName) + ".RemakePage", e);
    }
}

void TFrameFolvaneHome::RenewIECompo() {
    try {
        MakeView();
    } catch (const std::exception& e) {
        WriteLogFailed("TFrameFolvaneHome.RenewIECompo", e);
    }
}

void TFrameFolvaneHome::Reload() {
    if (FView) FView->reload();
}
void TFrameFolvaneHome::GoBack() {
    if (FView) FView->back();
}
void TFrameFolvaneHome::GoForward() {
    if (FView) FView->forward();
}

std::string TFrameFolvaneHome::LocationUrl() const { return FView ? Str(FView->url().toString()) : std::string(); }

void TFrameFolvaneHome::SetFolvanePageMode(int tab) {
    try {
        FTab = tab;
        DoScriptEx("changedFolvaneBrowserTab", tab == 0 ? "FolvaneDotNet" : "PhotoLibrary");
    } catch (const std::exception& e) {
        WriteLogFailed("TFrameFolvaneHome.SetFolvanePageMode", e);
    }
}

bool TFrameFolvaneHome::SendClosingFolvaneBrowser(std::function<void(bool ranOk)> done) {
    if (!CheckJavaScript("closingFolvaneBrowser")) return false;
    return DoScriptEx("closingFolvaneBrowser", "", std::move(done));
}

bool TFrameFolvaneHome::DoActiveXCommand(const std::string& text) {
    return KSSC_ActiveXCommand(LocationUrl(), text,
                               [this](const std::string& f, const std::string& a) { return DoScriptEx(f, a); });
}

bool TFrameFolvaneHome::DoScriptEx(const std::string& function, const std::string& argument,
                                   std::function<void(bool ranOk)> done) {
    try {
        if (!FView || !IsJsIdentifier(function) || !CheckJavaScript(function)) return false;
        // the call runs in the page's own world; whether it threw comes back
        const QString code = QStr("(function () { try { " + ScriptCallText(function, argument) +
                                  "; return true; } catch (e) { return false; } })()");
        if (done)
            FView->page()->runJavaScript(code, [done](const QVariant& v) { done(v.toBool()); });
        else
            FView->page()->runJavaScript(code);
        return true;
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFrameFolvaneHome.DoScriptEx( %s, %s )", function.c_str(), argument.c_str()), e);
        return false;
    }
}

void TFrameFolvaneHome::DoScript(const std::string& code) {
    std::string name, call;
    if (!ParseScriptCall(code, name, call) || !CheckJavaScript(name) || !FView)
        throw EFrameFolvaneHomeError(Format("JavaScript: %s が定義されていません。", ScriptFunctionName(code).c_str()));
    FView->page()->runJavaScript(QStr(call));
}

void TFrameFolvaneHome::MakeAddressPanel() {
    FAddrPanel = new QWidget(this);
    FAddrPanel->setObjectName("Panel1");
    auto* addr = new QHBoxLayout(FAddrPanel);
    addr->setContentsMargins(2, 2, 2, 2);
    FCBAddr = new QComboBox(FAddrPanel);
    FCBAddr->setObjectName("CBAddr");
    FCBAddr->setEditable(true);
    auto* refresh = new QPushButton(QStringLiteral("更新"), FAddrPanel);
    refresh->setObjectName("BtnRefresh");
    auto* show = new QPushButton(QStringLiteral("表示"), FAddrPanel);
    show->setObjectName("Button1");
    addr->addWidget(FCBAddr, 1);
    addr->addWidget(refresh);
    addr->addWidget(show);
    FAddrPanel->hide();
    // above the page
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, FAddrPanel);
    connect(refresh, &QPushButton::clicked, this, [this] { Reload(); });
    connect(show, &QPushButton::clicked, this, [this] { SetPreviewUrl(Str(FCBAddr->currentText())); });
}

void TFrameFolvaneHome::SetAddressPanelShown(bool on) {
    if (!FAddrPanel) {
        if (!on) return;
        MakeAddressPanel();
    }
    FAddrPanel->setVisible(on);
}

bool TFrameFolvaneHome::AddressPanelShown() const {
    return FAddrPanel && FAddrPanel->isVisibleTo(const_cast<TFrameFolvaneHome*>(this));
}

void TFrameFolvaneHome::LearnCommandAddress(const std::string& url, const std::string& document) {
    if (!FHook) return;
    const QUrl u = QUrl::fromEncoded(QByteArray::fromStdString(url));
    if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) return;
    // only a frame of an accepted page, at an accepted address, has its commands taken early
    if (!FBridge.Origins().Accepts(document) || !FBridge.Origins().Accepts(url)) return;
    FHook->AddAddress(FrameAddress(u));
}

void TFrameFolvaneHome::CommandFrameFound(const std::string& src, const std::string& document) {
    if (!FActive) return;
    RefreshOrigins(FBridge.Origins());
    LearnCommandAddress(src, document);
}

void TFrameFolvaneHome::CommandFrameLoaded(const std::string& href, const std::string& document) {
    ++FFrameLoads;
    if (!FActive) return;
    RefreshOrigins(FBridge.Origins());
    // written as the request of the same navigation was, so that its command is known again
    const std::string url = href.empty() ? href : EngineAddress(href);
    LearnCommandAddress(url, document);
    FBridge.CommandFrameNavigated(url, document);
}

void TFrameFolvaneHome::CommandFrameRequested(const std::string& url, const std::string& initiator, unsigned serial) {
    if (!FActive || serial != FPageSerial || !FView) {
        ++FStaleCommands;
        WriteLogText("TFrameFolvaneHome.BeforeNavigate2",
                     "Refused command from a page no longer shown ( " + url.substr(0, 200) + " )");
        return;
    }
    RefreshOrigins(FBridge.Origins());
    if (FBridge.CommandFrameRequested(url, initiator, LocationUrl())) ++FEarlyCommands;
}

bool TFrameFolvaneHome::CommandAddressKnown() const { return FHook && FHook->Addresses() > 0; }

void TFrameFolvaneHome::FrameNavigationRefused(const std::string& url, const std::string& initiator) {
    ++FRefusedFrames;
    WriteLogText("TFrameFolvaneHome.BeforeNavigate2",
                 "Refused frame navigation from ( " + initiator + " ) to ( " + url.substr(0, 200) + " )");
}

void TFrameFolvaneHome::TopNavigation(const std::string& url, bool programStarted) {
    if (!FActive) return;
    RefreshOrigins(FBridge.Origins());
    // a navigation the page started counts as coming from the page shown now
    FBridge.TopLevelNavigated(url, programStarted ? std::string() : LocationUrl());
    if (FAddrPanel && FAddrPanel->isVisible()) {
        FCBAddr->insertItem(0, QStr(url));
        FCBAddr->setCurrentIndex(0);
    }
}

}  // namespace fv

#include "frame_folvane_home.moc"

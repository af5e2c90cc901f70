// The tag frame and the corrections frame.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "library/album.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/item_ops.h"
#include "ui/common_images.h"
#include "ui/info/info_frames.h"
#include "ui/info/info_rules.h"

namespace fv {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Null is not a tag; only album folders of the tag type are.
bool IsTag(const TCustomFolder* f) { return f && f->GetCategory() == fcAlbum && f->GetAlbumType() == atTags; }

// a blue link: bold and underlined while the mouse is over it
class TLinkLabel : public QLabel {
public:
    // The blue comes from the WindowText palette role. StrongFocus lets the keyboard reach the
    // link, and keyPressEvent then clicks it.
    TLinkLabel(const QString& text, QWidget* parent, std::function<void()> click) : QLabel(text, parent), FClick(std::move(click)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        setPalette(p);
        Hover(false);
    }
    void Hover(bool on) {
        QFont f = font();
        f.setBold(on);
        // FAlwaysUnderlined keeps the underline when not hovered. It is set after construction, so
        // the caller must call Hover(false) again.
        f.setUnderline(on || FAlwaysUnderlined);
        setFont(f);
    }
    bool FAlwaysUnderlined = false;

protected:
    void enterEvent(QEnterEvent*) override { Hover(true); }
    void leaveEvent(QEvent*) override { Hover(false); }
    void focusInEvent(QFocusEvent* e) override {
        QLabel::focusInEvent(e);
        Hover(true);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLabel::focusOutEvent(e);
        Hover(false);
    }
    // A release of any mouse button clicks the link.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (FClick) FClick();
    }
    // Return, Enter and Space click; other keys keep the label's handling.
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && FClick)
            FClick();
        else
            QLabel::keyPressEvent(e);
    }

private:
    std::function<void()> FClick;
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// tags

TFrameInfoTag::TFrameInfoTag(QWidget* parent) : TFrameInfoBase(parent) {
    setObjectName("FrameInfoTag1");
    SetTitle(QStringLiteral("タグ情報"));
    SetTitleIcon(ciTag);
    auto* v = new QVBoxLayout(Body());
    v->setContentsMargins(0, 0, 0, 0);
    FScroll = new QScrollArea(Body());
    FScroll->setWidgetResizable(true);
    FScroll->setFrameShape(QFrame::NoFrame);
    // No horizontal bar: Fill places the rows by the viewport's width.
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(FScroll);
    // Shows the empty state before any item is set.
    Fill();
}

// Refills when the item's albums, upload state or existence change.
bool TFrameInfoTag::FillsOnCode(int code) const { return code == cuAddedToAlbum || code == cuUploadState || code == cuDeleted; }

QStringList TFrameInfoTag::TagNames() const {
    QStringList names;
    // The order is the sorted order Fill leaves in FTags.
    for (TCustomFolder* t : FTags) names << Q(t->GetCaption());
    return names;
}

QPushButton* TFrameInfoTag::RemoveButton(int row) const {
    return row >= 0 && row < static_cast<int>(FRemoveButtons.size()) ? FRemoveButtons[static_cast<size_t>(row)] : nullptr;
}

void TFrameInfoTag::Fill() {
    FTags.clear();
    FRemoveButtons.clear();
    // The old widgets stay alive until setWidget at the end; FHelp is cleared because this fill
    // may make no link.
    FHelp = nullptr;
    TCatalogItem* item = Item();
    if (item && !IsItemGone(item))
        for (TCustomFolder* f : item->GetAlbums())
            if (IsTag(f)) FTags.push_back(f);
    // Captions are compared with the locale's rules, not by code point.
    std::sort(FTags.begin(), FTags.end(), [](TCustomFolder* a, TCustomFolder* b) {
        return Q(a->GetCaption()).localeAwareCompare(Q(b->GetCaption())) < 0;
    });

    // the rows are made again: a photo has a handful of tags
    auto* rows = new QWidget;
    rows->setObjectName("TagRows");
    // At least 120 pixels, for a viewport not sized yet.
    const int w = std::max(120, FScroll->viewport()->width());
    if (FTags.empty()) {
        // An unset CatalogShowsTag counts as false, so the help link then shows whenever an item
        // has no tags.
        const bool showsTag = CatalogShowsTag && CatalogShowsTag();
        if (item && !showsTag) {
            auto* box = new QVBoxLayout(rows);
            auto* link = new TLinkLabel(QStringLiteral("写真にタグを付けて\n整理する方法"), rows, [this] {
                if (OnHelp) OnHelp();
            });
            link->setObjectName("TagHelpLink");
            link->setAlignment(Qt::AlignCenter);
            link->FAlwaysUnderlined = true;
            QFont f = link->font();
            f.setPointSize(11);
            link->setFont(f);
            // Hover starts from font(), so calling it after the 11-point size and the flag keeps
            // both and draws the underline at once.
            link->Hover(false);
            box->addStretch();
            box->addWidget(link, 0, Qt::AlignCenter);
            box->addStretch();
            FHelp = link;
        }
    } else {
        // The icon pixmap is made for the screen's device pixel ratio.
        const qreal dpr = devicePixelRatioF();
        // Rows are placed by hand at y = 8, 32, 56, ...; three tags end at y = 80, giving a
        // minimum height of 88.
        int y = 8;
        for (TCustomFolder* tag : FTags) {
            auto* icon = new QLabel(rows);
            icon->setPixmap(CommonImage(ciTag, 16, dpr));
            icon->setGeometry(16, y + 3, 16, 16);
            auto* link = new TLinkLabel(Q(tag->GetCaption()), rows, [this, tag] {
                if (OnShowTag) OnShowTag(tag);
            });
            link->setToolTip(Q(tag->GetFullName()));
            // The name starts at x 38, after the 16-pixel indent and icon plus 6. For w = 300 it
            // gets 300 - 38 - 80 - 8 = 174 pixels, and the button sits at 216.
            link->setGeometry(16 + 16 + 6, y, std::max(20, w - 38 - 80 - 8), 22);
            auto* remove = new QPushButton(QStringLiteral("タグを外す"), rows);
            remove->setToolTip(QStringLiteral("写真から%1タグを外します。").arg(Q(tag->GetCaption())));
            remove->setGeometry(w - 80 - 4, y, 80, 22);
            // The tag pointer is captured; the rows are rebuilt on every Fill, so a button lives
            // only as long as the tag list it was made from.
            connect(remove, &QPushButton::clicked, this, [this, tag] { RemoveTag(tag); });
            FRemoveButtons.push_back(remove);
            y += 24;
        }
        rows->setMinimumHeight(y + 8);
    }
    FScroll->setWidget(rows);  // the old rows go with their widget
}

void TFrameInfoTag::RemoveTag(TCustomFolder* tag) {
    TCatalogItem* item = Item();
    // Only a tag that is a TAlbum can lose the item; anything else returns without change.
    auto* album = dynamic_cast<TAlbum*>(tag);
    if (!item || !album) return;
    album->RemoveItem(item);
    // While the updater runs, the event refills this frame through FillsOnCode and reaches other
    // listeners. Without it, the frame refills itself.
    if (CatalogUpdaterRunning())
        RaiseCatalogUpdateEvent(item, cuAddedToAlbum);
    else
        FillIfExpanded();
}

// ---------------------------------------------------------------------------------------------
// corrections

TFrameInfoEffect::TFrameInfoEffect(QWidget* parent) : TFrameInfoBase(parent) {
    setObjectName("FrameInfoEffect1");
    SetTitle(QStringLiteral("写真の補正"));
    SetTitleIcon(ciCorrections);
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setVerticalSpacing(6);
    // Makes one combo from a list of texts. 21 visible items lets the exposure list open without
    // scrolling.
    auto combo = [this](const char* name, const std::vector<std::string>& items) {
        auto* c = new QComboBox(Body());
        c->setObjectName(QString::fromLatin1(name));
        for (const std::string& s : items) c->addItem(Q(s));
        c->setMaxVisibleItems(21);
        // Also fires for setCurrentIndex in Fill, which FLoading blocks.
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
        return c;
    };
    CBExposure = combo("CBExposure", info_effect::ExposureItems());
    CBGamma2 = combo("CBGamma2", info_effect::GammaItems());
    CBCont = combo("CBCont", info_effect::ContrastItems());
    CBSharp = combo("CBSharp", info_effect::SharpItems());
    CBColor = combo("CBColor", info_effect::ColorItems());
    CBEtcFilter = combo("CBEtcFilter", info_effect::EtcItems());
    CBAutoEffect = new QCheckBox(QStringLiteral("有効にする"), Body());
    CBAutoEffect->setObjectName("CBAutoEffect");
    connect(CBAutoEffect, &QCheckBox::toggled, this, [this] { Changed(); });
    BtnClear = new QPushButton(QStringLiteral("補正をクリア"), Body());
    BtnClear->setObjectName("BtnClear");
    connect(BtnClear, &QPushButton::clicked, this, &TFrameInfoEffect::Clear);
    // Each label is the buddy of its control; the clear button goes on the row after the last of
    // them.
    const std::pair<const char*, QWidget*> rows[] = {{"露出補正", CBExposure}, {"ガンマ補正", CBGamma2}, {"仕上がり", CBCont},
                                                     {"シャープ", CBSharp},   {"COLOR", CBColor},     {"ETC..", CBEtcFilter},
                                                     {"自動補正", CBAutoEffect}};
    int r = 0;
    for (const auto& [label, control] : rows) {
        auto* l = new QLabel(QString::fromUtf8(label), Body());
        l->setBuddy(control);
        grid->addWidget(l, r, 0);
        grid->addWidget(control, r, 1);
        ++r;
    }
    grid->addWidget(BtnClear, r, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    // The stretch row below keeps the controls at the top.
    grid->setRowStretch(r + 1, 1);
    Fill();
}

// Refills when the corrections, the picture or the item's existence change.
bool TFrameInfoEffect::FillsOnCode(int code) const { return code == cuCorrections || code == cuPictureRewritten || code == cuDeleted; }

void TFrameInfoEffect::Fill() {
    TCatalogItem* item = Item();
    const bool have = item && !IsItemGone(item);
    // Without an item the neutral record is shown, so the controls read as "標準" while disabled.
    info_effect::TEffectChoice c = info_effect::ChoiceOf(have ? item->GetCorrection() : TCorrectionRecord::Neutral());
    FLoading = true;
    CBExposure->setCurrentIndex(c.Exposure);
    CBGamma2->setCurrentIndex(c.Gamma);
    CBCont->setCurrentIndex(c.Contrast);
    CBSharp->setCurrentIndex(c.Sharp);
    CBColor->setCurrentIndex(c.Color);
    CBEtcFilter->setCurrentIndex(c.Etc);
    CBAutoEffect->setChecked(c.Automatic);
    // The Etc list is usable only with an item and with automatic correction off.
    CBEtcFilter->setEnabled(have && !c.Automatic);
    for (QWidget* w : std::initializer_list<QWidget*>{CBExposure, CBGamma2, CBCont, CBSharp, CBColor, CBAutoEffect, BtnClear})
        w->setEnabled(have);
    // Cleared only after all seven controls are set, so Changed never sees a half-loaded choice.
    FLoading = false;
}

void TFrameInfoEffect::Changed() {
    TCatalogItem* item = Item();
    if (FLoading || !item || IsItemGone(item)) return;
    info_effect::TEffectChoice c;
    c.Exposure = CBExposure->currentIndex();
    c.Gamma = CBGamma2->currentIndex();
    c.Contrast = CBCont->currentIndex();
    c.Sharp = CBSharp->currentIndex();
    c.Color = CBColor->currentIndex();
    c.Etc = CBEtcFilter->currentIndex();
    c.Automatic = CBAutoEffect->isChecked();
    // The Etc list follows the automatic box at once, before anything is written.
    CBEtcFilter->setEnabled(!c.Automatic);
    TCorrectionRecord r = info_effect::RecordOf(c, item->GetCorrection());
    // Choices that make the same record write nothing. An Etc change while automatic is checked is
    // one: Filter3 stays the automatic marker.
    if (r == item->GetCorrection()) return;
    SetItemCorrection(item, r);
    // The shown item is stored first, so the window copies its new corrections to the selection.
    if (OnApplyToSelection) OnApplyToSelection(item);
}

void TFrameInfoEffect::Clear() {
    TCatalogItem* item = Item();
    if (!item || IsItemGone(item)) return;
    // Clear writes the neutral record even if the item already has it.
    SetItemCorrection(item, TCorrectionRecord::Neutral());
    // Fill resets the controls under FLoading, so Changed does not write a second time.
    Fill();
    if (OnApplyToSelection) OnApplyToSelection(item);
}

}  // namespace fv

/*
 * Builds the tool panel as a stacked widget of three pages and forwards start, stop and item
 * changes to its five info frames. The EXIF page stacks the file, comment, EXIF and tag frames;
 * the EXIF and tag frames trade the stretch of the lower part through expandedChanged handlers.
 * The print page is an empty layout that receives a frame later through SetPrintFrame.
 */
#include "ui/info/frame_info_pages.h"

#include <QVBoxLayout>

#include "ui/info/info_frames.h"

namespace fv {

TFrameInfoPages::TFrameInfoPages(QWidget* parent) : QWidget(parent) {
    setObjectName("FrameInfoPages1");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    FPages = new QStackedWidget(this);
    FPages->setObjectName("PCTool");
    root->addWidget(FPages);

    auto* exif = new QWidget(FPages);
    exif->setObjectName("TSExif");
    exif->setWindowTitle(QStringLiteral("EXIF情報"));
    auto* v = new QVBoxLayout(exif);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    FFile = new TFrameInfoFile(exif);
    FExif = new TFrameInfoExif(exif);
    FComment = new TFrameInfoComment(exif);
    FTag = new TFrameInfoTag(exif);
    // The file frame keeps its expanded height fixed, and its title is disabled below, so it stays
    // open.
    FFile->setFixedHeight(FFile->ExpandedHeight());
    FComment->SetExpandedHeight(FComment->TitleHeight() + 80);
    v->addWidget(FFile);
    v->addWidget(FComment);
    // The EXIF frame starts with the stretch; the tag frame starts collapsed, leaving the lower
    // part to it.
    v->addWidget(FExif, 1);
    v->addWidget(FTag, 0);
    FTag->SetExpanded(false);
    FFile->SetTitleEnabled(false);
    FComment->SetTitleEnabled(false);
    // Handlers run in connection order. Expanding EXIF collapses the tag frame in ShareLowerPart;
    // the tag frame's collapse handler then sees EXIF expanded and leaves it alone, so the pair
    // never loops.
    connect(FExif, &TCustomFrameBase::expandedChanged, this, [this](bool on) { if (on) ShareLowerPart(FExif); });
    connect(FTag, &TCustomFrameBase::expandedChanged, this, [this](bool on) { if (on) ShareLowerPart(FTag); });
    // a collapsed one of the pair hands the space to the other
    connect(FExif, &TCustomFrameBase::expandedChanged, this, [this](bool on) { if (!on && !FTag->Expanded()) FTag->SetExpanded(true); });
    connect(FTag, &TCustomFrameBase::expandedChanged, this, [this](bool on) { if (!on && !FExif->Expanded()) FExif->SetExpanded(true); });
    FPages->addWidget(exif);

    auto* effect = new QWidget(FPages);
    effect->setObjectName("TSEffect");
    effect->setWindowTitle(QStringLiteral("補正"));
    auto* ve = new QVBoxLayout(effect);
    ve->setContentsMargins(0, 0, 0, 0);
    FEffect = new TFrameInfoEffect(effect);
    FEffect->SetTitleEnabled(false);
    ve->addWidget(FEffect, 1);
    FPages->addWidget(effect);

    FPrint = new QWidget(FPages);
    FPrint->setObjectName("TSPrint");
    FPrint->setWindowTitle(QStringLiteral("印刷"));
    auto* vp = new QVBoxLayout(FPrint);
    vp->setContentsMargins(0, 0, 0, 0);
    FPages->addWidget(FPrint);
}

TFrameInfoPages::~TFrameInfoPages() { Stop(); }

void TFrameInfoPages::Start() {
    // The print page holds no info frame, so only these five take part.
    for (TFrameInfoBase* f : std::initializer_list<TFrameInfoBase*>{FFile, FExif, FComment, FTag, FEffect}) f->Start();
}

void TFrameInfoPages::Stop() {
    for (TFrameInfoBase* f : std::initializer_list<TFrameInfoBase*>{FFile, FExif, FComment, FTag, FEffect}) f->Stop();
}

void TFrameInfoPages::SetItem(TCatalogItem* item) {
    FItem = item;
    for (TFrameInfoBase* f : std::initializer_list<TFrameInfoBase*>{FFile, FExif, FComment, FTag, FEffect}) f->SetItem(item);
}

void TFrameInfoPages::SetThumbnailSize(int size) { FFile->SetThumbnailSize(size); }

void TFrameInfoPages::ShowPage(int page) {
    // Indexes outside the three pages are ignored.
    if (page < tsExif || page > tsPrint) return;
    FPages->setCurrentIndex(page);
}

int TFrameInfoPages::Page() const { return FPages->currentIndex(); }

void TFrameInfoPages::SetPrintFrame(QWidget* frame) {
    // A null frame is ignored; otherwise it is reparented into the print page's layout.
    if (!frame) return;
    frame->setParent(FPrint);
    FPrint->layout()->addWidget(frame);
}

void TFrameInfoPages::ShareLowerPart(TFrameInfoBase* expanded) {
    TFrameInfoBase* other = expanded == FExif ? static_cast<TFrameInfoBase*>(FTag) : FExif;
    // Both frames live in the EXIF page's vertical layout, so the stretch is set there.
    auto* v = static_cast<QVBoxLayout*>(FExif->parentWidget()->layout());
    if (other->Expanded()) other->SetExpanded(false);
    // Only the expanded frame keeps the stretch factor, taking all the spare height.
    v->setStretchFactor(expanded, 1);
    v->setStretchFactor(other, 0);
}

}  // namespace fv

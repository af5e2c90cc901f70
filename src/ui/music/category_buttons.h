#pragma once
// A vertical list of collapsible categories, each a painted header followed by full-width buttons,
// in one widget: thousands of buttons cost a vector entry each, and only the visible ones are
// painted. The music library lists its folders and files with it.
#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <functional>
#include <vector>

namespace fv {

class TCatalogItem;
class TFolder;

struct TButtonItem {
    QString Caption;
    QString Hint;
    int ImageIndex = -1;  // of the system icon list
    TCatalogItem* Data = nullptr;
    int Id = 0;
};

struct TButtonCategory {
    QString Caption;
    QColor Colour, GradientColour, TextColour;
    bool Collapsed = false;
    TFolder* Data = nullptr;
    std::vector<TButtonItem> Items;
};

// a button by its category and its place there; category -1 for none
struct TButtonRef {
    int Category = -1;
    int Index = -1;
    bool Valid() const { return Category >= 0 && Index >= 0; }
    bool operator==(const TButtonRef&) const = default;
};

class TCategoryButtonsEx : public QAbstractScrollArea {
    Q_OBJECT
public:
    // the state set handed to the after-draw hook
    enum : int { bdsSelected = 1, bdsHot = 2, bdsFocused = 4, bdsDown = 8 };
    using TAfterDraw = std::function<void(const TButtonRef&, int state, const QRect& rect, QPainter& p)>;

    explicit TCategoryButtonsEx(QWidget* parent = nullptr);

    // the colours of the buttons (regular, second regular for every other button, selected)
    void SetButtonColours(const QColor& regular, const QColor& second, const QColor& selected);
    void SetAfterDrawButton(TAfterDraw fn) { FAfterDraw = std::move(fn); }

    int CategoryCount() const { return static_cast<int>(FCategories.size()); }
    const TButtonCategory& Category(int i) const { return FCategories[static_cast<size_t>(i)]; }
    const TButtonItem* Button(const TButtonRef& r) const;
    int AddCategory(TButtonCategory category);
    void AddButton(int category, TButtonItem item);
    void Clear();
    // layout and painting wait until the last EndUpdate
    void BeginUpdate() { ++FUpdating; }
    void EndUpdate();

    // viewport coordinates
    TButtonRef ButtonAt(const QPoint& pos) const;
    int CategoryAt(const QPoint& pos) const;  // the category whose header is at pos, else -1
    QRect ButtonRect(const TButtonRef& r) const;
    QRect HeaderRect(int category) const;

    TButtonRef Selected() const { return FSelected; }
    // raises selectedItemChanged when the selection changes
    void SelectButton(const TButtonRef& r);
    void SetCollapsed(int category, bool collapsed);
    void ScrollCategoryIntoView(int category);
    void ScrollButtonIntoView(const TButtonRef& r);
    void RepaintButton(const TButtonRef& r);
    // the button under the pressed mouse (for the hook's down state)
    TButtonRef Pressed() const { return FPressed; }
    TButtonRef Hot() const { return FHot; }

    int HeaderHeight() const;
    int ButtonHeight() const;

signals:
    void buttonClicked(fv::TButtonRef button, QPoint pos);
    void selectedItemChanged(fv::TButtonRef button);
    void mouseMoved(QPoint pos);
    void mouseLeft();
    void playKey();      // Space
    void registerKey();  // Enter

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void Relayout();
    int CategoryTop(int category) const;  // content coordinates
    int CategoryHeight(int category) const;
    void MoveSelection(int delta);

    std::vector<TButtonCategory> FCategories;
    std::vector<int> FTops;  // content top of each category
    int FContentHeight = 0;
    int FUpdating = 0;
    TButtonRef FSelected, FHot, FPressed;
    QColor FRegular = Qt::white, FSecond = QColor(0xf3, 0xf9, 0xfc), FSelectedColour;
    TAfterDraw FAfterDraw;
};

}  // namespace fv

/*
 * Warms up one of the window's fonts by laying out two sample lines in it on the calling thread,
 * so the cost of opening faces is paid before the window is built. Answers the family of every
 * glyph run, which shows the fallback faces the lines used.
 */
#include "ui/skin/ui_fonts.h"

#include <QApplication>
#include <QGlyphRun>
#include <QTextLayout>

namespace fv {
QStringList OpenUiFont(int which) {
    QFont f;
    if (which == 0) {
        f = QApplication::font();
    } else if (which == 1 || which == 2) {
        f = UiFont(9);
        f.setBold(which == 2);
    } else {
        // Any other index answers an empty list, which tells start-up that no fonts are left to
        // open.
        return {};
    }
    // the status bar's count, the day bands and the trees: Latin digits and Japanese
    const QString texts[] = {QStringLiteral("Folvane 2008/05/04 16:47"),
                             QString::fromUtf8("2008年5月4日 (日曜日) 枚 カレンダー")};
    QStringList families;
    for (const QString& t : texts) {
        QTextLayout layout(t, f);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    }
    return families;
}

}  // namespace fv

#include "ui/main/japanese_ui.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace fv {

namespace {

// Qt's texts its Japanese translation leaves out (they would show in English), by context and text
struct TQtText {
    const char* context;
    const char* source;
    const char* japanese;
};
const TQtText kMissingQtTexts[] = {
    // the print dialog's page-range choice and its hint
    {"QPrintSettingsOutput", "Pages", "ページ指定"},
    {"QPrintSettingsOutput",
     "Specify pages or ranges separated by commas. Ranges are specified by two numbers separated by a hyphen. "
     "E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
     "印刷するページをカンマで区切って指定します。範囲は二つの数字をハイフンでつないで指定します。"
     "例: 3,5-7,9 で 3, 5, 6, 7, 9 ページを印刷します。"},
};

// Asked before Qt's own translation: Qt's menus ask the "QShortcut" context for every key name, and
// this answers the names that Japanese programs write differently; it also fills the gaps of Qt's
// Japanese translation
class TKeyNameTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !sourceText) return QString();
        for (const TQtText& t : kMissingQtTexts)
            if (qstrcmp(context, t.context) == 0 && qstrcmp(sourceText, t.source) == 0) return QString::fromUtf8(t.japanese);
        if (qstrcmp(context, "QShortcut") != 0) return QString();
        QString name = QString::fromLatin1(sourceText);
        QString mine = JapaneseKeyName(name);
        return mine == name ? QString() : mine;
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

QString JapaneseKeyName(const QString& qtName) {
    struct Pair {
        const char* qt;
        const char* shown;
    };
    // the Enter key is "Enter" on Japanese keyboards and in Japanese menus; Qt's translation also
    // turns "Delete" into a word and misspells "Backspace"
    static const Pair kNames[] = {
        {"Return", "Enter"},   {"Delete", "Del"},         {"Backspace", "BackSpace"},
        {"PgDown", "PageDown"}, {"PgUp", "PageUp"},        {"Ins", "Insert"},
    };
    for (const Pair& p : kNames)
        if (qtName == QLatin1String(p.qt)) return QString::fromLatin1(p.shown);
    return qtName;
}

bool InstallJapaneseUi() {
    static bool installed = false;
    static bool found = false;
    if (installed) return found;
    installed = true;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    auto* app = QCoreApplication::instance();
    // installed first, asked last: Qt asks the most recently installed translator first
    auto* qt = new QTranslator(app);
    found = qt->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (found) QCoreApplication::installTranslator(qt);
    QCoreApplication::installTranslator(new TKeyNameTranslator(app));
    return found;
}

namespace {
// the file list's "modified" column (3) in the Japanese locale's short form, e.g. "2026/12/13 16:21"
class TJapaneseDatesProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.column() == 3)
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QDateTime when = files->lastModified(mapToSource(index));
                if (when.isValid()) return QLocale(QLocale::Japanese, QLocale::Japan).toString(when, QLocale::ShortFormat);
            }
        return QIdentityProxyModel::data(index, role);
    }
};
}  // namespace

void UseJapaneseDatesIn(QFileDialog& dialog) {
    // the widget dialog only (a proxy is not applied to a desktop's own dialog)
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new TJapaneseDatesProxy(&dialog));
}

}  // namespace fv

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

// Qt's menus ask the "QShortcut" context for every key name; this translator answers the names
// that Japanese programs write differently before Qt's own translation is asked
class TKeyNameTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !sourceText || qstrcmp(context, "QShortcut") != 0) return QString();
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

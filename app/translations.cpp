#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zendo {

bool InstallQtTranslations() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return false;
    // Installed once for the run; the translator lives with the application object.
    static QTranslator* installed = nullptr;
    if (installed != nullptr)
        return true;
    auto* translator = new QTranslator(application);
    // "qt_tr" is Qt's catalogue of catalogues: it loads qtbase_tr (the widgets, the file dialog,
    // the line edits' menus) and the other modules' Turkish texts.
    if (!translator->load(QLocale(QLocale::Turkish, QLocale::Turkey), QStringLiteral("qt"),
            QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace zendo

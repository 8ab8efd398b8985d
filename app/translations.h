// Qt's own texts in Turkish: the buttons and labels of the file dialog, the context menu of every
// line edit and memo, the standard buttons of message boxes. The program is Turkish whatever the
// desktop's language, so Qt's Turkish catalogue (Debian's qt6-translations-l10n) is installed
// for the whole run.
// Thread-safety: UI thread, after the application object exists. Lifetime: the translators
// belong to the application object.
#pragma once

namespace zendo {

// Installs Qt's Turkish translations into the application. False when the catalogue is not
// installed (Qt's texts then stay English); a second call does nothing more.
bool InstallQtTranslations();

} // namespace zendo

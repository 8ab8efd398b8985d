// Windows-1254 text at the Qt boundary: engine texts to QString and back, with the user's
// typing composed first, and the letters a text holds that Windows-1254 cannot store.
// Thread-safety: pure functions; any thread.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace zendo {

// Conversions at the boundary between engine texts (Windows-1254) and Qt.
QString FromCp1254(std::string_view text);
std::string ToCp1254(const QString& text);
// A text the user typed, for the engine: composed first (a letter typed as a base letter and a
// combining mark becomes the one Windows-1254 letter), then converted.
std::string ToCp1254Composed(const QString& text);
// The characters of `text` (composed as above) that Windows-1254 cannot hold and that would be
// stored as "?": each once, in the order they appear. Empty when everything can be stored.
QString LettersOutsideCp1254(const QString& text);

} // namespace zendo

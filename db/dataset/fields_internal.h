// Private to the field files (fields*.cpp): what the field kinds share beyond fields.h.
#pragma once

#include "db/dataset/dataset_errors.h"

#include <string_view>

namespace zolvek {

// Raises the conversion error `message` for the text `text` a field could not take.
[[noreturn]] inline void InvalidText(std::string_view message, std::string_view text) {
    DatabaseErrorFmt(message, { text });
}

} // namespace zolvek

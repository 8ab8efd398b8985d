// Kept only for the window files (app/, tests/app/) that still include it while the word
// services move out of app/: it gathers the modules that took its place. Include the one you
// use instead: colors.h, fonts.h, text_codec.h, message_box.h, drawing.h, window_conventions.h.
#pragma once

#include "controls/colors.h"
#include "controls/drawing.h"
#include "controls/fonts.h"
#include "controls/message_box.h"
#include "controls/text_codec.h"
#include "controls/window_conventions.h"

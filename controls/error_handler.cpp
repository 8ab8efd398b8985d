#include "controls/error_handler.h"

#include "controls/message_box.h"
#include "controls/text_codec.h"
#include "db/base/errors.h"
#include "db/dataset/dataset_errors.h"

#include <QWidget>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zendo {

QString ExceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const zolvek::EDatabaseError& e) {
        // Engine and component texts are Windows-1254, like everything the engine holds.
        return FromCp1254(e.what());
    } catch (const std::exception& e) {
        // The program's own failures speak UTF-8.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Bilinmeyen hata.");
    }
}

void ReportException(std::exception_ptr error) noexcept {
    if (!error)
        return;
    try {
        try {
            std::rethrow_exception(error);
        } catch (const zolvek::EAbort&) {
            return;
        } catch (...) { }
        MessageDlg(QApplication::activeWindow(), ExceptionText(error), TMsgDlgType::mtError);
    } catch (...) {
        // The message box itself failed: the text still reaches the terminal.
        std::fputs("zendo: an error could not be shown\n", stderr);
    }
}

TDatasetErrorRouting::TDatasetErrorRouting() {
    zolvek::SetApplicationExceptionHandler(
        [](std::exception_ptr error) { ReportException(error); });
}

TDatasetErrorRouting::~TDatasetErrorRouting() {
    zolvek::SetApplicationExceptionHandler({});
}

TZendoApplication::TZendoApplication(int& argc, char** argv)
    : QApplication(argc, argv) {
#if defined(__GLIBC__)
    // Arrays of 256 KB and more get pages of their own, given back when they are freed. glibc
    // would otherwise raise that threshold after the first such array is freed, and the word
    // services' builds leave their large temporaries in the heap, resident between what stays
    // (9 MB at 371,000 words, after malloc_trim).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every thread allocates from the one heap, whose free pages malloc_trim gives back. A
    // worker's heap of its own keeps the free memory at its top resident after the build, which
    // malloc_trim leaves alone (49 MB at 3.7 million terms, as the frees happened to fall); the
    // builds take no longer sharing the heap.
    mallopt(M_ARENA_MAX, 1);
#endif
}

bool TZendoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

} // namespace zendo

/*
 * Turns the message texts into EDatabaseError exceptions, filling in their placeholders, and keeps
 * one process-wide application handler. HandleApplicationException rethrows the error to filter
 * out EAbort, then hands it to the installed handler or, when none is set, writes its message to
 * standard error.
 */
#include "db/dataset/dataset_errors.h"

#include <cstdio>
#include <utility>

namespace zolvek {

namespace {

TApplicationExceptionHandler& InstalledHandler() {
    // Created on first use and shared by every caller.
    static TApplicationExceptionHandler handler;
    return handler;
}

void ReportToStandardError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown error\n");
    }
}

} // namespace

// Each "%s" or "%d" takes the next argument as text; placeholders beyond the arguments stay
// literal and surplus arguments are ignored. Example: "Field '%s' not found" with {"Price"} gives
// "Field 'Price' not found".
std::string FormatDatabaseText(
    std::string_view text, std::initializer_list<std::string_view> args) {
    std::string result;
    result.reserve(text.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')
            && next != args.end()) {
            result += *next++;
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

void DatabaseError(std::string_view text) {
    throw EDatabaseError(std::string(text));
}

void DatabaseErrorFmt(std::string_view text, std::initializer_list<std::string_view> args) {
    throw EDatabaseError(FormatDatabaseText(text, args));
}

void ListIndexError(int64_t index) {
    DatabaseErrorFmt(kListIndexOutOfBounds, { std::to_string(index) });
}

TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
    return std::exchange(InstalledHandler(), std::move(handler));
}

void HandleApplicationException(std::exception_ptr error) noexcept {
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (...) { }
    try {
        if (InstalledHandler())
            InstalledHandler()(error);
        else
            ReportToStandardError(error);
    } catch (...) {
        // A handler that fails has nowhere left to report to.
    }
}

} // namespace zolvek

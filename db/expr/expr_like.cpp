// LIKE: the pattern matcher, with the character equality of each locale computed on first use
// and kept in a table for the life of the process.
#include "db/expr/expr_eval.h"

#include "db/base/locale.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zolvek {

namespace {

// Character equality of a locale for LIKE, computed on first use of each pair and kept for
// the life of the process (one 64 KiB table per locale used).
class CharEquality {
public:
    explicit CharEquality(uint32_t locale_id)
        : locale_id_(locale_id) { }

    bool Equal(char a, char b) {
        if (a == b)
            return true;
        std::atomic<uint8_t>& entry = table_[size_t(uint8_t(a)) * 256 + uint8_t(b)];
        uint8_t known = entry.load(std::memory_order_relaxed);
        if (known == 0) {
            known = CompareLocaleChars(locale_id_, a, b) == 0 ? 1 : 2;
            entry.store(known, std::memory_order_relaxed);
        }
        return known == 1;
    }

    static CharEquality& For(uint32_t locale_id) {
        thread_local uint32_t last_locale = 0;
        thread_local CharEquality* last_table = nullptr;
        if (last_table && last_locale == locale_id)
            return *last_table;
        static std::mutex lock;
        static std::unordered_map<uint32_t, std::unique_ptr<CharEquality>> tables;
        std::lock_guard guard(lock);
        auto& table = tables[locale_id];
        if (!table)
            table = std::make_unique<CharEquality>(locale_id);
        last_locale = locale_id;
        last_table = table.get();
        return *table;
    }

private:
    uint32_t locale_id_;
    std::array<std::atomic<uint8_t>, 256 * 256> table_ {};
};

} // namespace

bool MatchLike(uint32_t locale_id, std::string_view value, std::string_view pattern, char escape) {
    CharEquality& equality = CharEquality::For(locale_id);
    size_t v = 0;
    size_t p = 0;
    size_t star_p = std::string_view::npos;
    size_t star_v = 0;
    for (;;) {
        bool matched = false;
        if (p < pattern.size()) {
            char c = pattern[p];
            if (escape != 0 && c == escape) {
                char literal = p + 1 < pattern.size() ? pattern[p + 1] : c;
                size_t length = p + 1 < pattern.size() ? 2 : 1;
                if (v < value.size() && equality.Equal(literal, value[v])) {
                    ++v;
                    p += length;
                    matched = true;
                }
            } else if (c == '%') {
                ++p;
                if (p == pattern.size())
                    return true; // a trailing % matches any rest of the value
                star_p = p;
                star_v = v;
                matched = true;
            } else if (c == '_') {
                if (v < value.size()) {
                    ++v;
                    ++p;
                    matched = true;
                }
            } else if (v < value.size() && equality.Equal(c, value[v])) {
                ++v;
                ++p;
                matched = true;
            }
        } else if (v == value.size()) {
            return true;
        }
        if (matched)
            continue;
        // Retry from the last % one value character further on.
        if (star_p == std::string_view::npos || star_v >= value.size())
            return false;
        ++star_v;
        v = star_v;
        p = star_p;
    }
}

} // namespace zolvek

// Bookmarks of a dataset: taking one, going to one, whether one is still valid, and comparing
// two, through the hooks a descendant's cursor answers.
#include "db/dataset/dataset.h"

namespace zolvek {

TBookmark TDataSet::GetBookmark() const {
    if ((state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && record_count_ > 0
        && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
        return GetBookmarkData(ActiveBuffer());
    return {};
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (bookmark.empty() || !Active())
        return false;
    bool valid = InternalBookmarkValid(bookmark);
    CursorPosChanged();
    return valid;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    int result = InternalCompareBookmarks(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace zolvek

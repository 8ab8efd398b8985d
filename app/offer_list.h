// TOfferList: the words the main window offers when a typed word finds nothing in the active
// search mode: a caption line (the word's stems, or "Bunu mu demek istediniz?") over up to five
// words, one a row, laid over the grid. A click on a word, or Enter on the selected one, chooses
// it; the list never takes the focus: the search box keeps it and moves the selection with the
// arrow keys. A caption
// without words serves as a notice ("Açıklamalar hazırlanıyor...").
// Thread-safety: UI thread only. Lifetime: a child of the widget it lies over, hidden until used.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace zendo {

class TOfferList : public QFrame {
    Q_OBJECT

public:
    explicit TOfferList(QWidget* parent);

    // Shows `words` (none: the caption alone) under `caption`, the first word selected, sized to
    // its contents and as wide as `area` (in the parent's co-ordinates): at the top of the area
    // with `at_top`, else at its foot.
    void Offer(const QString& caption, const QStringList& words, const QRect& area, bool at_top);
    // Hides the list.
    void Withdraw();

    QString Caption() const;
    QStringList Words() const;
    // The selected row, -1 when none.
    int Selected() const;
    // Moves the selection by `step` rows, kept within the list.
    void MoveSelection(int step);
    // Chooses the selected word; false when there is none (a notice, or nothing shown).
    bool ChooseSelected();
    QListWidget* List() const { return list_; }

signals:
    void Chosen(const QString& word);

private:
    void Choose(QListWidgetItem* item);

    QLabel* caption_;
    QListWidget* list_;
};

} // namespace zendo

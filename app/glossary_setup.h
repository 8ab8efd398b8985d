// A first glossary for a program that finds none: TGlossaryOffer lists the Turkish dictd
// dictionaries installed on the machine and offers to build the glossary from those the user
// keeps ticked, or an empty one; SetUpGlossary shows it and builds the choice, with a progress
// dialog while the dictionaries go in, until a glossary is there or the user declines.
// A glossary is built in a folder of its own beside the place it goes to, and its files are
// moved into place only when it is whole, the data file last: a start that finds a data file
// finds a whole glossary, whatever stopped the build (a cancel, an error, the machine).
// Thread-safety: UI thread only.
#pragma once

#include "db/transfer/dictd_import.h"

#include <QDialog>
#include <QString>

#include <vector>

class QListWidget;
class QPushButton;

namespace zendo {

// Where the dictd dictionaries are looked for: $ZENDO_DICTD_DIR when set and not empty, else
// /usr/share/dictd (where Debian's dictd and dict-freedict-* packages put them).
QString DictdFolder();
// The dictionaries of `folder` with Turkish on one side: a name that has "tur" as one of its
// '-'-separated parts (freedict-tur-eng, freedict-eng-tur), by name.
std::vector<zolvek::TDictdFiles> TurkishDictionaries(const QString& folder);

class TGlossaryOffer : public QDialog {
    Q_OBJECT

public:
    enum class TChoice { ocCancel, ocDictionaries, ocEmpty };

    // `directory`: where the glossary will be; `folder`: where the dictionaries were looked
    // for; `found`: the dictionaries found there, all ticked at first.
    TGlossaryOffer(QWidget* parent, const QString& directory, const QString& folder,
        std::vector<zolvek::TDictdFiles> found);

    TChoice Choice() const { return choice_; }
    // The dictionaries ticked when the dialog closed.
    std::vector<zolvek::TDictdFiles> Chosen() const;

private:
    std::vector<zolvek::TDictdFiles> found_;
    QListWidget* list_ = nullptr;
    QPushButton* import_ = nullptr;
    TChoice choice_ = TChoice::ocCancel;
};

// After the missing-glossary warning: offers a glossary in `directory` (made when it is not
// there) and builds the one chosen. A build that fails is reported and the offer comes back;
// one cancelled from its progress dialog comes back to the offer too, with nothing left behind.
// True when the glossary's table is in `directory` now; false when the user declined.
bool SetUpGlossary(QWidget* owner, const QString& directory);

} // namespace zendo

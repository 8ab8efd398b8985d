// Tformx: the glossary's main window. It owns the table component Table1 on the table "datalar"
// with its three fields, opens it from the database directory when first shown (the
// executable's directory, or the one given on the command line), and offers the three search
// modes, the three sort orders, adding and correcting records through TForm3, the text-editor
// view of an entry, and the mail and about windows. It draws its own frame and title bar,
// changes the frame's colour with the application's activation, is dragged by its background
// and frame, and closes on F12. The window's title is "ZENDO [N]" with the count of the view.
// Beside those: a fourth mode, "Açıklamalarda Ara" (also Ctrl+F), that searches inside the
// explanations; the words it offers when a typed word finds nothing (the word's stems, else the
// closest key words), from the word services of a TLexicon made when the table opens; and
// lookups handed over by a second "zendo WORD" (TLookupServer). Without a glossary beside the
// program or in the user's data folder, it offers to build one there after its warning
// (SetUpGlossary, app/glossary_setup.h) and opens it.
// Thread-safety: UI thread only; the table and everything the engine does for it run on it (the
// lexicon builds on workers of its own). Lifetime: created first at start, with the notice
// TForm2 and the dialog TForm3, which it owns; it closes the table when it closes, which ends the
// program, and lets its lexicon go before that.
#pragma once

#include "app/editor_view.h"
#include "app/window_frame.h"
#include "db/components/zolvek_table.h"
#include "db/dataset/data_links.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QKeyEvent;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace zolvek {
class EZOLVEKEngineError;
} // namespace zolvek

namespace zendo {
class TPasswordPrompt;
} // namespace zendo

namespace zendo::lexicon {
class TLexicon;
} // namespace zendo::lexicon

namespace zendo {

class TDBGrid;
class TDBMemo;
class TForm2;
class TForm3;
class TMSpedBtn;
class TOfferList;

// The database directory for the running executable at `executable_path`: the path cut after
// its last '/', with the separator that ends it; a path without one gives "/".
QString DatabaseDirectoryFor(const QString& executable_path);
// Where the glossary of the program at `executable_path` lives: beside the program when a table
// `datalar` is there (a portable copy), otherwise $XDG_DATA_HOME/zendo/ (~/.local/share/zendo/
// when the variable is unset or not an absolute path), with the separator that ends it. An
// installed program cannot keep its table beside itself in /usr/bin.
QString GlossaryDirectoryFor(const QString& executable_path);

class Tformx : public QWidget {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 332;
    static constexpr int kClientHeight = 352;

    // `database_directory` empty: the executable's directory.
    explicit Tformx(QString database_directory = {}, QWidget* parent = nullptr);
    ~Tformx() override;

    zolvek::TZOLVEKTable& Table1() { return *table1_; }
    // The directory the table is looked for in: empty until the window is first shown.
    const QString& DatabaseDirectory() const { return database_directory_; }
    TForm2* Form2() const { return form2_; }
    TForm3* Form3() const { return form3_; }
    TEditorView& EditorView() { return editor_view_; }
    TDBGrid* DBGrid1() const { return dbgrid1_; }
    TDBMemo* RzDBMemo1() const { return rzdbmemo1_; }
    QMenu* MNMENU() const { return mnmenu_; }
    QMenu* MNS() const { return mns_; }
    QMenu* mnhak() const { return mnhak_; }
    // The text typed last in the advanced mode's box, as the record callback reads it.
    const std::string& HolderText() const { return string_grid1_cell_; }

    // The grid's menu as it is about to open: brings the record count up to date. False when
    // that failed (the error has been shown) and the menu must not open.
    bool MNSPopup();

    // The word services, once the table is open (nullptr before, or when they could not start).
    lexicon::TLexicon* Lexicon() const { return lexicon_.get(); }
    // The words offered under the search box.
    TOfferList* Offers() const { return offers_; }
    // The speaker button over the memo's corner: reads the current key word aloud (also
    // Ctrl+T); hidden when eSpeak NG or its Turkish voice is missing.
    QToolButton* Speaker() const { return speaker_; }
    // Brings the window forward and searches for `word` in the active mode as if it had been
    // typed into its box (blanks and line breaks collapse to single blanks; cut to the key
    // word's 175 characters). An empty word only brings the window forward.
    void LookUp(const QString& word);
    // Takes lookups from other "zendo" programs on the local socket `server_name`; false when
    // another program listens there.
    bool AcceptLookups(const QString& server_name);

signals:
    // FormShow has run: the table is open, or the program is ending.
    void Shown();
    // LookUp has searched for a word.
    void LookedUp();
    // The mode notice was on screen (TForm2 shown and painted) during a mode switch.
    void NoticeShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildTable();
    void BuildLayout();
    void BuildMenus();
    QLineEdit* MakeSearchBox(QWidget* page, const char* name, const QString& mode);

    // Part of start-up and the frame.
    void FormShow();
    // The table is in the database directory: opens it (asking for its password when it has
    // one) and starts the word services.
    void OpenGlossary();
    // The table's data (true) or index file in the database directory.
    QString TableFile(bool data) const;
    // A failed open: the engine's message, and after it what can be done, where that is clear.
    void ReportOpenFailure(const zolvek::EZOLVEKEngineError& error);
    // Whether an open that failed with `code` found the table's files damaged.
    static bool TableDamaged(zolvek::EngineCode code);
    // "zolvek repair DIR TABLE" for this glossary, ready for a shell.
    QString RepairCommand() const;
    static QString ReadOnlyText();
    // Brings the view up to date with other programs' changes to the table (its change
    // counters, read under the table's read lock); nothing when the table is not open.
    void CatchUp();
    void UpdateTitle();
    void ApplicationEvents1Activate();
    void ApplicationEvents1Deactivate();
    void Button1Click();
    void MSpedBtn2Click();
    void MSpedBtn4Click();
    void ShowGridMenu(const QPoint& position);

    // The search modes and sort orders.
    void SS3Click();
    void SS2Click();
    void SS1Click();
    void SS4Click();
    void FindShortcut();
    void SpeakCurrent();
    void SwitchMode(QAction* item, QWidget* page, QLineEdit* box, bool filtered);
    void Sorgulamaeitlerihakknda1Click();
    void S3Change(const QString& text);
    void S3KeyDown();
    void S2Change(const QString& text);
    void S2KeyDown();
    void S1XChange(const QString& text);
    void S1XKeyUp();
    void S1XKeyDown();
    void Table1FilterRecord(zolvek::TDataSet& dataset, bool& accept);
    void InstallFilterRecord(); // Table1FilterRecord as Table1's OnFilterRecord
    void SortOrder(QAction* item, const std::string& index_name);

    // The search inside explanations.
    void S4Change(const QString& text);
    void S4KeyDown();
    void SearchExplanations();

    // The words offered when a search finds nothing, and the lexicon behind them.
    void CreateLexicon();
    // After a search in `box`: offers words for its text when `found` is false.
    void UpdateOffer(QLineEdit* box, bool found);
    void WithdrawOffer();
    void OfferChosen(const QString& word);
    // Puts `text` into `box` and searches as the box does for typed text.
    void SearchAsTyped(QLineEdit* box, const QString& text);
    QLineEdit* ActiveBox() const;
    // Where the offered words may lie: the grid's rows, in the grid's co-ordinates.
    QRect OfferArea() const;
    // Whether a key pressed in a search box works the offer (arrows, Enter); true: consumed.
    bool OfferKey(QKeyEvent* event);
    void LexiconPoll();
    // Lookups handed over while a modal window was open, once it has closed.
    void DeliverHeldLookups();
    // Letters typed into the grid: into the search box.
    void GridTextTyped(const QString& text);
    // Before the window changes a record: the lexicon catches up with other programs' changes.
    void CatchUpLexicon();

    // Adding and correcting records; the text-editor view.
    void YeniKaytEkle1Click();
    void KaytDzelt1Click();
    // Back to the record of `bookmark` if it still holds `key_word`; false when it is gone.
    bool BackToRecord(const zolvek::TBookmark& bookmark, const std::string& key_word);
    void DBGrid1DblClick();

    QString requested_directory_;
    QString database_directory_;
    std::unique_ptr<zolvek::TZOLVEKTable> table1_;
    zolvek::TStringField* table1_anahtar_ = nullptr;
    zolvek::TMemoField* table1_aciklama_ = nullptr;
    zolvek::TStringField* table1_index_ = nullptr;
    std::unique_ptr<zolvek::TDataSource> data_source1_;
    // The advanced mode's text: StringGrid1's cell (0, 0), a holder that never shows.
    std::string string_grid1_cell_;
    // The grid column's field, which the record callback reads.
    zolvek::TField* key_field_ = nullptr;
    bool shown_once_ = false;

    TWindowFrame frame_;
    TMSpedBtn* button1_ = nullptr;
    TMSpedBtn* mspedbtn2_ = nullptr;
    TMSpedBtn* mspedbtn4_ = nullptr;
    TMSpedBtn* mspedbtn3_ = nullptr;
    QStackedWidget* notebook1_ = nullptr;
    QWidget* page_s1_ = nullptr;
    QWidget* page_s2_ = nullptr;
    QWidget* page_s3_ = nullptr;
    QLineEdit* s1x_ = nullptr;
    QLineEdit* s2_ = nullptr;
    QLineEdit* s3_ = nullptr;
    QWidget* page_s4_ = nullptr;
    QLineEdit* s4_ = nullptr;
    TOfferList* offers_ = nullptr;
    TDBGrid* dbgrid1_ = nullptr;
    TDBMemo* rzdbmemo1_ = nullptr;

    QMenu* mnmenu_ = nullptr;
    QAction* ss3_ = nullptr;
    QAction* ss2_ = nullptr;
    QAction* ss1_ = nullptr;
    QAction* ss4_ = nullptr;
    QMenu* mns_ = nullptr;
    QAction* kayt_says1_ = nullptr;
    QAction* orijinal_sralama1_ = nullptr;
    QAction* adan_zye_sralama1_ = nullptr;
    QAction* harf_grubuna_gre1_ = nullptr;
    QMenu* mnhak_ = nullptr;

    TForm2* form2_ = nullptr;
    TForm3* form3_ = nullptr;
    TEditorView editor_view_;

    // Asks for the password of an encrypted glossary while the table opens.
    std::unique_ptr<TPasswordPrompt> password_prompt_;
    std::unique_ptr<lexicon::TLexicon> lexicon_;
    // The mode and text the offer on show was made for (kept while they stay, so that the
    // selection survives the arrow keys).
    QString offer_key_;
    // A search waits for a part of the lexicon that is still building.
    QLineEdit* offer_waiting_box_ = nullptr;
    bool explanations_waiting_ = false;
    // A rebuild for other programs' changes runs; the search on show is made again after it.
    bool lexicon_rebuilding_ = false;
    QTimer* lexicon_poll_ = nullptr;
    // Words handed over while a modal window was open, in their order.
    QStringList held_lookups_;
    QTimer* held_lookup_poll_ = nullptr;
    QToolButton* speaker_ = nullptr;
};

} // namespace zendo

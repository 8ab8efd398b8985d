/*
 * Offers to set up the glossary table and builds it. SetUpGlossary finds the Turkish dictd
 * dictionaries in DictdFolder, shows TGlossaryOffer, and hands the choice to Build; after a stop
 * or a failure it shows the offer again until a build succeeds or the user cancels. Build makes a
 * temporary folder inside the target, where BuildInto creates the table with its own engine, empty
 * or filled from the chosen dictionaries. Build then moves the files into the target with
 * renameat2, and each failure is reported in a message box.
 */
#include "app/glossary_setup.h"

#include "controls/message_box.h"
#include "controls/text_codec.h"
#include "db/base/errors.h"
#include "db/components/engine_component.h"
#include "db/cursor/cursor.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/glossary_table.h"
#include "db/storage/session.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace zendo {

namespace {

// How often the progress dialog is brought up to date while records go in.
constexpr qint64 kProgressStepMs = 50;

// Cleans '.', '..' and doubled separators from a path and converts it to the platform's separators
// before it is shown to the user.
QString Native(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// Writes a file's (or a folder's) bytes through to the disk; false when it cannot.
bool SyncPath(const QString& path, bool directory) {
    // A folder is opened read-only as a directory and a file read-write. The handle is always
    // closed, and the result is fsync's alone.
    const int handle
        = ::open(QFile::encodeName(path).constData(), directory ? O_RDONLY | O_DIRECTORY : O_RDWR);
    if (handle < 0)
        return false;
    const bool synced = ::fsync(handle) == 0;
    ::close(handle);
    return synced;
}

// Turns each kind of dictd error into a message naming the file, plus the line where one applies;
// a kind not handled falls back to the exception's own text.
QString DictdErrorText(const zolvek::EDictdError& error) {
    const QString file = Native(QFile::decodeName(QByteArray::fromStdString(error.Path())));
    switch (error.Kind()) {
    case zolvek::EDictdError::TKind::dkUnreadable:
        return QStringLiteral("%1 okunamadı.").arg(file);
    case zolvek::EDictdError::TKind::dkDamaged:
        return QStringLiteral("%1 açılamadı: sıkıştırılmış verisi bozuk.").arg(file);
    case zolvek::EDictdError::TKind::dkCutShort:
        return QStringLiteral("%1 yarıda kesilmiş: sıkıştırılmış verisi erken bitiyor.").arg(file);
    case zolvek::EDictdError::TKind::dkBadLine:
        return QStringLiteral("%1 dosyasının %2. satırı bozuk.").arg(file).arg(error.Line());
    case zolvek::EDictdError::TKind::dkBeyondEnd:
        return QStringLiteral("%1 dosyasının %2. satırı, açıklamaların bittiği yerden sonrasını "
                              "gösteriyor.")
            .arg(file)
            .arg(error.Line());
    }
    return QString::fromStdString(error.what());
}

enum class TBuild { bBuilt, bStopped, bFailed };

// Builds the glossary table in `staging` (an empty folder): empty, or from `dictionaries` with
// a progress dialog over `owner`. Reports a failure in a message box.
TBuild BuildInto(
    QWidget* owner, const QString& staging, const std::vector<zolvek::TDictdFiles>& dictionaries) {
    // The progress dialog exists only when there is something to import; an empty glossary is
    // built without one, and stopped() is then always false.
    std::optional<QProgressDialog> progress;
    if (!dictionaries.empty()) {
        progress.emplace(owner);
        progress->setObjectName(QStringLiteral("GlossaryProgress"));
        progress->setWindowTitle(QStringLiteral("Sözlük kuruluyor"));
        progress->setCancelButtonText(QStringLiteral("Vazgeç"));
        progress->setWindowModality(Qt::ApplicationModal);
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        // A 0..0 range shows a busy indicator while the dictionaries are read; the maximum is set
        // once the write phase reports a total.
        progress->setRange(0, 0);
        progress->show();
    }
    auto stopped = [&progress] { return progress && progress->wasCanceled(); };
    QString failure;
    try {
        zolvek::TDictdImport importer;
        for (const zolvek::TDictdFiles& dictionary : dictionaries) {
            progress->setLabelText(
                QStringLiteral("Sözlük okunuyor: %1").arg(QString::fromStdString(dictionary.name)));
            // Lets the dialog paint the dictionary's name and register a Vazgeç click before the
            // next read starts.
            QApplication::processEvents();
            if (stopped())
                return TBuild::bStopped;
            importer.Read(dictionary);
        }
        // An engine of its own, with the program's settings, on the folder no one else knows.
        zolvek::TDataEngine engine;
        // The settings are copied from the program's own engine, so the files get the extensions
        // that Build looks for when moving them.
        engine.Settings() = zolvek::TZOLVEKEngine::Engine().Core().Settings();
        engine.StartEngine();
        zolvek::TDataSession* session = engine.CreateSession();
        zolvek::TDataDirectory* directory
            = session->OpenDirectory("zendo", QFile::encodeName(staging).toStdString(), false);
        // The table is created and released at once; for an empty glossary this is the whole
        // build.
        directory->ReleaseTable(
            directory->CreateTable(zolvek::kGlossaryTableName, zolvek::GlossaryDefinition()));
        if (!dictionaries.empty()) {
            zolvek::TDataCursor cursor(*directory, zolvek::kGlossaryTableName);
            cursor.Exclusive = true;
            cursor.OpenTable();
            progress->setLabelText(QStringLiteral("Kelimeler sözlüğe yazılıyor..."));
            QElapsedTimer since_step;
            since_step.start();
            // Reports progress at most once every 50 ms, except for the last call, where done
            // equals total, which is always shown. It returns false once Vazgeç has been pressed.
            importer.OnProgress = [&](size_t done, size_t total) {
                if (done != total && since_step.elapsed() < kProgressStepMs)
                    return true;
                since_step.restart();
                progress->setMaximum(int(total));
                progress->setValue(int(done));
                QApplication::processEvents();
                return !stopped();
            };
            importer.Write(cursor);
            cursor.CloseTable();
            // A stop during the write leaves a part-filled table in staging, which is never moved
            // into place.
            if (importer.Stopped())
                return TBuild::bStopped;
        }
        return TBuild::bBuilt;
    } catch (const zolvek::EDictdError& error) {
        failure = DictdErrorText(error);
    } catch (const zolvek::EZOLVEKEngineError& error) {
        failure = FromCp1254(error.what());
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    // The progress dialog is closed before the error message box appears.
    progress.reset();
    MessageDlg(owner, failure + QStringLiteral("\n\nSözlük kurulamadı."), TMsgDlgType::mtError);
    return TBuild::bFailed;
}

// Builds the glossary in a folder beside `directory` and moves its files in, the data file
// last, each written through to the disk first.
TBuild Build(QWidget* owner, const QString& directory,
    const std::vector<zolvek::TDictdFiles>& dictionaries) {
    // Example: "/home/u/zendo/" becomes "/home/u/zendo"; mkpath creates it with any missing
    // parents and also succeeds when it already exists.
    const QString target = QDir::cleanPath(directory);
    if (!QDir().mkpath(target)) {
        MessageDlg(owner,
            QStringLiteral("Sözlüğün dizini oluşturulamadı:\n%1\n\nSözlük kurulamadı.")
                .arg(Native(target)),
            TMsgDlgType::mtError);
        return TBuild::bFailed;
    }
    // A hidden, uniquely named folder inside the target, so the renames below stay on one file
    // system. QTemporaryDir removes it, with whatever is left in it, whenever Build returns.
    QTemporaryDir staging(target + QStringLiteral("/.datalar-kuruluyor-XXXXXX"));
    if (!staging.isValid()) {
        MessageDlg(owner,
            QStringLiteral("%1 dizinine yazılamıyor.\n\nSözlük kurulamadı.").arg(Native(target)),
            TMsgDlgType::mtError);
        return TBuild::bFailed;
    }
    const TBuild built = BuildInto(owner, staging.path(), dictionaries);
    if (built != TBuild::bBuilt)
        return built;
    const zolvek::TEngineSettings& settings = zolvek::TZOLVEKEngine::Engine().Core().Settings();
    const QString name = QString::fromLatin1(zolvek::kGlossaryTableName);
    // Another ZENDO that started without a glossary too may have put one there meanwhile: that
    // one stays, and is the one opened.
    const QString data_file
        = target + QLatin1Char('/') + name + QString::fromStdString(settings.TableDataExtension);
    // The data file marks a built glossary. If one is already there, the new files are left in
    // staging and removed with it.
    if (QFileInfo::exists(data_file))
        return TBuild::bBuilt;
    // A journal left by a table that is gone belongs to no table; the new one starts without.
    QFile::remove(target + QLatin1Char('/') + name + QStringLiteral(".jnl"));
    for (const std::string* extension : { &settings.TableBlobExtension,
             &settings.TableIndexExtension, &settings.TableDataExtension }) {
        const QString file = name + QString::fromStdString(*extension);
        const QString from = staging.path() + QLatin1Char('/') + file;
        const QString to = target + QLatin1Char('/') + file;
        // Files the table did not produce are skipped.
        if (!QFileInfo::exists(from))
            continue;
        // The data file, last, never replaces one that came meanwhile.
        const bool data = to == data_file;
        // Each file is flushed to disk before its rename, so a rename that survives a crash does
        // not point at unwritten data. Only the data file uses RENAME_NOREPLACE; the blob and
        // index files replace any already in the target.
        const bool synced = SyncPath(from, false);
        if (synced
            && ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                   QFile::encodeName(to).constData(), data ? RENAME_NOREPLACE : 0)
                == 0)
            continue;
        // A data rename refused with EEXIST means another build got there first; its glossary is
        // used, and this one counts as built. Any other failure, including a failed flush, is
        // reported.
        if (synced && data && errno == EEXIST)
            return TBuild::bBuilt;
        MessageDlg(owner,
            QStringLiteral("%1 yerine konamadı.\n\nSözlük kurulamadı.").arg(Native(to)),
            TMsgDlgType::mtError);
        return TBuild::bFailed;
    }
    // Flushes the target folder itself so that the renamed entries reach the disk; the result is
    // not checked.
    SyncPath(target, true);
    return TBuild::bBuilt;
}

} // namespace

// An empty variable counts as unset.
QString DictdFolder() {
    const QString folder = qEnvironmentVariable("ZENDO_DICTD_DIR");
    return folder.isEmpty() ? QStringLiteral("/usr/share/dictd") : folder;
}

// Keeps the dictionaries whose name, split at '-', has "tur" as a whole part: "xx-tur-eng" is kept
// and "turkce-eng" is not.
std::vector<zolvek::TDictdFiles> TurkishDictionaries(const QString& folder) {
    std::vector<zolvek::TDictdFiles> turkish;
    for (zolvek::TDictdFiles& dictionary :
        zolvek::FindDictdDictionaries(QFile::encodeName(folder).toStdString())) {
        if (QString::fromStdString(dictionary.name)
                .split(QLatin1Char('-'))
                .contains(QStringLiteral("tur")))
            turkish.push_back(std::move(dictionary));
    }
    return turkish;
}

// Builds one of two forms. With no dictionaries found, it shows an explanation and only the empty
// and cancel buttons; otherwise it shows a ticked list of the found dictionaries with import as
// the default. Each button records choice_ before it accepts or rejects.
TGlossaryOffer::TGlossaryOffer(QWidget* parent, const QString& directory, const QString& folder,
    std::vector<zolvek::TDictdFiles> found)
    : QDialog(parent)
    , found_(std::move(found)) {
    setObjectName(QStringLiteral("GlossaryOffer"));
    setWindowTitle(QStringLiteral("Sözlük kur"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("OfferText"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(this);
    import_ = buttons->addButton(QStringLiteral("Sözlüklerden Kur"), QDialogButtonBox::AcceptRole);
    import_->setObjectName(QStringLiteral("OfferImport"));
    QPushButton* empty
        = buttons->addButton(QStringLiteral("Boş Sözlük Kur"), QDialogButtonBox::ActionRole);
    empty->setObjectName(QStringLiteral("OfferEmpty"));
    QPushButton* cancel
        = buttons->addButton(QStringLiteral("Vazgeç"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("OfferCancel"));

    if (found_.empty()) {
        text->setText(QStringLiteral("Sözlük şu dizinde kurulabilir:\n%1\n\n%2 dizininde Türkçe "
                                     "dictd sözlüğü bulunamadı. Boş bir sözlükle başlayabilir ya "
                                     "da önce \"dict-freedict-tur-eng\" gibi bir sözlük paketi "
                                     "kurabilirsiniz.")
                          .arg(Native(directory), Native(folder)));
        import_->setVisible(false);
        empty->setDefault(true);
    } else {
        text->setText(QStringLiteral("Sözlük şu dizinde kurulabilir:\n%1\n\nBu bilgisayarda "
                                     "bulunan Türkçe dictd sözlükleri (%2). İşaretli olanlardaki "
                                     "kelimeler sözlüğe alınır:")
                          .arg(Native(directory), Native(folder)));
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("OfferDictionaries"));
        list_->setAccessibleName(QStringLiteral("Bulunan sözlükler"));
        // Counts are grouped in the Turkish way, so 12345 is shown as "12.345".
        // CountDictdHeadwords reads each index every time the offer is built, which happens on
        // every round of SetUpGlossary.
        const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
        for (const zolvek::TDictdFiles& dictionary : found_) {
            auto* item = new QListWidgetItem(
                QStringLiteral("%1 (%2 kelime)")
                    .arg(QString::fromStdString(dictionary.name),
                        turkish.toString(
                            qulonglong(zolvek::CountDictdHeadwords(dictionary.index_path)))),
                list_);
            // Items can be ticked but not selected, and every dictionary starts ticked.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
            item->setToolTip(
                Native(QFile::decodeName(QByteArray::fromStdString(dictionary.index_path))));
        }
        layout->addWidget(list_);
        import_->setDefault(true);
        // Nothing ticked, nothing to import.
        connect(list_, &QListWidget::itemChanged, this,
            [this] { import_->setEnabled(!Chosen().empty()); });
    }
    layout->addWidget(buttons);
    connect(import_, &QPushButton::clicked, this, [this] {
        choice_ = TChoice::ocDictionaries;
        accept();
    });
    connect(empty, &QPushButton::clicked, this, [this] {
        choice_ = TChoice::ocEmpty;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        choice_ = TChoice::ocCancel;
        reject();
    });
}

// Rows follow the order of found_, so row n stands for found_[n]. Without a list, when nothing was
// found, the result is empty.
std::vector<zolvek::TDictdFiles> TGlossaryOffer::Chosen() const {
    std::vector<zolvek::TDictdFiles> chosen;
    for (int row = 0; list_ != nullptr && row < list_->count(); ++row) {
        if (list_->item(row)->checkState() == Qt::Checked)
            chosen.push_back(found_[size_t(row)]);
    }
    return chosen;
}

// Finds the dictionaries once, then loops: cancel returns false and a successful build returns
// true. A stopped or failed build shows the offer again with the same dictionaries, all ticked
// afresh. The empty choice passes an empty list, which gives a table with no records.
bool SetUpGlossary(QWidget* owner, const QString& directory) {
    const QString folder = DictdFolder();
    const std::vector<zolvek::TDictdFiles> found = TurkishDictionaries(folder);
    for (;;) {
        TGlossaryOffer offer(owner, directory, folder, found);
        offer.exec();
        std::vector<zolvek::TDictdFiles> chosen;
        switch (offer.Choice()) {
        case TGlossaryOffer::TChoice::ocCancel:
            return false;
        case TGlossaryOffer::TChoice::ocDictionaries:
            chosen = offer.Chosen();
            break;
        case TGlossaryOffer::TChoice::ocEmpty:
            break;
        }
        if (Build(owner, directory, chosen) == TBuild::bBuilt)
            return true;
    }
}

} // namespace zendo

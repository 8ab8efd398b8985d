// Pronunciation with eSpeak NG: a Turkish word synthesised into memory, and the speaker button,
// shown with the voice and hidden without it (eSpeak NG's data moved away: ESPEAK_DATA_PATH
// naming an empty folder).
#include "app/main_window.h"
#include "app/speech.h"
#include "window_fixture.h"

#include <QProcess>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

using namespace zendo;
using namespace zendo::testing;

namespace {

const Terms kTerms = {
    { QStringLiteral("kitap"), QStringLiteral("Ciltli yapıt.") },
    { QStringLiteral("şeker"), QStringLiteral("Tatlı.") },
};

double Seconds(const TSpeech& speech) {
    return speech.sample_rate > 0 ? double(speech.samples.size()) / speech.sample_rate : 0.0;
}

int Loudest(const TSpeech& speech) {
    int loudest = 0;
    for (int16_t sample : speech.samples)
        loudest = std::max(loudest, std::abs(int(sample)));
    return loudest;
}

} // namespace

class SpeechTest : public QObject {
    Q_OBJECT

private slots:
    void synthesizesTurkishIntoMemory();
    void theButtonFollowsTheVoice();
};

void SpeechTest::synthesizesTurkishIntoMemory() {
    if (qEnvironmentVariableIsSet("ESPEAK_DATA_PATH"))
        QSKIP("eSpeak NG's data is moved away for theButtonFollowsTheVoice");
    // tools/install-deps.sh installs eSpeak NG with its data: the suite expects the voice.
    QVERIFY(SpeechAvailable());
    const TSpeech short_word = SynthesizeTurkish(QStringLiteral("şeker"));
    const TSpeech long_word
        = SynthesizeTurkish(QStringLiteral("çekoslovakyalılaştıramadıklarımızdan"));
    QVERIFY(short_word.sample_rate >= 8000);
    // A word of two syllables lasts a fraction of a second, not nothing and not minutes; a word
    // of many syllables lasts longer; both are sound, not silence.
    QVERIFY2(Seconds(short_word) > 0.2 && Seconds(short_word) < 2.0,
        qPrintable(QString::number(Seconds(short_word))));
    QVERIFY(Seconds(long_word) > 3 * Seconds(short_word));
    QVERIFY(Seconds(long_word) < 10.0);
    QVERIFY(Loudest(short_word) > 1000);
    QVERIFY(Loudest(long_word) > 1000);
}

void SpeechTest::theButtonFollowsTheVoice() {
    GlossaryDir glossary(kTerms);
    if (!qEnvironmentVariableIsSet("ESPEAK_DATA_PATH")) {
        Window w(glossary.Path());
        QVERIFY(w.ready);
        QVERIFY(w.window.Speaker()->isVisible());
        QCOMPARE(w.window.Speaker()->accessibleName(), QStringLiteral("Seslendir"));
        // Without the voice: this test again, in a program whose eSpeak NG finds no data (it
        // is set up once per program).
        zolvek::testing::ScratchDir empty;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("ESPEAK_DATA_PATH"), QString::fromStdString(empty.Path()));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("theButtonFollowsTheVoice") });
        QVERIFY(run.waitForFinished(120000));
        const QByteArray output = run.readAll();
        QVERIFY2(
            run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
        QVERIFY2(
            output.contains("PASS   : SpeechTest::theButtonFollowsTheVoice()"), output.constData());
        return;
    }
    QVERIFY(!SpeechAvailable());
    QVERIFY(SynthesizeTurkish(QStringLiteral("şeker")).samples.empty());
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QVERIFY(w.window.Speaker()->isHidden());
    // The key does nothing then, and breaks nothing.
    QTest::keyClick(&w.window, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [2]"));
}

QTEST_MAIN(SpeechTest)
#include "speech_test.moc"

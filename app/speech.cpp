#include "app/speech.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>

#include <mutex>

#if ZENDO_HAVE_ESPEAK
#include <espeak-ng/espeak_ng.h>
#endif

namespace zendo {

namespace {

constexpr int kPlayTimeoutMs = 60000;

#if ZENDO_HAVE_ESPEAK
std::mutex speech_lock;
std::vector<int16_t>* collected = nullptr; // the samples of the synthesis under way

int Collect(short* samples, int count, espeak_EVENT*) {
    if (collected != nullptr && samples != nullptr && count > 0)
        collected->insert(collected->end(), samples, samples + count);
    return 0;
}

// eSpeak NG set up once in the process, for synthesis into memory with the Turkish voice: its
// sample rate, or 0 when its data or the voice could not be loaded. It is never let go: the
// library cannot be set up a second time in one process. Requires: speech_lock held.
int SampleRate() {
    static const int rate = [] {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const bool initialized = espeak_ng_Initialize(&context) == ENS_OK;
        espeak_ng_ClearErrorContext(&context);
        if (!initialized
            || espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK
            || espeak_ng_SetVoiceByName("tr") != ENS_OK)
            return 0;
        espeak_SetSynthCallback(Collect);
        return espeak_ng_GetSampleRate();
    }();
    return rate;
}
#endif

// A program that plays raw 16-bit mono samples from its standard input, with its arguments.
QStringList Player(int sample_rate) {
    const QString rate = QString::number(sample_rate);
    if (!QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty()) {
        return { QStringLiteral("paplay"), QStringLiteral("--raw"),
            QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
            QStringLiteral("--rate=") + rate };
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("aplay")).isEmpty()) {
        return { QStringLiteral("aplay"), QStringLiteral("-q"), QStringLiteral("-t"),
            QStringLiteral("raw"), QStringLiteral("-f"), QStringLiteral("S16_LE"),
            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-r"), rate };
    }
    return {};
}

} // namespace

bool SpeechAvailable() {
#if ZENDO_HAVE_ESPEAK
    const std::lock_guard<std::mutex> hold(speech_lock);
    return SampleRate() > 0;
#else
    return false;
#endif
}

TSpeech SynthesizeTurkish(const QString& word) {
    TSpeech speech;
#if ZENDO_HAVE_ESPEAK
    const std::lock_guard<std::mutex> hold(speech_lock);
    const int rate = SampleRate();
    if (rate <= 0)
        return speech;
    const QByteArray text = word.toUtf8();
    collected = &speech.samples;
    // In the synchronous mode the synthesis is over when this returns.
    const bool said = espeak_ng_Synthesize(text.constData(), size_t(text.size()) + 1, 0,
                          POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr)
        == ENS_OK;
    collected = nullptr;
    if (!said) {
        speech.samples.clear();
        return speech;
    }
    speech.sample_rate = rate;
#else
    (void)word;
#endif
    return speech;
}

void SpeakTurkish(const QString& word) {
    QThreadPool::globalInstance()->start([word] {
        const TSpeech speech = SynthesizeTurkish(word);
        QStringList player = Player(speech.sample_rate);
        if (speech.samples.empty() || player.isEmpty())
            return;
        QProcess play;
        play.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        play.start(player.takeFirst(), player);
        if (!play.waitForStarted())
            return;
        play.write(reinterpret_cast<const char*>(speech.samples.data()),
            qint64(speech.samples.size() * sizeof(int16_t)));
        play.closeWriteChannel();
        if (!play.waitForFinished(kPlayTimeoutMs)) {
            play.kill();
            play.waitForFinished();
        }
    });
}

} // namespace zendo

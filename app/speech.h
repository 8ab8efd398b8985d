// Pronunciation of the key words: eSpeak NG with its Turkish voice ("tr"), synthesised into
// memory, and read aloud on a worker (played by paplay or aplay), so that the window never
// waits for it. eSpeak NG keeps one state per process, set up at the first use from its data
// (the library's own, or ESPEAK_DATA_PATH) and used under one lock.
// Thread-safety: every function may be called from any thread. Lifetime: SpeakTurkish's worker
// is one of Qt's global thread pool, which the application waits for when it ends.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace zendo {

struct TSpeech {
    std::vector<int16_t> samples; // mono
    int sample_rate = 0; // samples per second; 0: nothing was synthesised
};

// Whether the program was built with eSpeak NG and its Turkish voice could be loaded.
bool SpeechAvailable();

// `word` in the Turkish voice, into memory; empty when SpeechAvailable() would be false.
TSpeech SynthesizeTurkish(const QString& word);

// Reads `word` aloud on a worker and returns at once; nothing when speech is unavailable. A word
// asked for while another is read waits for it.
void SpeakTurkish(const QString& word);

} // namespace zendo

// The file of the search inside explanations ("datalar.aix", layout at the top of
// lexicon/explanation_file.cpp) as TExplanationIndex::LoadFileImage takes it. The stamp the
// loader must match is the one the input holds (its bytes 16 to 79, read here from the
// documented layout), so that every check behind it is reached. A refused input must leave an
// index that answers nothing. A taken one must answer searches without reading outside its
// arrays (the sanitizers watch), also after a record is erased as the window erases them, and
// its file image must be the input byte for byte: nothing in a trusted file goes unchecked.
//
// Input: the file, whose checksum (bytes 12 to 15) the target sets right before loading it.
#include "db/base/bytes.h"
#include "lexicon/explanation_file.h"
#include "lexicon/explanation_search.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>
#include <zlib.h>

using namespace zendo::lexicon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // The checksum is put right first (its own refusals are the tests' business): otherwise
    // nearly every mutation would stop there and the checks behind it would go unexercised.
    std::vector<uint8_t> image(input, input + size);
    if (size >= 16)
        zolvek::StoreU32(image.data() + 12, uint32_t(crc32(0, image.data() + 16, uInt(size - 16))));
    const uint8_t* data = image.data();
    const TTableStamp stamp = StampOfExplanationFile(image).value_or(TTableStamp {});
    TExplanationIndex index;
    if (!index.LoadFileImage(std::span<const uint8_t>(data, size), stamp)) {
        if (index.RecordCount() != 0 || index.VocabularySize() != 0
            || index.Search("a", 0).count != 0)
            abort();
        return 0;
    }
    const std::vector<uint8_t> again = index.FileImage(stamp);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        abort();
    // Letters of 1254 too: \xFD is ı, \xFE ş.
    const char* const texts[] = { "a", "k", "ab", "b a", "z", "\xFD", "\xFEk", "0" };
    for (const char* text : texts) {
        TExplanationResult all = index.Search(text, 0);
        if (all.rows.size() != all.count)
            abort();
        index.Search(text, 3);
    }
    if (index.RecordCount() > 0) {
        index.EraseRecord(1);
        index.EraseRecord(2);
        for (const char* text : texts)
            index.Search(text, 2);
    }
    return 0;
}

// Windows-1254 at the Qt boundary.
#include "controls/text_codec.h"

#include <QTest>

using namespace zendo;

class TextCodecTest : public QObject {
    Q_OBJECT

private slots:
    void cp1254RoundTrip();
};

void TextCodecTest::cp1254RoundTrip() {
    const std::string bytes = "\xF0\xD0\xFE\xDE\xFD\xDD\xE7\xC7\xF6\xD6\xFC\xDC";
    // Decoding and then encoding again must give back exactly the same bytes, one byte per letter.
    const QString text = FromCp1254(bytes);
    QCOMPARE(text, QStringLiteral("ğĞşŞıİçÇöÖüÜ"));
    QCOMPARE(ToCp1254(text), bytes);
    // The euro sign and dotted capital İ are outside Latin-1 and must still become single
    // code-page bytes.
    QCOMPARE(ToCp1254(QStringLiteral("€ KELİME")), std::string("\x80 KEL\xDDME"));
}

QTEST_MAIN(TextCodecTest)
#include "text_codec_test.moc"

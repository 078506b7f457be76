// The window's wording of the libraries' refusals: every kind of refusal has its German form, and
// the values go into it as German writes them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTranslator>

#include <set>
#include <string>

#include "storage/refusalText.h"
#include "support/testSupport.h"
#include "types/refusal.h"

using qelta::types::refusal;
using qelta::types::refusalValue;

namespace {

class RefusalTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::coreApplication();
        ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath() + QStringLiteral("/locale/de.qm")));
    }
    void TearDown() override { QCoreApplication::removeTranslator(&german); }
    QTranslator german;
};

} // namespace

// The window's table is the translation of every kind's sentence: a kind without its German form,
// or whose German form drops or adds a place, fails here.
TEST_F(RefusalTextTest, EveryKindHasItsSentenceInEnglishAndGerman)
{
    using qelta::types::refusalKind;
    std::set<std::string> sentences;
    for (int k = 1; k < static_cast<int>(refusalKind::count); ++k) {
        const auto kind = static_cast<refusalKind>(k);
        const QString english = QString::fromUtf8(qelta::types::refusalKindInfoOf(kind).pattern);
        SCOPED_TRACE(english.toStdString());
        ASSERT_FALSE(english.isEmpty()) << "kind " << k << " has no sentence";
        EXPECT_TRUE(sentences.insert(english.toStdString()).second) << "two kinds share a sentence";
        const QString german = this->german.translate("Refusal", english.toUtf8().constData());
        EXPECT_FALSE(german.isEmpty()) << "no German form";
        if (english.contains(QRegularExpression(QStringLiteral("[a-z]")))) {
            EXPECT_NE(german, english) << "not translated";
        }
        for (int place = 1; place <= 9; ++place) {
            const QString mark = QStringLiteral("%") + QString::number(place);
            EXPECT_EQ(german.count(mark), english.count(mark)) << mark.toStdString();
            if (place > 1 && english.contains(mark)) {
                EXPECT_TRUE(english.contains(QStringLiteral("%") + QString::number(place - 1)))
                    << "no value goes before " << mark.toStdString();
            }
        }
    }
}

TEST_F(RefusalTextTest, ValuesGoIntoTheSentenceAsTheWindowsLanguageWritesThem)
{
    const refusal tooLarge(qelta::types::refusalKind::photoTooManyPixels,
                           {refusalValue::number(60000), refusalValue::number(60000), refusalValue::number(16384),
                            refusalValue::count(268435456)});
    const refusal nested(qelta::types::refusalKind::objTextureFile, {refusalValue::because(tooLarge)});
    // a value holding a place mark stays as it is
    const refusal named(qelta::types::refusalKind::archiveNoEntry, {refusalValue::words("100%1.ply")});
    EXPECT_EQ(refusalText(nested), QStringLiteral("texture file: 60000 x 60000 pixels is larger than the 16384 x 16384 "
                                                  "(268,435,456 pixels) a photo may have"));
    EXPECT_EQ(refusalText(named), QStringLiteral("the project archive has no file 100%1.ply"));
    EXPECT_EQ(windowDecimal(3.5, 2), QStringLiteral("3.50"));
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(refusalText(nested), QStringLiteral("Texturdatei: 60000 x 60000 Pixel sind mehr als die 16384 x 16384 "
                                                  "(268.435.456 Pixel), die ein Foto haben darf"));
    EXPECT_EQ(refusalText(named), QStringLiteral("das Projektarchiv enthält keine Datei 100%1.ply"));
    EXPECT_EQ(windowDecimal(3.5, 2), QStringLiteral("3,50"));
    EXPECT_EQ(windowCount(-1234567), QStringLiteral("-1.234.567"));
    // the English text of the libraries stays English
    EXPECT_EQ(nested.text(), "texture file: 60000 x 60000 pixels is larger than the 16384 x 16384 (268,435,456 pixels) "
                             "a photo may have");
    // lengths with their places, rounded to them, with the decimal point of the language
    const refusal coarser(qelta::types::refusalKind::stageSurfaceCoarserThanAsked,
                          {refusalValue::decimal(0.6449, 2), refusalValue::decimal(0.005, 3)});
    EXPECT_EQ(coarser.text(), "the surface follows the scans to about 0.64 mm, not the 0.005 mm asked for: their points lie "
                              "too far apart for finer detail");
    EXPECT_EQ(refusalText(coarser), QStringLiteral("die Oberfläche folgt den Scans nur auf etwa 0,64 mm genau, nicht auf die "
                                                   "gewünschten 0,005 mm: ihre Punkte liegen für feinere Details zu weit auseinander"));
    EXPECT_EQ(qelta::types::decimalDigits(-5, 2), "-0.05");
}

// The window's wording of the libraries' refusals: every sentence a library refuses with has its
// German form, and the values go into it as German writes them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include <set>
#include <string>

#include "algorithms/texture/textureReport.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/refusalText.h"
#include "support/testSupport.h"
#include "types/objFile.h"
#include "types/photoDecoding.h"
#include "types/plyDocument.h"
#include "types/plyMeshFile.h"
#include "types/refusal.h"
#include "types/stlFile.h"

using qelta::types::refusal;
using qelta::types::refusalValue;

namespace {

// Every sentence of the libraries' refusals.
const char* const kLibrarySentences[] = {
    qelta::types::photoRefusals::kNoKnownFormat,
    qelta::types::photoRefusals::kFormatNotTaken,
    qelta::types::photoRefusals::kSizeUnreadable,
    qelta::types::photoRefusals::kTooManyPixels,
    qelta::types::photoRefusals::kTooLittleMemory,
    qelta::types::photoRefusals::kDamaged,
    qelta::types::photoRefusals::kNoMemory,
    qelta::types::photoRefusals::kLibraryFailed,
    qelta::types::photoRefusals::kLargerThanDeclared,
    qelta::types::photoRefusals::kNoMemoryFile,
    qelta::types::photoRefusals::kNotTurned,
    qelta::types::objRefusals::kBadVertex,
    qelta::types::objRefusals::kBadTexCoord,
    qelta::types::objRefusals::kTooFewCorners,
    qelta::types::objRefusals::kBadCorner,
    qelta::types::objRefusals::kVertexOutOfRange,
    qelta::types::objRefusals::kTexCoordOutOfRange,
    qelta::types::objRefusals::kLineTooLong,
    qelta::types::objRefusals::kUnreadable,
    qelta::types::objRefusals::kAllFacesDegenerate,
    qelta::types::objRefusals::kTrianglesNeedMemory,
    qelta::types::objRefusals::kTexCoordsForVertices,
    qelta::types::objRefusals::kTextureFile,
    qelta::types::plyRefusals::kPly,
    qelta::types::plyRefusals::kReadError,
    qelta::types::plyRefusals::kNotPly,
    qelta::types::plyRefusals::kBadFormatLine,
    qelta::types::plyRefusals::kUnsupportedFormat,
    qelta::types::plyRefusals::kUnsupportedVersion,
    qelta::types::plyRefusals::kBadElementLine,
    qelta::types::plyRefusals::kBadElementCount,
    qelta::types::plyRefusals::kTooManyDeclarations,
    qelta::types::plyRefusals::kPropertyBeforeElement,
    qelta::types::plyRefusals::kBadPropertyLine,
    qelta::types::plyRefusals::kBadListLengthType,
    qelta::types::plyRefusals::kUnknownType,
    qelta::types::plyRefusals::kBadHeaderLine,
    qelta::types::plyRefusals::kUnknownHeaderLine,
    qelta::types::plyRefusals::kNoEndHeader,
    qelta::types::plyRefusals::kNoFormatLine,
    qelta::types::plyRefusals::kElementTwice,
    qelta::types::plyRefusals::kPropertyTwice,
    qelta::types::plyRefusals::kNoElement,
    qelta::types::plyRefusals::kNoProperty,
    qelta::types::plyRefusals::kPropertyType,
    qelta::types::plyRefusals::kPropertyIsList,
    qelta::types::plyRefusals::kPropertyNoList,
    qelta::types::plyRefusals::kListNoIntegers,
    qelta::types::plyRefusals::kEntryTooLarge,
    qelta::types::plyRefusals::kBodyEnds,
    qelta::types::plyRefusals::kRowsDoNotFit,
    qelta::types::plyRefusals::kBadValue,
    qelta::types::plyRefusals::kZeroBytes,
    qelta::types::plyRefusals::kNegativeList,
    qelta::types::plyRefusals::kListPastEnd,
    qelta::types::plyRefusals::kNoIndexList,
    qelta::types::plyRefusals::kBucketOutside,
    qelta::types::plyRefusals::kFaceTooFewCorners,
    qelta::types::plyRefusals::kFaceVertexOutOfRange,
    qelta::types::plyRefusals::kAllFacesDegenerate,
    qelta::types::plyRefusals::kTrianglesNeedMemory,
    qelta::types::plyRefusals::kTooManyTriangles,
    qelta::types::stlRefusals::kCannotMeasure,
    qelta::types::stlRefusals::kShorterThanHeader,
    qelta::types::stlRefusals::kHeaderUnreadable,
    qelta::types::stlRefusals::kCountMisfit,
    qelta::types::stlRefusals::kTrianglesNeedMemory,
    qelta::types::stlRefusals::kNotRead,
    archiveRefusals::kNoEntry,
    archiveRefusals::kEntryTooLarge,
    archiveRefusals::kEntryImplausible,
    archiveRefusals::kEntryNeedsMemory,
    archiveRefusals::kEntryDamaged,
    SdkSurfaceStorage::kTooLargeForMemory,
    SdkSurfaceStorage::kReaderFailed,
    qelta::algorithms::textureRefusals::kNotMadeAgain,
    qelta::algorithms::textureRefusals::kNoMemoryToPrepare,
    qelta::algorithms::textureRefusals::kNotPrepared,
};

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

TEST_F(RefusalTextTest, EverySentenceOfTheLibrariesIsListedAndHasItsGermanForm)
{
    int count = 0;
    const char* const* listed = refusalSentences(count);
    const std::set<std::string> known(listed, listed + count);
    for (const char* sentence : kLibrarySentences) {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(known.count(sentence), 1u) << "not listed for the translation tools";
        const QString translated = german.translate("Refusal", sentence);
        EXPECT_FALSE(translated.isEmpty()) << "no German form";
        // the same places, each as often
        for (int place = 1; place <= 9; ++place) {
            const QString mark = QStringLiteral("%") + QString::number(place);
            EXPECT_EQ(translated.count(mark), QString::fromUtf8(sentence).count(mark)) << mark.toStdString();
        }
    }
}

TEST_F(RefusalTextTest, ValuesGoIntoTheSentenceAsTheWindowsLanguageWritesThem)
{
    const refusal tooLarge(qelta::types::photoRefusals::kTooManyPixels,
                           {refusalValue::number(60000), refusalValue::number(60000), refusalValue::number(16384),
                            refusalValue::count(268435456)});
    const refusal nested(qelta::types::objRefusals::kTextureFile, {refusalValue::because(tooLarge)});
    // a value holding a place mark stays as it is
    const refusal named(archiveRefusals::kNoEntry, {refusalValue::words("100%1.ply")});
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
}

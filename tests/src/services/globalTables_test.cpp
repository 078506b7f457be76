/*
 * Looks up names and texts by index, at valid positions and just past both ends, then installs a
 * translator to show which lookup goes through translation and under which context.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "services/GlobalTables.h"
#include "support/testSupport.h"

namespace {

// Translates every text of the context "GlobalObjects" by wrapping it, so the test sees which
// context was asked.
class WrappingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // A null string tells Qt there is no translation, so a lookup under another context would
        // come back without the brackets.
        if (QString(context) != "GlobalObjects")
            return QString();
        return QString("<%1>").arg(source);
    }
    // Without a loaded file the base class would report itself as empty.
    bool isEmpty() const override { return false; }
};

TEST(GlobalTables, NamesByIndexAndOutOfRangeIsEmpty)
{
    EXPECT_EQ(globalTables::name(0), "zemko");
    EXPECT_EQ(globalTables::name(4), "wrl");
    EXPECT_EQ(globalTables::name(8), "scan_info.xml");
    EXPECT_EQ(globalTables::name(16), "AlignDockState");
    // 16 is the last valid index, so 17 tests the exact boundary.
    for (int bad : {-1, 17, 1000})
        EXPECT_TRUE(globalTables::name(bad).isEmpty()) << bad;
}

TEST(GlobalTables, TextsAreTranslatedInTheirContext)
{
    EXPECT_EQ(globalTables::text(15), "Finalizing Mesh");
    EXPECT_EQ(globalTables::text(0), "Coarse");
    EXPECT_EQ(globalTables::text(21), "Basement Creation");
    EXPECT_EQ(globalTables::text(22), "Result (Non-Textured)");
    EXPECT_EQ(globalTables::text(32), "With parameters of Settings");
    for (int bad : {-1, 33})
        EXPECT_TRUE(globalTables::text(bad).isEmpty()) << bad;

    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // The application keeps references to argc and argv, so both must outlive it.
    QCoreApplication app(argc, argv);
    testsupport::useProgramNumberFormat();
    WrappingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(globalTables::text(15), "<Finalizing Mesh>");
    // The source text stays unwrapped even while the translator is installed.
    EXPECT_STREQ(globalTables::sourceText(15), "Finalizing Mesh");
    QCoreApplication::removeTranslator(&translator);
}

} // namespace

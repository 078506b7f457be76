/*
 * Runs ensurePropertiesKeyFile against a settings file and a config folder inside a temporary
 * directory. One test lets it create the key file and then puts the pair through the property
 * cipher; the other names a key file in the settings beforehand and expects that name back with
 * nothing created.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "settings/PropertiesKeySetting.h"
#include "support/testSupport.h"
#include "types/PropertiesCipher.h"

namespace {

TEST(PropertiesKeySetting, MakesAPrivateKeyFileOnceAndRecordsIt)
{
    testsupport::TempDir dir;
    QSettings settings(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat);
    const QString folder = QString::fromStdString(dir.file("config"));

    const QString path = ensurePropertiesKeyFile(settings, folder);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(settings.value("PropertiesKeyFile").toString(), path);
    // The mask keeps the two read bits of group and others, so the check holds whatever rights the
    // owner has.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    const std::string first = testsupport::readFileBytes(path.toStdString());

    // the file is made once: asking again gives the same pair
    EXPECT_EQ(ensurePropertiesKeyFile(settings, folder), path);
    EXPECT_EQ(testsupport::readFileBytes(path.toStdString()), first);

    // the pair is a working PKCS#1 pair in the cipher's key-file form
    const scanner::propertiesKeyPair pair = scanner::readPropertiesKeyFile(path.toStdString());
    std::string blocks, restored;
    scanner::encipherPropertyText("<a>1</a>", pair.privateKey, blocks);
    // The eight characters grow to 256 bytes, the size of one RSA block under a 2048-bit key.
    EXPECT_EQ(blocks.size(), 256u);
    scanner::decipherPropertyText(blocks, pair, restored);
    EXPECT_EQ(restored, "<a>1</a>");
}

TEST(PropertiesKeySetting, ANamedKeyFileIsTakenAsItStands)
{
    testsupport::TempDir dir;
    QSettings settings(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat);
    settings.setValue("PropertiesKeyFile", "/opt/maker/device.key");
    EXPECT_EQ(ensurePropertiesKeyFile(settings, QString::fromStdString(dir.file("config"))), "/opt/maker/device.key");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("config/properties.key"))));
}

} // namespace

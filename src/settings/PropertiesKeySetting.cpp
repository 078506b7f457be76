/*
 * Finds the key file for property documents, creating one on first use, and passes its path to the
 * cipher. A path already in the settings is used as it stands; otherwise a default file is reused
 * or generated, and its path is recorded only once the file exists.
 */
#include "settings/PropertiesKeySetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "types/PropertiesCipher.h"

namespace {

const char* const kSettingName = "PropertiesKeyFile";
const char* const kDefaultFileName = "properties.key";

// One line of base64 of a DER buffer.
QByteArray base64Line(const unsigned char* der, int length)
{
    return QByteArray(reinterpret_cast<const char*>(der), length).toBase64();
}

// A fresh RSA-2048 pair in the key file's two-line form; empty on failure.
QByteArray makeKeyFileText()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    if (!key)
        return {};
    // PKCS#1 forms: the public key as RSAPublicKey, the private key as RSAPrivateKey.
    unsigned char* pub = nullptr;
    // Given a null pointer, i2d allocates the buffer itself and returns its length, so both
    // buffers must be freed below.
    const int pubLength = i2d_PublicKey(key.get(), &pub);
    unsigned char* priv = nullptr;
    const int privLength = i2d_PrivateKey(key.get(), &priv);
    QByteArray text;
    if (pubLength > 0 && privLength > 0)
        text = base64Line(pub, pubLength) + "\n" + base64Line(priv, privLength) + "\n";
    OPENSSL_free(pub);
    // This buffer holds the private key, so it is wiped before release. The length is guarded
    // because a negative error result would turn into a huge size_t.
    if (priv)
        OPENSSL_clear_free(priv, static_cast<size_t>(privLength > 0 ? privLength : 0));
    return text;
}

bool writePrivateFile(const QString& path, const QByteArray& text)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Restricted to the owner before any key byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text) != text.size())
        return false;
    return file.commit();
}

} // namespace

QString ensurePropertiesKeyFile(QSettings& settings, const QString& defaultFolder)
{
    // The named file is not checked for existence here.
    const QString named = settings.value(kSettingName).toString();
    if (!named.isEmpty())
        return named;
    const QString path = QDir(defaultFolder).filePath(kDefaultFileName);
    // An existing default file is kept, since a new pair could not open documents made with the
    // old one.
    if (!QFileInfo::exists(path)) {
        const QByteArray text = makeKeyFileText();
        if (text.isEmpty() || !writePrivateFile(path, text)) {
            std::fprintf(stderr, "cannot create the property document key file %s\n", qPrintable(path));
            return {};
        }
    }
    settings.setValue(kSettingName, path);
    return path;
}

void configurePropertiesKeyFromSettings()
{
    QSettings settings;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString path = ensurePropertiesKeyFile(settings, folder);
    if (!path.isEmpty())
        scanner::configurePropertiesKeyFile(boost::filesystem::path(path.toStdString()));
}

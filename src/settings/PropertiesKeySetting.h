// Where the key pair of ".info" property documents comes from. The pair is not built into the
// program: the setting "PropertiesKeyFile" names a key file (first line the base64 DER PKCS#1
// public key, second line the private key). Point it at the maker's key file to open the maker's
// documents. Without the setting, the program makes its own 2048-bit pair once, in a key file
// readable only by the user in the per-user configuration folder, and records it in the setting.
#pragma once

#include <QSettings>
#include <QString>

// Returns the key file the setting names, making the default one first when the setting is
// empty; empty when no key file can be had (then ".info" documents fail with
// "Key shouldn't be empty"). Never throws.
QString ensurePropertiesKeyFile(QSettings& settings, const QString& defaultFolder);

// ensurePropertiesKeyFile on the application's settings and configuration folder, then hands the
// file to the document cipher. Call at start-up before the first document is read.
void configurePropertiesKeyFromSettings();

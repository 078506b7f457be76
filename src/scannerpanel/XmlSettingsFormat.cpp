/*
 * Maps nested XML elements to flat, dot-joined settings keys and back, and plugs both directions
 * into QSettings as a custom format. The reader keeps the path of the open element as one string
 * that grows at a start tag and shrinks at an end tag. The writer keeps the open elements as a
 * list and relies on the map's sorted keys to bring shared parents together.
 */
#include "scannerpanel/XmlSettingsFormat.h"

#include <QIODevice>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

QSettings::Format registerXmlSettingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("xml"), readXmlSettingsFile, writeXmlSettingsFile, Qt::CaseInsensitive);
    return format;
}

QVariant xmlSettingsValue(const QSettings& settings, const QString& key, const QVariant& defaultValue)
{
    // Each match overwrites the one before; the default survives only when no key matches.
    QVariant value = defaultValue;
    for (const QString& candidate : settings.allKeys()) {
        if (candidate.compare(key, Qt::CaseInsensitive) == 0)
            value = settings.value(candidate);
    }
    return value;
}

bool readXmlSettingsFile(QIODevice& device, QSettings::SettingsMap& map)
{
    QXmlStreamReader reader(&device);
    QString path;
    // The value of an element is the token right after its start tag: its text, or the text of
    // a comment that comes first. That token is then handled like any other.
    bool afterStartTag = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (afterStartTag) {
            afterStartTag = false;
            if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::Comment) {
                const QString value = reader.text().toString().trimmed();
                // The whitespace that indents a child element also arrives as characters; dropping
                // empty text keeps pure parent elements out of the map. A repeated path replaces
                // the earlier value.
                if (!value.isEmpty())
                    map.insert(path, value);
            }
        }
        if (token == QXmlStreamReader::StartElement) {
            if (!path.isEmpty())
                path += QLatin1Char('.');
            path += reader.name();
            afterStartTag = true;
        } else if (token == QXmlStreamReader::EndElement) {
            // "Core.Scans.Dir" goes back to "Core.Scans"; the root has no dot and goes back to the
            // empty path, so the next name gets no leading dot.
            const int dot = path.lastIndexOf(QLatin1Char('.'));
            path.truncate(dot < 0 ? 0 : dot);
        }
    }
    return true;
}

bool writeXmlSettingsFile(QIODevice& device, const QSettings::SettingsMap& map)
{
    QXmlStreamWriter writer(&device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument(QStringLiteral("1.0"));
    // Names of the elements now open, outermost first. After "Core.Scans.Dir", the key
    // "Core.Scans.Name" shares two levels, closes "Dir" and opens "Name".
    QStringList open;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('.'));
        for (int i = 0; i < parts.size(); ++i) {
            if (i < open.size() && open.at(i) == parts.at(i))
                continue; // an element this key shares with the previous one
            while (open.size() > i) {
                writer.writeEndElement();
                open.removeLast();
            }
            writer.writeStartElement(parts.at(i));
            open << parts.at(i);
            // Only the last part carries the value. An empty value leaves an element without text,
            // which the reader skips, so that key is missing after reading back.
            if (i == parts.size() - 1)
                writer.writeCharacters(it.value().toString());
        }
    }
    // Also closes the elements the last key left open.
    writer.writeEndDocument();
    return true;
}

/*
 * Searches backwards for the last bracketed number and builds both names from what remains.
 */
#include "window/projectSplitNames.h"

#include <QRegularExpression>

std::pair<QString, QString> projectSplitNames(const QString& name)
{
    QString base = name;
    int number = 1;
    QRegularExpressionMatch match;
    if (base.lastIndexOf(QRegularExpression(QStringLiteral("(\\s\\(\\d+\\))")), -1, &match) >= 0) {
        const QString suffix = match.captured(1);
        base.remove(suffix);
        number = QString(suffix).remove(QRegularExpression(QStringLiteral("[\\s\\(\\)]"))).toInt();
    }
    // Filling in the number before joining keeps a "%1" in the project's name as typed.
    const QString pattern = QStringLiteral(" (%1)");
    return {base + pattern.arg(number), base + pattern.arg(number + 1)};
}

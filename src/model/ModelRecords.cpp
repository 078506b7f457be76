/*
 * Derives values from the records on request, so a frame's name follows the current language and
 * not the stored text.
 */
#include "model/ModelRecords.h"

#include <QCoreApplication>

#include "services/GlobalTables.h"

Matrix4Rows normalMatrixOf(const Matrix4Rows& transform)
{
    Matrix4Rows m = transform;
    m[3] = m[7] = m[11] = 0.0;
    return m;
}

QString frameName(const ModelFrameInfo& info)
{
    // Frame numbers start at 1.
    if (info.number > 0)
        return globalTables::text(globalTables::TextFrame) + QLatin1Char(' ') + QString::number(info.number);
    return QCoreApplication::translate("ModelStorage", "Result");
}

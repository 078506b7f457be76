#include "model/ModelRecords.h"

Matrix4Rows normalMatrixOf(const Matrix4Rows& transform)
{
    Matrix4Rows m = transform;
    m[3] = m[7] = m[11] = 0.0;
    return m;
}

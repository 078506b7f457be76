// The status colours of the scan tree: the dot of a result without texture, the dot of a
// textured result, and the square of a frame that carries a texture photo.
#pragma once

#include <QColor>

namespace scanTreeColours {

inline const QColor nonTexturedResult{216, 208, 185};
inline const QColor texturedResult{140, 215, 140};
inline const QColor texturedFrame{253, 213, 177};

} // namespace scanTreeColours

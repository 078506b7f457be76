// The names of the two projects a split leaves: the suffix " (k)" found last in the name (k = 1
// when there is none) is removed wherever its text occurs, then the old project gets " (k)" and
// the new one " (k+1)". "Room" gives "Room (1)" and "Room (2)"; "Room (2)" gives "Room (2)" and
// "Room (3)"; "A (2) B (2)" gives "A B (2)" and "A B (3)".
#pragma once

#include <QString>
#include <utility>

// {old project's name, new project's name}
std::pair<QString, QString> projectSplitNames(const QString& name);

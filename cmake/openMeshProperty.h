// Included ahead of every unit that uses OpenMesh (cmake/Dependencies.cmake).
//
// OpenMesh's vectors start uninitialised by design, and a mesh fills a new element of each of its
// vector properties with one (PropertyT<T>::push_back copies a T()). Wherever GCC 12 inlines that
// copy it warns that the value may be used uninitialised, in OpenMesh's template, not in the unit
// that adds the vertex. The warning stays on everywhere else: only the lines of Property.hh are
// read under the pragma, its own includes are read before it.
#pragma once

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <OpenMesh/Core/IO/SR_store.hh>
#include <OpenMesh/Core/Mesh/Handles.hh>
#include <OpenMesh/Core/System/config.h>
#include <OpenMesh/Core/Utils/BaseProperty.hh>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/Utils/Property.hh>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

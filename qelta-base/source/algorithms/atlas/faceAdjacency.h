// Face adjacency of an indexed triangle list, the input the atlas generator takes: for every
// face edge the face across it. Vertices at the same position (or within epsilon) first get one
// point representative, so duplicated vertices still connect. Index values of all bits set
// (0xFFFFFFFF, 0xFFFF) mark an absent corner; such faces take no part.
// Every operation returns an HRESULT and never throws: E_INVALIDARG for null or empty arguments,
// HRESULT_ARITHMETIC_OVERFLOW when 3 x face count does not fit below 0xFFFFFFFF, E_UNEXPECTED
// for an index or representative at or above the vertex count, E_OUTOFMEMORY. No output is
// written before the arguments pass; a point-rep output already written stays when the
// adjacency stage fails.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// positions: three floats per vertex. pointReps: one uint32 per vertex (may be null).
// adjacency: three uint32 per face, entry 3f + e the face across edge e (corner e to corner
// e + 1), 0xFFFFFFFF for none (may be null; not both outputs null).
HRESULT GenerateAdjacencyAndPointReps(const std::uint32_t* indices, std::uint32_t faceCount,
                                      const float* positions, std::uint32_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency);
HRESULT GenerateAdjacencyAndPointReps(const std::uint16_t* indices, std::uint32_t faceCount,
                                      const float* positions, std::uint32_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency);

// Adjacency from representatives the caller already has (null: every vertex its own).
HRESULT GenerateAdjacencyFromPointReps(const std::uint32_t* indices, std::uint32_t faceCount,
                                       const float* positions, std::uint32_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency);
HRESULT GenerateAdjacencyFromPointReps(const std::uint16_t* indices, std::uint32_t faceCount,
                                       const float* positions, std::uint32_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency);

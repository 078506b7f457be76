// Every kind of refusal the libraries give for outside input (a photo, a mesh file, an entry of a
// project archive, a photo the texturing passes over) and of the reasons a processing stage fails
// for, in one list: each kind has its English
// sentence, with the places %1 .. %9 for the values a refusal of that kind carries. The readers
// refuse by kind; the window looks the kind's sentence up among its translations, so a sentence
// is written once, here, and a kind without its translation fails a test of the window's table.
#pragma once

#include <cstdint>

namespace qelta::types {

enum class refusalKind : std::uint16_t {
    none,
    // photos (photoDecoding.h)
    photoNoKnownFormat,
    photoFormatNotTaken,
    photoSizeUnreadable,
    photoTooManyPixels,
    photoTooLittleMemory,
    photoDamaged,
    photoNoMemory,
    photoLibraryFailed,
    photoLargerThanDeclared,
    photoNoMemoryFile,
    photoNotTurned,
    photoEndsEarly,
    photoPieceTooLarge,
    photoTooMuchWork,
    // OBJ files (objFile.h)
    objBadVertex,
    objBadTexCoord,
    objTooFewCorners,
    objTooManyCorners,
    objBadCorner,
    objVertexOutOfRange,
    objTexCoordOutOfRange,
    objUnreadable,
    objZeroBytes,
    objAllFacesDegenerate,
    objTrianglesNeedMemory,
    objTexCoordsForVertices,
    objTextureFile,
    // PLY documents (plyDocument.h); their sentences go inside plyRefusal's "PLY: %1"
    plyRefusal,
    plyReadError,
    plyNotPly,
    plyBadFormatLine,
    plyUnsupportedFormat,
    plyUnsupportedVersion,
    plyBadElementLine,
    plyBadElementCount,
    plyTooManyDeclarations,
    plyPropertyBeforeElement,
    plyBadPropertyLine,
    plyBadListLengthType,
    plyUnknownType,
    plyBadHeaderLine,
    plyUnknownHeaderLine,
    plyNoEndHeader,
    plyNoFormatLine,
    plyElementTwice,
    plyPropertyTwice,
    plyNoElement,
    plyNoProperty,
    plyPropertyType,
    plyPropertyIsList,
    plyPropertyNoList,
    plyListNoIntegers,
    plyEntryTooLarge,
    plyBodyEnds,
    plyRowsDoNotFit,
    plyBadValue,
    plyZeroBytes,
    plyNegativeList,
    plyListPastEnd,
    // PLY meshes (plyMeshFile.h)
    plyNoIndexList,
    plyBucketOutside,
    plyFaceTooFewCorners,
    plyFaceVertexOutOfRange,
    plyAllFacesDegenerate,
    plyTrianglesNeedMemory,
    plyTooManyTriangles,
    // STL files (stlFile.h)
    stlCannotMeasure,
    stlShorterThanHeader,
    stlHeaderUnreadable,
    stlCountMisfit,
    stlTrianglesNeedMemory,
    stlNotRead,
    // mesh files of any format, as the surface store reads them
    meshTooLargeForMemory,
    meshCopiesNeedMemory,
    meshReaderFailed,
    meshFileEmpty,
    meshKindNotRead,
    // what a file that loads says of itself
    meshNoVertices,
    meshBytesLeftOver,
    // entries of project archives
    archiveNoEntry,
    archiveEntryTooLarge,
    archiveEntryImplausible,
    archiveEntryNeedsMemory,
    archiveEntryDamaged,
    archiveEntryRunsLonger,
    archiveEntryEndsShort,
    archiveProjectNeedsMemory,
    archiveDescriptionNeedsMemory,
    archiveDescriptionNoMemory,
    archiveDescriptionNoFrames,
    archiveDescriptionListsNoFrames,
    archiveDescriptionFrameWithoutFile,
    // photos the texturing passes over (textureAlgorithm.h)
    textureFrameGivesNoColour,
    textureNotMadeAgain,
    textureNoMemoryToPrepare,
    textureNotPrepared,
    texturePhotoTooLargeForDriver,
    texturePhotoNotUploaded,
    // why a processing stage failed (the window names them after the failed step)
    stageInputEmpty,
    stageInputDataEmpty,
    stageInputScanMissing,
    stageInputNoExtent,
    stageResolutionNotPositive,
    stageResolutionTooFine,
    stageReconstructionNeedsMemory,
    stageEmptyMesh,
    stageIsoValueNotFinite,
    stageFloorNeedsFaces,
    stageFloorTooFewVertices,
    stageNoBasementOutline,
    stageRemeshLengthNotPositive,
    stageRemeshNoMemory,
    stageNoPhotos,
    stageNoMemory,
    stageInternalError,
    stageEndedWithCode,
    // what a stage that completed did other than asked
    stageSurfaceCoarserThanAsked,

    count // not a kind: the number of them
};

struct refusalKindInfo {
    // The English sentence, a string literal; the window's translation context is "Refusal".
    const char* pattern;
    // The input is valid but larger than the machine or the program can hold: the window says it
    // was not loaded, not that it is damaged.
    bool tooLarge;
};

// Every kind has one; `none` and `count` have an empty sentence.
const refusalKindInfo& refusalKindInfoOf(refusalKind kind);

} // namespace qelta::types

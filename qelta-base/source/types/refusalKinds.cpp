/*
 * Maps a refusal kind to its English sentence and to a flag saying whether the input was valid but
 * too large. The table is constant and indexed directly by the kind's numeric value, so its order
 * is part of the lookup. A compile-time check compares the table with the enumeration and stops
 * the build when they disagree. At run time refusalKindInfoOf gives a reference into the table, or
 * to an empty entry for a value outside it. The sentences hold numbered places that
 * refusal::text() fills from the refusal's values.
 */
#include "types/refusalKinds.h"

#include <cstddef>

// The translation tools find each sentence by this marker (the window's context "Refusal"); the
// library itself needs only the text.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace qelta::types {

namespace {

// One row of the table. Adding a kind means adding its row at the same position as its enumerator.
// The places in a sentence number the refusal's values, not their order in the text:
// plyPropertyType shows %4 before %3, and photoTooManyPixels uses %3 twice. Rewording may move or
// repeat places, but renumbering them also requires a change wherever that kind is constructed.
// The sentence stays inside the QT_TRANSLATE_NOOP marker, which yields the plain literal; without
// the marker the translation tools would not find it.
struct kindEntry {
    // Serves the order check alone: the lookup goes by position and does not search for this
    // value. It lets the compiler notice a row that has slipped out of place.
    refusalKind kind;
    // The part handed to callers: the sentence and the tooLarge flag. The flag describes the kind
    // by itself. Kinds that wrap another refusal, such as plyRefusal and objTextureFile, have it
    // false, since refusal::tooLarge() also asks the wrapped one: plyRefusal around
    // plyTrianglesNeedMemory counts as too large, around plyNotPly it does not.
    refusalKindInfo info;
};

// In the order of the enumeration (checked below).
constexpr kindEntry kKinds[] = {
    {refusalKind::none, {"", false}},
    {refusalKind::photoNoKnownFormat, {QT_TRANSLATE_NOOP("Refusal", "the bytes are no image of a format the program reads"), false}},
    {refusalKind::photoFormatNotTaken, {QT_TRANSLATE_NOOP("Refusal", "%1 images are not taken as photos"), false}},
    {refusalKind::photoSizeUnreadable, {QT_TRANSLATE_NOOP("Refusal", "the %1 header does not give the image's size"), false}},
    {refusalKind::photoTooManyPixels, {QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels is larger than the %3 x %3 (%4 pixels) a photo may have"), true}},
    {refusalKind::photoTooLittleMemory, {QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels need %3 MB of memory, more than the %4 MB free"), true}},
    {refusalKind::photoDamaged, {QT_TRANSLATE_NOOP("Refusal", "the %1 image of %2 x %3 pixels could not be decoded: its data are damaged or incomplete"), false}},
    {refusalKind::photoNoMemory, {QT_TRANSLATE_NOOP("Refusal", "the %1 image of %2 x %3 pixels could not be decoded: the memory could not be allocated"), true}},
    {refusalKind::photoLibraryFailed, {QT_TRANSLATE_NOOP("Refusal", "the %1 image of %2 x %3 pixels could not be decoded: %4"), false}},
    {refusalKind::photoLargerThanDeclared, {QT_TRANSLATE_NOOP("Refusal", "the %1 image decoded to %2 x %3 pixels, more than the %4 x %5 its header declares"), false}},
    {refusalKind::photoNoMemoryFile, {QT_TRANSLATE_NOOP("Refusal", "the %1 image could not be handed to its decoder: %2"), false}},
    {refusalKind::photoNotTurned, {QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels could not be turned: the memory could not be allocated"), false}},
    {refusalKind::photoEndsEarly, {QT_TRANSLATE_NOOP("Refusal", "the %1 image of %2 x %3 pixels could not be decoded: its data end early, the file was cut short"), false}},
    {refusalKind::photoPieceTooLarge, {QT_TRANSLATE_NOOP("Refusal", "the TIFF image of %1 x %2 pixels is stored in strips or tiles of %3 bytes; its decoder takes less than %4 bytes at once"), true}},
    {refusalKind::photoTooMuchWork, {QT_TRANSLATE_NOOP("Refusal", "the JPEG image of %1 x %2 pixels is coded in %3 scans, which decode %4 blocks in all, more than the %5 a photo may take"), true}},
    {refusalKind::objBadVertex, {QT_TRANSLATE_NOOP("Refusal", "line %1: a vertex needs three numbers"), false}},
    {refusalKind::objBadTexCoord, {QT_TRANSLATE_NOOP("Refusal", "line %1: a texture coordinate needs a number"), false}},
    {refusalKind::objTooFewCorners, {QT_TRANSLATE_NOOP("Refusal", "line %1: a face needs three corners, this one has %2"), false}},
    {refusalKind::objTooManyCorners, {QT_TRANSLATE_NOOP("Refusal", "line %1: a face of %2 corners; a face may have at most %3"), false}},
    {refusalKind::objBadCorner, {QT_TRANSLATE_NOOP("Refusal", "line %1: the face corner \"%2\" is no vertex number"), false}},
    {refusalKind::objVertexOutOfRange, {QT_TRANSLATE_NOOP("Refusal", "line %1: the face names vertex %2; vertices read before it: %3"), false}},
    {refusalKind::objTexCoordOutOfRange, {QT_TRANSLATE_NOOP("Refusal", "line %1: the face names texture coordinate %2; texture coordinates read before it: %3"), false}},
    {refusalKind::objUnreadable, {QT_TRANSLATE_NOOP("Refusal", "the file could not be read past line %1"), false}},
    {refusalKind::objZeroBytes, {QT_TRANSLATE_NOOP("Refusal", "line %1 holds zero bytes: the file was emptied or cut short"), false}},
    {refusalKind::objAllFacesDegenerate, {QT_TRANSLATE_NOOP("Refusal", "all %1 faces repeat a corner (the first on line %2): the file holds no triangle"), false}},
    {refusalKind::objTrianglesNeedMemory, {QT_TRANSLATE_NOOP("Refusal", "line %1: the faces so far make %2 triangles, which need about %3 MB of memory, more than the %4 MB free"), true}},
    {refusalKind::objTexCoordsForVertices, {QT_TRANSLATE_NOOP("Refusal", "the file gives %1 texture coordinates for its %2 vertices"), false}},
    {refusalKind::objTextureFile, {QT_TRANSLATE_NOOP("Refusal", "texture file: %1"), false}},
    {refusalKind::plyRefusal, {QT_TRANSLATE_NOOP("Refusal", "PLY: %1"), false}},
    {refusalKind::plyReadError, {QT_TRANSLATE_NOOP("Refusal", "read error"), false}},
    {refusalKind::plyNotPly, {QT_TRANSLATE_NOOP("Refusal", "not a PLY file: the first line is not \"ply\""), false}},
    {refusalKind::plyBadFormatLine, {QT_TRANSLATE_NOOP("Refusal", "bad format line: %1"), false}},
    {refusalKind::plyUnsupportedFormat, {QT_TRANSLATE_NOOP("Refusal", "unsupported format %1"), false}},
    {refusalKind::plyUnsupportedVersion, {QT_TRANSLATE_NOOP("Refusal", "unsupported version %1"), false}},
    {refusalKind::plyBadElementLine, {QT_TRANSLATE_NOOP("Refusal", "bad element line: %1"), false}},
    {refusalKind::plyBadElementCount, {QT_TRANSLATE_NOOP("Refusal", "bad element count in: %1"), false}},
    {refusalKind::plyTooManyDeclarations, {QT_TRANSLATE_NOOP("Refusal", "the header declares more than %1 elements and properties"), false}},
    {refusalKind::plyPropertyBeforeElement, {QT_TRANSLATE_NOOP("Refusal", "property before any element: %1"), false}},
    {refusalKind::plyBadPropertyLine, {QT_TRANSLATE_NOOP("Refusal", "bad property line: %1"), false}},
    {refusalKind::plyBadListLengthType, {QT_TRANSLATE_NOOP("Refusal", "bad list length type %1 in: %2"), false}},
    {refusalKind::plyUnknownType, {QT_TRANSLATE_NOOP("Refusal", "unknown type %1 in: %2"), false}},
    {refusalKind::plyBadHeaderLine, {QT_TRANSLATE_NOOP("Refusal", "bad header line: %1"), false}},
    {refusalKind::plyUnknownHeaderLine, {QT_TRANSLATE_NOOP("Refusal", "unknown header line: %1"), false}},
    {refusalKind::plyNoEndHeader, {QT_TRANSLATE_NOOP("Refusal", "the header has no end_header line"), false}},
    {refusalKind::plyNoFormatLine, {QT_TRANSLATE_NOOP("Refusal", "the header has no format line"), false}},
    {refusalKind::plyElementTwice, {QT_TRANSLATE_NOOP("Refusal", "element %1 declared twice"), false}},
    {refusalKind::plyPropertyTwice, {QT_TRANSLATE_NOOP("Refusal", "property %1 declared twice in element %2"), false}},
    {refusalKind::plyNoElement, {QT_TRANSLATE_NOOP("Refusal", "the file has no element %1"), false}},
    {refusalKind::plyNoProperty, {QT_TRANSLATE_NOOP("Refusal", "element %1 has no property %2"), false}},
    {refusalKind::plyPropertyType, {QT_TRANSLATE_NOOP("Refusal", "property %1 of element %2 requested as %4 but stored as %3"), false}},
    {refusalKind::plyPropertyIsList, {QT_TRANSLATE_NOOP("Refusal", "property %1 of element %2 is a list, requested as %3"), false}},
    {refusalKind::plyPropertyNoList, {QT_TRANSLATE_NOOP("Refusal", "property %1 of element %2 is not a list"), false}},
    {refusalKind::plyListNoIntegers, {QT_TRANSLATE_NOOP("Refusal", "list property %1 of element %2 requested as integers but stored as %3"), false}},
    {refusalKind::plyEntryTooLarge, {QT_TRANSLATE_NOOP("Refusal", "entry %1 of list property %2 of element %3 does not fit a 32-bit int"), false}},
    {refusalKind::plyBodyEnds, {QT_TRANSLATE_NOOP("Refusal", "the body ends in row %1 of element %2 (%3 rows declared)"), false}},
    {refusalKind::plyRowsDoNotFit, {QT_TRANSLATE_NOOP("Refusal", "element %1 declares %2 rows, more than the %3 bytes left in the file can hold"), false}},
    {refusalKind::plyBadValue, {QT_TRANSLATE_NOOP("Refusal", "bad value \"%1\" for %2 property %3 in row %4 of element %5"), false}},
    {refusalKind::plyZeroBytes, {QT_TRANSLATE_NOOP("Refusal", "row %1 of element %2 holds zero bytes where its %3 property %4 should be: the file was emptied or cut short"), false}},
    {refusalKind::plyNegativeList, {QT_TRANSLATE_NOOP("Refusal", "negative list length in row %1 of property %2 of element %3"), false}},
    {refusalKind::plyListPastEnd, {QT_TRANSLATE_NOOP("Refusal", "list of %1 entries in row %2 of element %3 runs past the end of the file"), false}},
    {refusalKind::plyNoIndexList, {QT_TRANSLATE_NOOP("Refusal", "element face has neither vertex_indices nor vertex_index"), false}},
    {refusalKind::plyBucketOutside, {QT_TRANSLATE_NOOP("Refusal", "bucket pair (%1, %2) of vertex %3 lies outside the 128 x 128 grid"), false}},
    {refusalKind::plyFaceTooFewCorners, {QT_TRANSLATE_NOOP("Refusal", "face %1 lists %2 vertices, at least 3 are needed"), false}},
    {refusalKind::plyFaceVertexOutOfRange, {QT_TRANSLATE_NOOP("Refusal", "face %1 names vertex %2, the file has %3 vertices"), false}},
    {refusalKind::plyAllFacesDegenerate, {QT_TRANSLATE_NOOP("Refusal", "all %1 faces of element face repeat a corner (the first is face %2): the file holds no triangle"), false}},
    {refusalKind::plyTrianglesNeedMemory, {QT_TRANSLATE_NOOP("Refusal", "the %1 faces of element face make %2 triangles, which need about %3 MB of memory, more than the %4 MB free"), true}},
    {refusalKind::plyTooManyTriangles, {QT_TRANSLATE_NOOP("Refusal", "the %1 faces of element face make %2 triangles, more than the %3 a mesh can hold"), true}},
    {refusalKind::stlCannotMeasure, {QT_TRANSLATE_NOOP("Refusal", "the STL data cannot be measured"), false}},
    {refusalKind::stlShorterThanHeader, {QT_TRANSLATE_NOOP("Refusal", "the STL data is shorter than its 84-byte header: %1 bytes"), false}},
    {refusalKind::stlHeaderUnreadable, {QT_TRANSLATE_NOOP("Refusal", "the STL header cannot be read"), false}},
    {refusalKind::stlCountMisfit, {QT_TRANSLATE_NOOP("Refusal", "the STL header counts %1 triangles (%2 bytes), but only %3 bytes follow it"), false}},
    {refusalKind::stlTrianglesNeedMemory, {QT_TRANSLATE_NOOP("Refusal", "the STL header counts %1 triangles, which need about %2 MB of memory, more than the %3 MB free"), true}},
    {refusalKind::stlNotRead, {QT_TRANSLATE_NOOP("Refusal", "the STL reader could not read the triangles"), false}},
    {refusalKind::meshTooLargeForMemory, {QT_TRANSLATE_NOOP("Refusal", "too large for the memory"), true}},
    {refusalKind::meshCopiesNeedMemory,
     {QT_TRANSLATE_NOOP("Refusal", "%1 triangles, at least %2 of which need copies of their corners (the mesh cannot join them), need about %3 MB of memory, more than the %4 MB free"),
      true}},
    {refusalKind::meshReaderFailed, {QT_TRANSLATE_NOOP("Refusal", "%1"), false}},
    {refusalKind::meshFileEmpty, {QT_TRANSLATE_NOOP("Refusal", "the file is empty"), false}},
    {refusalKind::meshKindNotRead, {QT_TRANSLATE_NOOP("Refusal", "the program does not read this kind of file"), false}},
    {refusalKind::meshNoVertices, {QT_TRANSLATE_NOOP("Refusal", "the file holds no vertices"), false}},
    {refusalKind::meshBytesLeftOver, {QT_TRANSLATE_NOOP("Refusal", "the %1 bytes after its data are not read"), false}},
    {refusalKind::archiveNoEntry, {QT_TRANSLATE_NOOP("Refusal", "the project archive has no file %1"), false}},
    {refusalKind::archiveEntryTooLarge, {QT_TRANSLATE_NOOP("Refusal", "%1 unpacks to %2 bytes, more than the %3 bytes a file read whole can have"), true}},
    {refusalKind::archiveEntryImplausible, {QT_TRANSLATE_NOOP("Refusal", "%1 declares %2 bytes unpacked from %3 packed bytes, more than packing can give"), false}},
    {refusalKind::archiveEntryNeedsMemory, {QT_TRANSLATE_NOOP("Refusal", "%1 unpacks to %2 MB, more than the %3 MB of memory free"), true}},
    {refusalKind::archiveEntryDamaged, {QT_TRANSLATE_NOOP("Refusal", "%1 could not be unpacked: the archive is damaged there"), false}},
    {refusalKind::archiveEntryRunsLonger, {QT_TRANSLATE_NOOP("Refusal", "%1 unpacks to more than the %2 bytes it declares"), false}},
    {refusalKind::archiveEntryEndsShort, {QT_TRANSLATE_NOOP("Refusal", "%1 unpacks to %2 bytes, fewer than the %3 bytes it declares"), false}},
    {refusalKind::archiveProjectNeedsMemory, {QT_TRANSLATE_NOOP("Refusal", "the project's %1 files unpack to %2 MB, more than the %3 MB of memory free"), true}},
    {refusalKind::archiveDescriptionNeedsMemory, {QT_TRANSLATE_NOOP("Refusal", "%1 lists %2 frames, whose records need about %3 MB of memory, more than the %4 MB free"), true}},
    {refusalKind::archiveDescriptionNoMemory, {QT_TRANSLATE_NOOP("Refusal", "%1 lists %2 frames, whose records could not be held in the memory free"), true}},
    {refusalKind::archiveDescriptionNoFrames, {QT_TRANSLATE_NOOP("Refusal", "%1 lists no frame: the project holds nothing to load"), false}},
    {refusalKind::archiveDescriptionListsNoFrames, {QT_TRANSLATE_NOOP("Refusal", "%1 declares %2 frames but lists none: the project holds nothing to load"), false}},
    {refusalKind::archiveDescriptionFrameWithoutFile, {QT_TRANSLATE_NOOP("Refusal", "%1 names no file for frame %2"), false}},
    {refusalKind::textureFrameGivesNoColour, {QT_TRANSLATE_NOOP("Refusal", "photo of frame %1: %2; the frame gives no colour"), false}},
    {refusalKind::textureNotMadeAgain, {QT_TRANSLATE_NOOP("Refusal", "it decoded when the stage began, but not again for its upload"), false}},
    {refusalKind::textureNoMemoryToPrepare, {QT_TRANSLATE_NOOP("Refusal", "there was no memory to undistort and sharpen it for its upload"), true}},
    {refusalKind::textureNotPrepared, {QT_TRANSLATE_NOOP("Refusal", "it could not be undistorted and sharpened for its upload: %1"), false}},
    {refusalKind::texturePhotoTooLargeForDriver, {QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels is larger than the %3 x %3 the graphics driver takes"), true}},
    {refusalKind::texturePhotoNotUploaded, {QT_TRANSLATE_NOOP("Refusal", "the graphics driver could not take its %1 x %2 pixels"), false}},
    {refusalKind::stageInputEmpty, {QT_TRANSLATE_NOOP("Refusal", "input scan is empty"), false}},
    {refusalKind::stageInputDataEmpty, {QT_TRANSLATE_NOOP("Refusal", "input data is empty"), false}},
    {refusalKind::stageInputScanMissing, {QT_TRANSLATE_NOOP("Refusal", "input scan is missing"), false}},
    {refusalKind::stageInputNoExtent, {QT_TRANSLATE_NOOP("Refusal", "input scan has no extent: all its points coincide"), false}},
    {refusalKind::stageResolutionNotPositive, {QT_TRANSLATE_NOOP("Refusal", "iso-surface resolution must be greater than 0"), false}},
    {refusalKind::stageResolutionTooFine, {QT_TRANSLATE_NOOP("Refusal", "iso-surface resolution %1 is too fine for the scans' extent %2: it needs octree depth %3, at most %4 is possible"), true}},
    {refusalKind::stageReconstructionNeedsMemory, {QT_TRANSLATE_NOOP("Refusal", "the reconstruction at resolution %1 needs about %2 GB of memory, more than this machine has (%3 GB); choose a coarser resolution"), true}},
    {refusalKind::stageEmptyMesh, {QT_TRANSLATE_NOOP("Refusal", "poisson reconstruction failed: empty mesh"), false}},
    {refusalKind::stageIsoValueNotFinite, {QT_TRANSLATE_NOOP("Refusal", "poisson reconstruction failed: the iso value is not finite"), false}},
    {refusalKind::stageFloorNeedsFaces, {QT_TRANSLATE_NOOP("Refusal", "floor detection needs a mesh with faces"), false}},
    {refusalKind::stageFloorTooFewVertices, {QT_TRANSLATE_NOOP("Refusal", "floor detection found fewer than 3 vertices near the floor"), false}},
    {refusalKind::stageNoBasementOutline, {QT_TRANSLATE_NOOP("Refusal", "no basement outline can hold the bottom of the model"), false}},
    {refusalKind::stageRemeshLengthNotPositive, {QT_TRANSLATE_NOOP("Refusal", "the remeshing edge length must be above 0"), false}},
    {refusalKind::stageRemeshNoMemory, {QT_TRANSLATE_NOOP("Refusal", "remeshing ran out of memory"), true}},
    {refusalKind::stageNoPhotos, {QT_TRANSLATE_NOOP("Refusal", "the model was not made from scans with photos: there is nothing to texture it with"), false}},
    {refusalKind::stageNoMemory, {QT_TRANSLATE_NOOP("Refusal", "the memory it needed could not be allocated"), true}},
    {refusalKind::stageInternalError, {QT_TRANSLATE_NOOP("Refusal", "an internal error stopped it: %1"), false}},
    {refusalKind::stageEndedWithCode, {QT_TRANSLATE_NOOP("Refusal", "it ended with code %1 and gave no reason"), false}},
    {refusalKind::stageSurfaceCoarserThanAsked, {QT_TRANSLATE_NOOP("Refusal", "the surface follows the scans to about %1 mm, not the %2 mm asked for: their points lie too far apart for finer detail"), false}},
};

// Evaluated by the compiler through the static_assert below, so a table out of step with the
// enumeration never reaches a running program. It compares kinds and positions only; whether a
// sentence and its flag suit their kind is left to whoever edits the row.
constexpr bool inOrder()
{
    // Row i must hold the kind whose numeric value is i. Row 0 is none, row 1 photoNoKnownFormat,
    // row 2 photoFormatNotTaken; with the last two swapped, i = 1 would find the value 2 and
    // return false. A row left out in the middle fails the same way, because the rows after it
    // move up by one.
    for (std::size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    // The loop alone would accept a table that lacks its last rows, since the rows present still
    // match their positions. Comparing the number of rows with refusalKind::count catches that.
    // This needs count to stay the last enumerator, directly after the final real kind, and the
    // enumerators to run from 0 without gaps.
    return sizeof kKinds / sizeof kKinds[0] == static_cast<std::size_t>(refusalKind::count);
}
// The direct indexing in refusalKindInfoOf rests on this check: without it, a misplaced row would
// silently give a refusal another kind's sentence and flag.
static_assert(inOrder(), "every kind has its place in the table, in the enumeration's order");

// Stands in for values outside the table, with the same content as the row for none. It is a
// constant at namespace scope because the lookup returns a reference, which must not point to a
// temporary.
constexpr refusalKindInfo kNoKind = {"", false};

} // namespace

// Constant-time lookup by position. The reference stays valid for the whole run, since both
// possible targets have static storage, so refusal::pattern() can pass on the bare pointer to the
// sentence without copying it.
const refusalKindInfo& refusalKindInfoOf(refusalKind kind)
{
    // The conversion to an unsigned type lets one comparison cover both ends: a negative value
    // would become a very large index and fail the upper bound as well.
    const auto index = static_cast<std::size_t>(kind);
    // The bound is strict because count is the number of rows and has no row of its own; indexing
    // with it would read one past the end. Such a value gets the empty sentence and a false flag,
    // so refusal::text() yields an empty string for it instead of failing.
    return index < static_cast<std::size_t>(refusalKind::count) ? kKinds[index].info : kNoKind;
}

} // namespace qelta::types

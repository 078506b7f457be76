/*
 * Reads PLY meshes, text or binary, into an OpenMesh importer. readHeader turns the header into
 * two lists of property descriptors, one for vertices and one for faces, whose order is the order
 * of values in a record; the body readers walk these lists and act on each descriptor's role. A
 * read parses the header twice: first to settle the options with the caller, then from the start
 * again to place the stream at the body. The lists, counts and file options are state of the
 * reader that a header parse rewrites, even in const methods, so one reader must not serve two
 * reads at once.
 */
#include "scanner/clouds/PLYReaderMod.h"

#include <OpenMesh/Core/Mesh/BaseKernel.hh>
#include <OpenMesh/Core/System/omstream.hh>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

namespace OpenMesh::IO {

namespace {

// A colour channel given as a float in 0..1: scaled to 0..255 and clamped there, NaN as 0 (a
// cast of a value outside int would be undefined).
int colourFromFloat(float f)
{
    if (!(f > 0.0f))
        return 0;
    // 0.5 gives 127.5, cut to 127; the test for 1 comes first, so infinity never reaches the cast.
    return f >= 1.0f ? 255 : static_cast<int>(f * 255.0f);
}

const char* const truncatedBody = "[PLYReader] : File ends before all declared vertices and faces were read";
const char* const badValue = "[PLYReader] : Bad value in the body of the file";

void trimLeft(std::string& s)
{
    const std::size_t at = s.find_first_not_of(" \t\n\v\f\r");
    s.erase(0, at == std::string::npos ? s.size() : at);
}

void trimRight(std::string& s)
{
    const std::size_t at = s.find_last_not_of(" \t\n\v\f\r");
    s.erase(at == std::string::npos ? 0 : at + 1);
}

// These names get a fixed role in readHeader; any other vertex property is custom in a text file
// and skipped in a binary one.
bool isSpecialVertexName(const std::string& name)
{
    static const char* const names[] = {"x", "y", "z", "u", "s", "v", "t", "nx", "ny", "nz", "red", "green", "blue",
                                        "diffuse_red", "diffuse_green", "diffuse_blue", "alpha"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

bool isFloatType(PLYReaderMod::PlyValueType t)
{
    return t == PLYReaderMod::Float32 || t == PLYReaderMod::Float;
}

// Reports why a body read stopped: the data ended, or a word was not a number.
bool bodyFailure(std::istream& in)
{
    omerr() << (in.eof() ? truncatedBody : badValue) << std::endl;
    return false;
}

// The attributes the caller asked for; a colour component keeps its low byte.
void setVertexAttributes(OpenMesh::IO::BaseImporter& importer, const OpenMesh::IO::Options& options,
                         OpenMesh::VertexHandle vh, const OpenMesh::Vec3f& normal, const OpenMesh::Vec2f& texCoord,
                         const int (&colour)[4])
{
    using OpenMesh::IO::Options;
    // The options are what read left after matching the file with the caller's wish, so a file's
    // normals go unset when nobody asked for them, though their values were still read past.
    if (options.check(Options::VertexNormal))
        importer.set_normal(vh, normal);
    if (options.check(Options::VertexTexCoord))
        importer.set_texcoord(vh, texCoord);
    if (options.check(Options::VertexColor))
        importer.set_color(vh, OpenMesh::Vec4uc(static_cast<unsigned char>(colour[0] & 0xff),
                                                static_cast<unsigned char>(colour[1] & 0xff),
                                                static_cast<unsigned char>(colour[2] & 0xff),
                                                static_cast<unsigned char>(colour[3] & 0xff)));
}

template <class T>
T extractNumber(std::istream& in)
{
    if constexpr (sizeof(T) == 1) {
        // 8-bit values are written as decimal numbers, not as characters
        int v = 0;
        in >> v;
        // The mask keeps the low byte: -1 becomes 255, which is -1 again as signed char, and 300
        // becomes 44.
        return static_cast<T>(v & 0xff);
    } else {
        T v{};
        in >> v;
        return v;
    }
}

// Lookup is by name and type together: a property of the same name and another type is left
// alone and a second one is added.
template <class Handle>
void findOrAdd(BaseKernel& kernel, Handle& ph, const std::string& name)
{
    if (!kernel.get_property_handle(ph, name))
        kernel.add_property(ph, name);
}

template <class T, class Handle>
void storeCustomScalar(std::istream& in, BaseKernel& kernel, Handle ph, int index, const std::string& name)
{
    findOrAdd(kernel, ph, name);
    const T v = extractNumber<T>(in);
    // A value that failed to parse is not stored; the stream stays failed, so the loop over the
    // vertices or faces sees it once the record ends.
    if (!in.fail())
        kernel.property(ph)[index] = v;
}

template <class T, class Handle>
void storeCustomList(std::istream& in, BaseKernel& kernel, Handle ph, int index, const std::string& name)
{
    findOrAdd(kernel, ph, name);
    int n = 0;
    in >> n;
    std::vector<T> values;
    // The list grows value by value and is never sized from n, so a huge count in the file costs
    // no memory before its values arrive. A count of 0 or below stores an empty list.
    for (int k = 0; k < n; ++k) {
        const T v = extractNumber<T>(in);
        if (in.fail())
            return;
        values.push_back(v);
    }
    if (!in.fail())
        kernel.property(ph)[index] = std::move(values);
}

template <class T>
void readCustomValue(std::istream& in, BaseKernel& kernel, bool onFace, int index, const std::string& name,
                     bool isList)
{
    // The handle's type fixes both the element and the value type, so each combination needs its
    // own default-made handle; storeCustomScalar and storeCustomList resolve it by name.
    if (onFace) {
        if (isList)
            storeCustomList<T>(in, kernel, FPropHandleT<std::vector<T>>(), index, name);
        else
            storeCustomScalar<T>(in, kernel, FPropHandleT<T>(), index, name);
    } else {
        if (isList)
            storeCustomList<T>(in, kernel, VPropHandleT<std::vector<T>>(), index, name);
        else
            storeCustomScalar<T>(in, kernel, VPropHandleT<T>(), index, name);
    }
}

// Picks the element type of a custom property by its value type; false for an unknown type.
bool dispatchCustom(std::istream& in, BaseKernel& kernel, bool onFace, int index, const std::string& name,
                    PLYReaderMod::PlyValueType type, bool isList)
{
    using P = PLYReaderMod;
    // Nothing is read for an unknown type, so on false the caller must step over the property
    // itself, as readAsciiBody does, or the next property would start at the wrong word.
    switch (type) {
    case P::Int8: case P::Char: readCustomValue<signed char>(in, kernel, onFace, index, name, isList); return true;
    case P::Uint8: case P::Uchar: readCustomValue<unsigned char>(in, kernel, onFace, index, name, isList); return true;
    case P::Int16: case P::Short: readCustomValue<short>(in, kernel, onFace, index, name, isList); return true;
    case P::Uint16: case P::Ushort: readCustomValue<unsigned short>(in, kernel, onFace, index, name, isList); return true;
    case P::Int32: case P::Int: readCustomValue<int>(in, kernel, onFace, index, name, isList); return true;
    case P::Uint32: case P::Uint: readCustomValue<unsigned int>(in, kernel, onFace, index, name, isList); return true;
    case P::Float32: case P::Float: readCustomValue<float>(in, kernel, onFace, index, name, isList); return true;
    case P::Float64: case P::Double: readCustomValue<double>(in, kernel, onFace, index, name, isList); return true;
    default: return false;
    }
}

} // namespace

PLYReaderMod::PLYReaderMod()
{
    // Indexed by the enumerator's number, so the order must follow the enum's: from slot 1 four
    // types of one byte, four of two, six of four and two of eight. A type left without an entry
    // counts as size 0 in sizeOf and bodyFits.
    const std::size_t sizes[] = {0, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 8, 8};
    for (std::uint32_t t = Int8; t <= Double; ++t)
        scalarSize_[PlyValueType(t)] = sizes[t];
}

// ---------------------------------------------------------------------------------------------
// header

PLYReaderMod::PlyValueType PLYReaderMod::propertyTypeOf(const std::string& a, const std::string& b)
{
    static const std::pair<const char*, PlyValueType> order[] = {
        {"float32", Float32}, {"float64", Float64}, {"float", Float}, {"double", Double},
        {"int8", Int8},       {"uint8", Uint8},     {"char", Char},   {"uchar", Uchar},
        {"int32", Int32},     {"uint32", Uint32},   {"int", Int},     {"uint", Uint},
        {"int16", Int16},     {"uint16", Uint16},   {"short", Short}, {"ushort", Ushort},
    };
    for (const auto& [word, type] : order)
        if (a == word || b == word)
            return type;
    return Unrecognised;
}

std::string PLYReaderMod::propertyNameOf(const std::string& a, const std::string& b)
{
    // The type may stand before or after the name: "float x" and "x float" both give the name x
    // and the type Float. Passing one word twice asks whether that word alone is a type.
    if (propertyTypeOf(a, a) != Unrecognised)
        return b;
    if (propertyTypeOf(b, b) != Unrecognised)
        return a;
    std::cerr << "Unsupported entry type" << std::endl;
    return "Unsupported";
}

bool PLYReaderMod::readHeader(std::istream& in) const
{
    // Start clean: read and the body reader each parse the header, and without the reset the
    // second pass would list every property twice.
    options_ = 0;
    vertexProperties_.clear();
    faceProperties_.clear();

    std::string line;
    std::getline(in, line);
    trimRight(line);
    trimLeft(line);
    if (line != "ply" && line != "PLY")
        return false;

    vertexCount_ = 0;
    faceCount_ = 0;
    vertexDimension_ = 0;
    std::string element;

    std::string keyword, format;
    float version = 0;
    in >> keyword >> format >> version;
    if (in.fail()) {
        omerr() << "Defect PLY header detected" << std::endl;
        return false;
    }
    if (format == "ascii") {
        options_ &= ~Options::Binary;
    } else if (format == "binary_little_endian") {
        options_ |= Options::Binary | Options::LSB;
    } else if (format == "binary_big_endian") {
        options_ |= Options::Binary | Options::MSB;
    } else {
        omerr() << "Unsupported PLY format: " << format << std::endl;
        return false;
    }
    const bool binary = (options_ & Options::Binary) != 0;

    // The bodies read all vertex records, then all face records, so any other layout (a face
    // element first, or records of an element whose layout the header drops before them) would
    // be read from the wrong bytes: such files are refused.
    std::vector<std::string> elementsSoFar;
    auto refuseLayout = [&](const std::string& why) {
        omerr() << "[PLYReader] : " << why << std::endl;
        return false;
    };

    // Taken before the keyword is read, so it names the end of the line before; the start of a
    // binary body is counted from the last such position.
    std::streampos position = in.tellg();
    in >> keyword;
    while (keyword != "end_header") {
        if (keyword == "comment") {
            // The whole line goes, or a word such as element inside a comment would be taken for a
            // keyword.
            std::getline(in, line);
        } else if (keyword == "element") {
            in >> element;
            if (element == "vertex" || element == "face") {
                // A vertex element must be the very first, and a face element may follow only
                // vertex elements. So vertex, face, edge is taken, as the bodies stop after the
                // faces and never reach the edges, while edge, vertex is refused, since the edge
                // records would lie in front.
                const bool allowed = element == "vertex"
                                         ? elementsSoFar.empty()
                                         : std::all_of(elementsSoFar.begin(), elementsSoFar.end(),
                                                       [](const std::string& e) { return e == "vertex"; });
                if (!allowed)
                    return refuseLayout("element " + element + " after element " + elementsSoFar.back() +
                                        " is not supported");
                in >> (element == "vertex" ? vertexCount_ : faceCount_);
            } else {
                omerr() << "PLY header unsupported element type: " << element << std::endl;
            }
            elementsSoFar.push_back(element);
        } else if (keyword == "property") {
            std::string a;
            in >> a;
            const bool known = element == "vertex" || element == "face";
            if (a == "list") {
                std::string countWord, entryWord, name;
                in >> countWord >> entryWord >> name;
                // List counts of one byte are the only ones taken, which also bounds a binary list
                // at 255 entries.
                PlyValueType countType = countWord == "uint8" ? Uint8 : countWord == "uchar" ? Uchar : Unrecognised;
                if (countType == Unrecognised) {
                    omerr() << "Unsupported Index type for property list: " << countWord << std::endl;
                    // Records of other elements are never read, so only a list inside a vertex or
                    // face record has to be refused here.
                    if (known)
                        return refuseLayout("cannot skip list " + name + " of element " + element);
                } else {
                    PlyPropertyDescriptor d;
                    d.role = Custom;
                    d.valueType = propertyTypeOf(entryWord, entryWord);
                    d.name = name;
                    d.listIndexType = countType;
                    if (d.valueType == Unrecognised) {
                        omerr() << "Unsupported Entry type for property list: " << entryWord << std::endl;
                        // In text every entry is one word and can be passed over whatever its
                        // type; in binary the entry size is needed.
                        if (known && binary)
                            return refuseLayout("cannot skip list " + name + " of element " + element);
                    }
                    if (element == "vertex") {
                        if (binary) {
                            omerr() << "property " << name << " belongs to unsupported element " << element << std::endl;
                            // It is still put in the list below: the body has to step over its
                            // bytes to reach the next property.
                            d.role = Unsupported;
                        }
                        vertexProperties_.push_back(d);
                    } else if (element == "face") {
                        if (name == "vertex_indices" || name == "vertex_index") {
                            d.role = VertexIndices;
                            // A face gets its handle only when its index list is read, so custom
                            // values in front of the list have nothing to be stored under. The
                            // body steps over them.
                            if (!faceProperties_.empty()) {
                                omerr() << "Custom face Properties defined, before 'vertex_indices' property was "
                                           "defined. They will be skipped"
                                        << std::endl;
                                for (auto& f : faceProperties_)
                                    f.role = Unsupported;
                            }
                        } else if (binary) {
                            omerr() << "Custom list properties per face not supported with binary files" << std::endl;
                            d.role = Unsupported;
                        }
                        faceProperties_.push_back(d);
                    } else {
                        omerr() << "property " << name << " belongs to unsupported element " << element << std::endl;
                    }
                }
            } else {
                std::string b;
                in >> b;
                PlyPropertyDescriptor d;
                d.valueType = propertyTypeOf(a, b);
                d.name = propertyNameOf(a, b);
                bool special = false;
                if (element == "vertex" && isSpecialVertexName(d.name)) {
                    special = true;
                    const std::string& n = d.name;
                    if (n == "x" || n == "y" || n == "z") {
                        d.role = n == "x" ? PositionX : n == "y" ? PositionY : PositionZ;
                        // Counts the coordinates declared; readAsciiBody goes on only when there
                        // are exactly 3.
                        ++vertexDimension_;
                    } else if (n == "nx" || n == "ny" || n == "nz") {
                        d.role = n == "nx" ? NormalX : n == "ny" ? NormalY : NormalZ;
                        options_ |= Options::VertexNormal;
                    } else if (n == "u" || n == "s" || n == "v" || n == "t") {
                        d.role = (n == "u" || n == "s") ? TexCoordU : TexCoordV;
                        options_ |= Options::VertexTexCoord;
                    } else {
                        if (n == "alpha") {
                            d.role = ColorAlpha;
                            options_ |= Options::ColorAlpha;
                        } else {
                            d.role = (n == "red" || n == "diffuse_red")       ? ColorRed
                                     : (n == "green" || n == "diffuse_green") ? ColorGreen
                                                                                : ColorBlue;
                        }
                        options_ |= Options::VertexColor;
                        // Colour given as a float is noted for the caller; the bodies go by each
                        // descriptor's own type, so integer and float channels may be mixed.
                        if (isFloatType(d.valueType))
                            options_ |= Options::ColorFloat;
                    }
                    d.name.clear();
                }
                if (!special) {
                    if (binary) {
                        omerr() << "Custom Properties not supported in binary files. Skipping" << std::endl;
                        d.role = Unsupported;
                    } else {
                        d.role = Custom;
                        options_ |= Options::Custom;
                    }
                }
                // a binary value of unknown size cannot be stepped over
                if (known && binary && d.valueType == Unrecognised)
                    return refuseLayout("cannot skip property " + d.name + " of element " + element);
                if (element == "vertex")
                    vertexProperties_.push_back(d);
                else if (element == "face")
                    faceProperties_.push_back(d);
                else if (!binary)
                    omerr() << "Properties not supported in element " << element << std::endl;
            }
        } else {
            omlog() << "Unsupported keyword : " << keyword << std::endl;
        }

        position = in.tellg();
        in >> keyword;
        // Without this test a header that lacks end_header would loop forever, as a failed stream
        // leaves no new keyword.
        if (in.fail()) {
            omerr() << "Error while reading PLY file header" << std::endl;
            return false;
        }
    }

    // The body follows "\nend_header\n": a line feed, the ten letters and a line feed.
    if (binary)
        in.seekg(position + std::streamoff(12));
    return true;
}

// ---------------------------------------------------------------------------------------------
// stream and file reads

bool PLYReaderMod::read(std::istream& in, BaseImporter& importer, Options& options)
{
    if (!in.good()) {
        omerr() << "[PLYReader] : cannot not use stream" << std::endl;
        return false;
    }
    if (!readHeader(in))
        return false;
    // The first pass only served to learn the file's options. The body reader parses the header
    // again from offset 0, so the stream must be seekable and hold the PLY from its first byte.
    in.clear();
    in.seekg(0, std::ios::beg);

    userOptions_ = options;
    Options result;
    // An attribute is kept when the file has it and the caller asked for it. A caller asking for
    // normals and colours of a file with normals alone gets VertexNormal back.
    for (Options::value_type bit : {Options::VertexNormal, Options::VertexTexCoord, Options::VertexColor,
                                    Options::FaceColor, Options::Custom})
        if ((options_ & bit) && (userOptions_ & bit))
            result += bit;
    // These describe the file itself and are reported whether asked for or not.
    for (Options::value_type bit : {Options::Binary, Options::ColorFloat})
        if (options_ & bit)
            result += bit;
    // The caller's request is overwritten with the answer. loadCloudPoints relies on this: when
    // VertexNormal is gone it has the normals computed from the faces.
    options = result;

    return (options_ & Options::Binary) ? readBinaryBody(in, importer, options) : readAsciiBody(in, importer, options);
}

bool PLYReaderMod::read(const std::string& fileName, BaseImporter& importer, Options& options)
{
    std::ifstream in(fileName.c_str(), std::ios::in | std::ios::binary);
    if (!in.is_open() || !in.good()) {
        omerr() << "[PLYReader] : cannot not open file " << fileName << std::endl;
        return false;
    }
    const bool ok = read(in, importer, options);
    in.close();
    return ok;
}

bool PLYReaderMod::can_u_read(const std::string& fileName) const
{
    if (!BaseReader::can_u_read(fileName))
        return false;
    std::ifstream in(fileName.c_str());
    // The probe parses into the reader's own header state and so replaces what an earlier read
    // left there.
    return in.is_open() && readHeader(in);
}

// The smallest record of each element times its count must fit the bytes after the header;
// this keeps a header that declares more than the file holds from reserving memory for it.
bool PLYReaderMod::bodyFits(std::istream& in) const
{
    // A stream that cannot tell its position is let through; missing data then shows as a failed
    // read in the body.
    const std::streampos start = in.tellg();
    if (start == std::streampos(-1))
        return true;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(start);
    if (end == std::streampos(-1))
        return true;
    const std::uint64_t left = end > start ? std::uint64_t(end - start) : 0;
    const bool binary = (options_ & Options::Binary) != 0;
    auto minRecord = [&](const std::vector<PlyPropertyDescriptor>& props) {
        std::uint64_t n = 0;
        for (const auto& p : props) {
            // A list is counted with its length field alone, as it may be empty; in text any value
            // takes at least a digit and a separator. Three binary floats make 12 bytes and a
            // uchar list 1, so 100 such vertices and 50 such faces need 1250 bytes.
            const auto it = scalarSize_.find(p.listIndexType != Unrecognised ? p.listIndexType : p.valueType);
            n += binary ? (it == scalarSize_.end() ? 0 : it->second) : 2;
        }
        // A record without properties still counts as 1 byte, or 2 characters, so that a huge
        // count of empty records is refused as well.
        return std::max<std::uint64_t>(n, binary ? 1 : 2);
    };
    const std::uint64_t need = std::uint64_t(vertexCount_) * minRecord(vertexProperties_) +
                               std::uint64_t(faceCount_) * minRecord(faceProperties_);
    // The last word of a text file may lack its separator: "1 2 3" has 5 characters for a need of
    // 6.
    return binary ? need <= left : need <= left + 1;
}

// ---------------------------------------------------------------------------------------------
// ASCII body

void PLYReaderMod::consumeAsciiProperty(std::istream& in, const PlyPropertyDescriptor& p) const
{
    std::string word;
    if (p.listIndexType == Unrecognised) {
        in >> word;
        return;
    }
    unsigned int n = 0;
    in >> n;
    // The loop's condition does the reading; it ends early when the stream fails, so a count too
    // large for the file does not spin.
    for (unsigned int k = 0; k < n && in >> word; ++k) {
    }
}

// Both bodies start over from the header, and neither is read unless the declared counts fit the bytes present.
bool PLYReaderMod::readHeaderBeforeBody(std::istream& in) const
{
    if (!readHeader(in)) {
        omerr() << "[PLYReader] : Unable to parse header\n";
        return false;
    }
    // This must come before the reserve calls of the two bodies, which take the counts at their
    // word.
    if (!bodyFits(in)) {
        omerr() << truncatedBody << std::endl;
        return false;
    }
    return true;
}

bool PLYReaderMod::readAsciiBody(std::istream& in, BaseImporter& importer, const Options& options) const
{
    if (!readHeaderBeforeBody(in))
        return false;
    importer.reserve(vertexCount_, 0, faceCount_);
    if (vertexDimension_ != 3) {
        omerr() << "[PLYReader] : Only vertex dimension 3 is supported." << std::endl;
        return false;
    }
    BaseKernel* kernel = importer.kernel();
    const bool wantCustom = options.check(Options::Custom) && kernel;

    for (unsigned int i = 0; i < vertexCount_; ++i) {
        // Added before its values are read, since custom properties are stored under its index as
        // they are met; the position follows once the record is whole.
        const VertexHandle vh = importer.add_vertex();
        Vec3f position(0.f, 0.f, 0.f), normal(0.f, 0.f, 0.f);
        Vec2f texCoord(0.f, 0.f);
        // Alpha defaults to 255, so a file with red, green and blue alone gives opaque vertices.
        int colour[4] = {0, 0, 0, 255};
        for (const auto& p : vertexProperties_) {
            switch (p.role) {
            // The subtraction needs the roles of one group to be consecutive in the enum:
            // PositionY - PositionX is 1, the y slot.
            case PositionX: case PositionY: case PositionZ: in >> position[p.role - PositionX]; break;
            case TexCoordU: case TexCoordV: in >> texCoord[p.role - TexCoordU]; break;
            case NormalX: case NormalY: case NormalZ: in >> normal[p.role - NormalX]; break;
            case ColorRed: case ColorGreen: case ColorBlue: case ColorAlpha:
                if (isFloatType(p.valueType)) {
                    float f = 0;
                    in >> f;
                    colour[p.role - ColorRed] = colourFromFloat(f);
                } else {
                    in >> colour[p.role - ColorRed];
                }
                break;
            case Custom:
                if (wantCustom) {
                    if (!dispatchCustom(in, *kernel, false, vh.idx(), p.name, p.valueType,
                                        p.listIndexType != Unrecognised)) {
                        std::cerr << "unsupported type" << std::endl;
                        consumeAsciiProperty(in, p);
                    }
                } else {
                    consumeAsciiProperty(in, p);
                }
                break;
            default: consumeAsciiProperty(in, p); break;
            }
        }
        // One test per vertex is enough, because a failed stream stays failed and later reads do
        // nothing. Vertices added so far stay in the importer.
        if (in.fail())
            return bodyFailure(in);
        importer.set_point(vh, position);
        setVertexAttributes(importer, options, vh, normal, texCoord, colour);
    }

    BaseImporter::VHandles handles;
    for (unsigned int i = 0; i < faceCount_; ++i) {
        // Stays invalid until the index list has been added, and after it too if add_face gives
        // back an invalid handle; custom values are then read past instead of stored.
        FaceHandle fh;
        for (const auto& p : faceProperties_) {
            if (p.role == VertexIndices) {
                unsigned int n = 0;
                in >> n;
                handles.clear();
                for (unsigned int k = 0; k < n; ++k) {
                    unsigned int index = 0;
                    // The indices are pushed one at a time, so the count alone reserves nothing; a
                    // word that is no number ends the loop and the test after it gives up the
                    // read.
                    if (!(in >> index))
                        break;
                    handles.push_back(VertexHandle(static_cast<int>(index)));
                }
                if (in.fail())
                    return bodyFailure(in);
                fh = importer.add_face(handles);
            } else if (p.role == Custom && wantCustom && fh.is_valid()) {
                if (!dispatchCustom(in, *kernel, true, fh.idx(), p.name, p.valueType, p.listIndexType != Unrecognised)) {
                    std::cerr << "unsupported type" << std::endl;
                    consumeAsciiProperty(in, p);
                }
            } else {
                consumeAsciiProperty(in, p);
            }
        }
        if (in.fail())
            return bodyFailure(in);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// binary body

void PLYReaderMod::readRaw(std::istream& in, void* out, std::size_t n) const
{
    in.read(static_cast<char*>(out), std::streamsize(n));
    // Reversing puts a big-endian value into the order of a little-endian machine, which the code
    // takes as its host: bytes 3F 80 00 00 become 00 00 80 3F, the float 1. Little-endian files
    // are used as they lie.
    if ((options_ & Options::MSB) && n > 1) {
        auto* p = static_cast<unsigned char*>(out);
        std::reverse(p, p + n);
    }
}

void PLYReaderMod::skipBytes(std::istream& in, std::size_t n) const
{
    // scratch holds the largest scalar; a larger count is skipped in pieces
    while (n > 0 && in) {
        const std::size_t k = std::min<std::size_t>(n, sizeof scratch_);
        in.read(scratch_, std::streamsize(k));
        n -= k;
    }
}

namespace {
std::size_t sizeOf(const std::map<PLYReaderMod::PlyValueType, std::size_t>& sizes, PLYReaderMod::PlyValueType t)
{
    // Size 0 makes skipBytes do nothing; readHeader refuses binary vertex and face properties of
    // unknown type, so their sizes are known here.
    const auto it = sizes.find(t);
    return it == sizes.end() ? 0 : it->second;
}
} // namespace

float PLYReaderMod::readFloatValue(std::istream& in, PlyValueType type) const
{
    if (type == Float32 || type == Float) {
        float v = 0;
        readRaw(in, &v, 4);
        return v;
    }
    std::cerr << "unsupported conversion type to float: " << type << std::endl;
    // Stepping over the value by its own size keeps the next property at its right byte, though
    // this one counts as 0. A double is passed with all its 8 bytes, not 4.
    skipBytes(in, sizeOf(scalarSize_, type));
    return 0.f;
}

double PLYReaderMod::readDoubleValue(std::istream& in, PlyValueType type) const
{
    if (type == Float64 || type == Double) {
        double v = 0;
        readRaw(in, &v, 8);
        return v;
    }
    std::cerr << "unsupported conversion type to double: " << type << std::endl;
    skipBytes(in, sizeOf(scalarSize_, type));
    return 0.0;
}

int PLYReaderMod::readSignedValue(std::istream& in, PlyValueType type) const
{
    switch (type) {
    case Int8: case Char: {
        signed char v = 0;
        if (options_ & Options::MSB)
            omerr() << "Not defined for type signed char" << std::endl;
        readRaw(in, &v, 1);
        return v;
    }
    case Int16: case Short: { std::int16_t v = 0; readRaw(in, &v, 2); return v; }
    case Int32: case Int: { std::int32_t v = 0; readRaw(in, &v, 4); return v; }
    default:
        std::cerr << "unsupported conversion type to int: " << type << std::endl;
        skipBytes(in, sizeOf(scalarSize_, type));
        return 0;
    }
}

unsigned int PLYReaderMod::readUnsignedValue(std::istream& in, PlyValueType type) const
{
    switch (type) {
    case Uint8: case Uchar: { std::uint8_t v = 0; readRaw(in, &v, 1); return v; }
    case Uint16: case Ushort: { std::uint16_t v = 0; readRaw(in, &v, 2); return v; }
    case Uint32: case Uint: { std::uint32_t v = 0; readRaw(in, &v, 4); return v; }
    default:
        std::cerr << "unsupported conversion type to unsigned int: " << type << std::endl;
        skipBytes(in, sizeOf(scalarSize_, type));
        return 0;
    }
}

int PLYReaderMod::readIntegerAsInt(std::istream& in, PlyValueType type) const
{
    switch (type) {
    // 16-bit values are taken too: files with more than 255 but fewer than 65 536 vertices
    // commonly store their face indices as ushort
    case Int8: case Char: case Int16: case Short: case Int32: case Int: return readSignedValue(in, type);
    case Uint8: case Uchar: case Uint16: case Ushort: case Uint32: case Uint:
        // A Uint32 above 2147483647 turns negative here; for a colour only the low byte counts in
        // the end, which the cast leaves alone.
        return static_cast<int>(readUnsignedValue(in, type));
    default:
        std::cerr << "unsupported conversion type to int: " << type << std::endl;
        skipBytes(in, sizeOf(scalarSize_, type));
        return 0;
    }
}

unsigned int PLYReaderMod::readIntegerAsUnsigned(std::istream& in, PlyValueType type) const
{
    switch (type) {
    case Int8: case Char: case Int16: case Short: case Int32: case Int:
        // -1 becomes 4294967295 and is cast back to -1 when readBinaryFaces makes a vertex handle
        // of it.
        return static_cast<unsigned int>(readSignedValue(in, type));
    case Uint8: case Uchar: case Uint16: case Ushort: case Uint32: case Uint: return readUnsignedValue(in, type);
    default:
        std::cerr << "unsupported conversion type to unsigned int: " << type << std::endl;
        skipBytes(in, sizeOf(scalarSize_, type));
        return 0;
    }
}

void PLYReaderMod::skipBinaryProperty(std::istream& in, const PlyPropertyDescriptor& p) const
{
    const std::size_t size = sizeOf(scalarSize_, p.valueType);
    if (p.listIndexType == Unrecognised) {
        skipBytes(in, size);
        return;
    }
    // The length has to be read even for an unwanted list, as nothing else tells where it ends.
    const unsigned int n = readUnsignedValue(in, p.listIndexType);
    for (unsigned int k = 0; k < n && in; ++k)
        skipBytes(in, size);
}

// Vertex records of fixed size whose values need no conversion message (little-endian, every
// property a scalar of known size, positions, normals and texture coordinates as floats) are
// read a block of records at a time and decoded from memory; the values and the importer calls
// are those of the value-by-value loop. A vertex without properties (a record of no bytes) is
// left to that loop too.
bool PLYReaderMod::vertexBlocksApply() const
{
    // Big-endian values need the swap in readRaw, and a record of 0 bytes would make
    // readVertexBlocks divide by zero.
    if ((options_ & Options::MSB) || vertexProperties_.empty())
        return false;
    for (const auto& p : vertexProperties_) {
        // Compares by the enum's order: PositionX to PositionZ must be its first roles and each
        // other group must be unbroken.
        const bool floatRole = p.role <= PositionZ || (p.role >= TexCoordU && p.role <= TexCoordV) ||
                               (p.role >= NormalX && p.role <= NormalZ);
        const bool colourRole = p.role >= ColorRed && p.role <= ColorAlpha;
        // Doubles as colour go to the slow loop, where readIntegerAsInt reports them and steps
        // over them. A property that is neither may have any known scalar type, since only its
        // size matters.
        if (p.listIndexType != Unrecognised || sizeOf(scalarSize_, p.valueType) == 0 ||
            (floatRole && !isFloatType(p.valueType)) ||
            (colourRole && (p.valueType == Float64 || p.valueType == Double)))
            return false;
    }
    return true;
}

bool PLYReaderMod::readVertexBlocks(std::istream& in, BaseImporter& importer, const Options& options) const
{
    struct field {
        PlyPropertyRole role;
        PlyValueType type;
        std::size_t offset;
    };
    std::vector<field> fields;
    std::size_t record = 0;
    for (const auto& p : vertexProperties_) {
        // The offset is the sum of the sizes before it: float x, y, z and uchar red lie at 0, 4, 8
        // and 12 in a record of 13 bytes.
        fields.push_back({p.role, p.valueType, record});
        record += sizeOf(scalarSize_, p.valueType);
    }
    // As many whole records as fit 1 MiB: 80659 of 13 bytes. At least one, so a longer record
    // still makes progress.
    const std::size_t blockRecords = std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(record, 1));
    std::vector<unsigned char> block(blockRecords * record);
    for (unsigned int i = 0; i < vertexCount_;) {
        // Never more than the vertices left, so the last block does not eat into the faces behind
        // it.
        const std::size_t want = std::min<std::size_t>(blockRecords, vertexCount_ - i);
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(want * record));
        // After a short read only complete records are decoded; 30 bytes of 13-byte records give
        // 2.
        const std::size_t whole = std::size_t(in.gcount()) / record;
        for (std::size_t r = 0; r < whole; ++r, ++i) {
            const unsigned char* rec = block.data() + r * record;
            Vec3f position(0.f, 0.f, 0.f), normal(0.f, 0.f, 0.f);
            Vec2f texCoord(0.f, 0.f);
            int colour[4] = {0, 0, 0, 255};
            for (const field& f : fields) {
                const unsigned char* v = rec + f.offset;
                switch (f.role) {
                // Copied, not cast, because a value may lie at any address: after a one-byte
                // property the floats are no longer aligned to 4.
                case PositionX: case PositionY: case PositionZ: std::memcpy(&position[f.role - PositionX], v, 4); break;
                case TexCoordU: case TexCoordV: std::memcpy(&texCoord[f.role - TexCoordU], v, 4); break;
                case NormalX: case NormalY: case NormalZ: std::memcpy(&normal[f.role - NormalX], v, 4); break;
                case ColorRed: case ColorGreen: case ColorBlue: case ColorAlpha: {
                    int& c = colour[f.role - ColorRed];
                    if (isFloatType(f.type)) {
                        float x;
                        std::memcpy(&x, v, 4);
                        c = colourFromFloat(x);
                        break;
                    }
                    // The same widening to int as readIntegerAsInt does, so both paths give
                    // setVertexAttributes the same number; an Int16 of -1 ends as 255 there.
                    switch (f.type) {
                    case Int8: case Char: c = static_cast<signed char>(*v); break;
                    case Uint8: case Uchar: c = *v; break;
                    case Int16: case Short: { std::int16_t x; std::memcpy(&x, v, 2); c = x; break; }
                    case Uint16: case Ushort: { std::uint16_t x; std::memcpy(&x, v, 2); c = x; break; }
                    case Int32: case Int: { std::int32_t x; std::memcpy(&x, v, 4); c = x; break; }
                    case Uint32: case Uint: { std::uint32_t x; std::memcpy(&x, v, 4); c = static_cast<int>(x); break; }
                    default: break;
                    }
                    break;
                }
                default: break;
                }
            }
            const VertexHandle vh = importer.add_vertex(position);
            setVertexAttributes(importer, options, vh, normal, texCoord, colour);
        }
        // A read cut short by the end of the data sets the end flag, so bodyFailure reports a
        // truncated file; the complete vertices before it have been added.
        if (whole < want)
            return bodyFailure(in);
    }
    return true;
}

bool PLYReaderMod::readBinaryBody(std::istream& in, BaseImporter& importer, const Options& options) const
{
    if (!readHeaderBeforeBody(in))
        return false;
    // the header's counts fit the bytes present (readHeaderBeforeBody), so they can be reserved
    importer.reserve(vertexCount_, 3 * std::size_t(faceCount_), faceCount_);

    // Either way the stream ends up right behind the last vertex record, where the face records
    // begin.
    if (vertexBlocksApply()) {
        if (!readVertexBlocks(in, importer, options))
            return false;
        return readBinaryFaces(in, importer);
    }

    for (unsigned int i = 0; i < vertexCount_; ++i) {
        Vec3f position(0.f, 0.f, 0.f), normal(0.f, 0.f, 0.f);
        Vec2f texCoord(0.f, 0.f);
        int colour[4] = {0, 0, 0, 255};
        for (const auto& p : vertexProperties_) {
            switch (p.role) {
            case PositionX: case PositionY: case PositionZ: position[p.role - PositionX] = readFloatValue(in, p.valueType); break;
            case TexCoordU: case TexCoordV: texCoord[p.role - TexCoordU] = readFloatValue(in, p.valueType); break;
            case NormalX: case NormalY: case NormalZ: normal[p.role - NormalX] = readFloatValue(in, p.valueType); break;
            case ColorRed: case ColorGreen: case ColorBlue: case ColorAlpha:
                colour[p.role - ColorRed] = isFloatType(p.valueType)
                                                ? colourFromFloat(readFloatValue(in, p.valueType))
                                                : readIntegerAsInt(in, p.valueType);
                break;
            default: skipBinaryProperty(in, p); break;
            }
        }
        // Unlike the text body, the vertex is added only after its record has been read whole, so
        // a cut record leaves none behind.
        if (!in)
            return bodyFailure(in);
        const VertexHandle vh = importer.add_vertex(position);
        setVertexAttributes(importer, options, vh, normal, texCoord, colour);
    }
    return readBinaryFaces(in, importer);
}

bool PLYReaderMod::readBinaryFaces(std::istream& in, BaseImporter& importer) const
{
    BaseImporter::VHandles handles;
    for (unsigned int i = 0; i < faceCount_; ++i) {
        for (const auto& p : faceProperties_) {
            if (p.role != VertexIndices) {
                skipBinaryProperty(in, p);
                continue;
            }
            const unsigned int n = readUnsignedValue(in, p.listIndexType);
            // n is at most 255, as readHeader gives the role VertexIndices only to lists with a
            // one-byte count, so the resize stays small and needs no check against the file.
            handles.resize(n);
            for (unsigned int k = 0; k < n && in; ++k)
                handles[k] = VertexHandle(static_cast<int>(readIntegerAsUnsigned(in, p.valueType)));
            // Tested before the face is added, or a cut list would hand over handles not read from
            // the file.
            if (!in)
                return bodyFailure(in);
            importer.add_face(handles);
        }
        if (!in)
            return bodyFailure(in);
    }
    return true;
}

} // namespace OpenMesh::IO

// A PLY reader on OpenMesh's reader interface for the point-cloud loaders: it reads ASCII,
// binary little-endian and binary big-endian files through any OpenMesh importer and, in ASCII
// files and on request, keeps every non-standard vertex or face property as a named mesh
// property. A stream read stands on its own: the reader parses the stream's header first to learn
// what the file declares, rewinds, and then reads. It is not registered with the IO manager; make
// one per load. Failures are reported through the result flag and OpenMesh's error stream, never
// thrown; a file that ends before its declared vertices and faces is a failure.
#pragma once

#include <OpenMesh/Core/IO/reader/BaseReader.hh>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace OpenMesh::IO {

class PLYReaderMod : public BaseReader {
public:
    // The numeric codes are printed by the conversion messages.
    enum PlyValueType : std::uint32_t {
        Unrecognised = 0,
        Int8, Char, Uint8, Uchar, Int16, Short, Uint16, Ushort,
        Int32, Int, Uint32, Uint, Float32, Float, Float64, Double
    };

    enum PlyPropertyRole : std::uint32_t {
        PositionX, PositionY, PositionZ,
        TexCoordU, TexCoordV,
        ColorRed, ColorGreen, ColorBlue, ColorAlpha,
        NormalX, NormalY, NormalZ,
        Custom, VertexIndices, Unsupported
    };

    struct PlyPropertyDescriptor {
        PlyPropertyRole role = Unsupported;
        PlyValueType valueType = Unrecognised; // for a list: the type of its entries
        std::string name;                      // empty for the position, colour, texture and normal roles
        PlyValueType listIndexType = Unrecognised; // Unrecognised (0) for a scalar
    };

    PLYReaderMod();

    std::string get_description() const override { return "PLY polygon file format"; }
    std::string get_extensions() const override { return "ply"; }
    std::string get_magic() const override { return "PLY"; }

    bool read(std::istream& in, BaseImporter& importer, Options& options) override;
    bool read(const std::string& fileName, BaseImporter& importer, Options& options) override;
    // Extension test, then a header parse whose result stays in the reader's state.
    bool can_u_read(const std::string& fileName) const override;

    // What the last header parse found.
    Options::value_type declaredOptions() const { return options_; }
    unsigned int vertexCount() const { return vertexCount_; }
    unsigned int faceCount() const { return faceCount_; }
    const std::vector<PlyPropertyDescriptor>& vertexProperties() const { return vertexProperties_; }
    const std::vector<PlyPropertyDescriptor>& faceProperties() const { return faceProperties_; }

private:
    bool readHeader(std::istream& in) const;
    bool readHeaderBeforeBody(std::istream& in) const;
    bool readAsciiBody(std::istream& in, BaseImporter& importer, const Options& options) const;
    bool readBinaryBody(std::istream& in, BaseImporter& importer, const Options& options) const;
    bool vertexBlocksApply() const;
    bool readVertexBlocks(std::istream& in, BaseImporter& importer, const Options& options) const;
    bool readBinaryFaces(std::istream& in, BaseImporter& importer) const;
    bool bodyFits(std::istream& in) const;

    // Binary values; a type the reader does not take gives 0, a message, and its bytes skipped.
    float readFloatValue(std::istream& in, PlyValueType type) const;
    double readDoubleValue(std::istream& in, PlyValueType type) const;
    int readSignedValue(std::istream& in, PlyValueType type) const;
    unsigned int readUnsignedValue(std::istream& in, PlyValueType type) const;
    int readIntegerAsInt(std::istream& in, PlyValueType type) const;
    unsigned int readIntegerAsUnsigned(std::istream& in, PlyValueType type) const;
    void readRaw(std::istream& in, void* out, std::size_t n) const;
    void skipBytes(std::istream& in, std::size_t n) const;
    void skipBinaryProperty(std::istream& in, const PlyPropertyDescriptor& p) const;
    void consumeAsciiProperty(std::istream& in, const PlyPropertyDescriptor& p) const;

    void readVertexCustomProperty(std::istream& in, BaseImporter& importer, VertexHandle vh, const std::string& name,
                                  PlyValueType valueType, PlyValueType listIndexType) const;
    void readFaceCustomProperty(std::istream& in, BaseImporter& importer, FaceHandle fh, const std::string& name,
                                PlyValueType valueType, PlyValueType listIndexType) const;

    static PlyValueType propertyTypeOf(const std::string& a, const std::string& b);
    static std::string propertyNameOf(const std::string& a, const std::string& b);

    // Reader state: what the last header parse found. Mutable because the file-name test, a
    // const operation, leaves its parse here too.
    mutable char scratch_[8] = {};
    mutable Options::value_type options_ = 0;
    mutable Options::value_type userOptions_ = 0;
    mutable unsigned int vertexCount_ = 0;
    mutable unsigned int faceCount_ = 0;
    mutable unsigned int vertexDimension_ = 0;
    std::map<PlyValueType, std::size_t> scalarSize_;
    mutable std::vector<PlyPropertyDescriptor> vertexProperties_;
    mutable std::vector<PlyPropertyDescriptor> faceProperties_;
};

} // namespace OpenMesh::IO

// The archive readers: the zip directories, the project archive service, the project description
// and the surface sources a project's entries become.
#include "fuzzTargets.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

#include "algorithms/ZipDir.h"
#include "model/ModelStorage.h"
#include "project/ScanInfoReader.h"
#include "project/SurfaceSrcDataProvider.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "types/Filesystem.h"
#include "types/transforms.h"

TESSIK_FUZZ_TARGET(zip_directory)
{
    const std::string path = fuzzInputFile(data, size, ".zip");
    try {
        scanner::ZipInputDir zip(path);
        for (const auto& name : zip.listFiles()) {
            const std::int64_t length = zip.readSize(name.string());
            // Entries larger than the fuzzer's own input cannot come from it without the size
            // check refusing them; reading them back is what is tried.
            if (length >= 0 && length <= (std::int64_t(1) << 24)) {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
                zip.readFile(name.string(), scanner::ByteSpan(bytes.data(), bytes.size()));
            }
        }
        zip.validate();
    } catch (const std::exception&) {
    }
    std::remove(path.c_str());
}

TESSIK_FUZZ_TARGET(project_archive)
{
    const std::string path = fuzzInputFile(data, size, ".zemko");
    ArchFunc archive;
    try {
        if (archive.OpenRead(QString::fromStdString(path))) {
            QByteArray bytes;
            if (archive.FileExists("scan_info.xml"))
                archive.ReadFile("scan_info.xml", bytes, false);
            archive.ReadFile("frame_0.ply", bytes, true);
        }
    } catch (const std::exception&) {
    }
    archive.Close();
    std::remove(path.c_str());
}

TESSIK_FUZZ_TARGET(project_description)
{
    static ModelStorage model;
    QString error;
    IModelProjectLoad* load =
        parseScanInfo(&model, QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), &error);
    if (load)
        model.ReleaseProjectLoad(load);
}

TESSIK_FUZZ_TARGET(surface_source)
{
    // The first byte picks the entry's kind, the rest is the entry.
    static const char* const kTypes[] = {"buff", "ply", "obj", "stl"};
    if (size == 0)
        return;
    const std::string type = kTypes[data[0] % 4];
    SdkSurfaceStorage store(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    store.addScan(1, 1);
    SurfaceSrcDataProvider source(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)), {},
                                  {}, type, 0);
    const auto pose = qelta::types::identity4d();
    try {
        if (store.createSurface(1, 10, 0, &source, pose.data())) {
            SdkSurfaceInfo info;
            store.getSurfaceInfo(10, info);
            std::size_t count = 0;
            delete[] store.getSurfaceData(10, "ply", count);
        }
    } catch (const std::exception&) {
    }
}

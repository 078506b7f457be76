#include "project/ScanInfoReader.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "model/IModelStorage.h"
#include "model/ModelLoad.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"

namespace {

const char* const kNames[] = {
    "Data", "Device", "serial", "software_version", "firmware_version", "calib", "phototab",
    "phototab_filename", "texture_rotate", "cam_color_gain", "cam_color_shutter", "cam_color_gain_calib",
    "cam_color_shutter_calib", "Scan", "frame_", "num_frames", "text_matrix", "transf", "err_align",
    "surf_filename", "is_texture", "text_filename", "markers", "num", "mrk_", "cnt", "x", "y", "z",
    "contour", "Result", "surf_name", "text_name", "distortion", "norm", "radial", "tangential", "center",
    "keypoints", "kpt_", "pt", "dsc",
};
constexpr int kUnknown = 42;

enum Code : int {
    cData = 0, cDevice, cSerial, cSoftwareVersion, cFirmwareVersion, cCalib, cPhototab, cPhototabFilename,
    cTextureRotate, cCamColorGain, cCamColorShutter, cCamColorGainCalib, cCamColorShutterCalib, cScan, cFrame,
    cNumFrames, cTextMatrix, cTransf, cErrAlign, cSurfFilename, cIsTexture, cTextFilename, cMarkers, cNum, cMrk,
    cCnt, cX, cY, cZ, cContour, cResult, cSurfName, cTextName, cDistortion, cNorm, cRadial, cTangential, cCenter,
    cKeypoints, cKpt, cPt, cDsc,
};

// Matrix value: "N; v1; ...; vN" with 1 <= N <= 16, filled row by row, the rest from identity.
bool parseMatrix(const QString& value, Matrix4Rows& out)
{
    const QStringList parts = value.split(';');
    bool ok = false;
    const unsigned n = parts.value(0).toUInt(&ok);
    if (!ok || n < 1 || n > 16 || static_cast<unsigned>(parts.size()) < n + 1)
        return false;
    Matrix4Rows m = identityMatrix4();
    for (unsigned i = 0; i < n; ++i) {
        m[i] = parts[static_cast<int>(i) + 1].toDouble(&ok);
        if (!ok)
            return false;
    }
    out = m;
    return true;
}

// Position value "3; x; y; z" of a marker centre or a keypoint, written into `target` when there
// is one (a position without its object is still checked).
template <class Point>
bool parsePosition(const QString& value, Point* target)
{
    const QStringList parts = value.split(';');
    bool ok = false;
    if (parts.size() != 4 || parts[0].toUInt(&ok) != 3 || !ok)
        return false;
    float v[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = parts[i + 1].toFloat(&ok);
        if (!ok)
            return false;
    }
    if (target) {
        target->x = v[0];
        target->y = v[1];
        target->z = v[2];
    }
    return true;
}

// "N; v1; v2; ...": N places; values past N are checked but have no place. A count beyond
// `limit` cannot come from a real document and is refused before anything is allocated.
// The least a document spends on one marker ("<mrk_0></mrk_0>") and on one list value ("0;").
constexpr size_t kMarkerBytes = 15;
constexpr size_t kValueBytes = 2;

bool spendFromBudget(size_t& budget, size_t count, size_t bytesEach)
{
    if (count > budget / bytesEach)
        return false;
    budget -= count * bytesEach;
    return true;
}

// A list "n;v1;v2;..." of n values; n is paid from `budget`.
bool parseFloatList(const QString& value, std::vector<float>& out, size_t& budget, size_t bytesEach)
{
    const QStringList parts = value.split(';');
    bool ok = false;
    const unsigned n = parts.value(0).toUInt(&ok);
    if (!ok || !spendFromBudget(budget, n, bytesEach))
        return false;
    std::vector<float> list(n, 0.f);
    for (int i = 1; i < parts.size(); ++i) {
        const float v = parts[i].toFloat(&ok);
        if (!ok)
            return false;
        if (static_cast<unsigned>(i - 1) < n)
            list[static_cast<size_t>(i - 1)] = v;
    }
    out = std::move(list);
    return true;
}

class Reader {
public:
    // Counts in the document (markers, list lengths) are paid from one budget of the document's
    // size: a marker that a real document holds takes at least the bytes of an empty "mrk_"
    // element, a list value at least a digit and its separator. So the sum of every count,
    // not only each on its own, stays within what the bytes can hold.
    Reader(IModelStorage* storage, const QByteArray& bytes) : xml_(bytes), budget_(static_cast<size_t>(bytes.size()))
    {
        load_ = storage->CreateProjectLoad();
    }

    IModelProjectLoad* load() const { return load_; }
    QXmlStreamReader& xml() { return xml_; }

    void run()
    {
        bool pending = false; // a token reached while looking for a value is still to be handled
        while (!xml_.atEnd()) {
            if (!pending)
                xml_.readNext();
            pending = false;
            const int code = scanInfoElementCode(xml_.name().toString());
            if (code == kUnknown)
                continue;
            if (code == cDistortion) {
                readDistortion();
                continue;
            }
            if (xml_.isEndElement()) {
                endElement(code);
                continue;
            }
            if (!xml_.isStartElement())
                continue;
            // The value is the text right after the start tag. A tag that follows at once (a
            // compact document) is handled in the next round instead of being skipped.
            QString value;
            xml_.readNext();
            if (xml_.isCharacters())
                value = xml_.text().toString();
            else
                pending = true;
            const int colon = value.indexOf(':');
            if (colon >= 0)
                value = value.mid(colon + 1).trimmed();
            structural(code);
            if (!valueAction(code, value)) {
                xml_.raiseError(QString("Wrong data in section %1").arg(code));
                return;
            }
        }
    }

private:
    void endElement(int code)
    {
        if (code == cFrame) {
            markerIndex_ = 0;
            frame_ = nullptr;
            ++frameCounter_;
        } else if (code == cMrk && frame_) {
            ++markerIndex_;
        } else if (code == cResult) {
            finishResult();
        }
    }

    void structural(int code)
    {
        switch (code) {
        case cScan:
            if (!scan_) {
                scan_ = load_->AddScan(load_->GetInfo()->deviceType, {});
                frameCounter_ = 0;
            }
            break;
        case cFrame:
            if (!frame_ && scan_ && !scan_->GetFrame(frameCounter_)) {
                frame_ = scan_->GetOrCreateFrame(frameCounter_, FrameCaptured);
                markerIndex_ = 0;
            }
            break;
        case cResult: {
            finishResult();
            std::vector<quint64> sources;
            if (IModelScanLoad* first = load_->GetScan(0))
                sources.push_back(first->GetId());
            scan_ = load_->AddScan(-1, sources);
            frame_ = scan_->GetOrCreateFrame(0, FrameResultMesh);
            resultScan_ = scan_;
            resultFrame_ = frame_;
            break;
        }
        default:
            break;
        }
    }

    FrameMarker* currentMarker()
    {
        auto* markers = frame_->GetMarkers();
        return markerIndex_ < markers->size() ? &(*markers)[markerIndex_] : nullptr;
    }

    FrameKeypoint* currentKeypoint()
    {
        auto* keypoints = frame_->GetKeypoints();
        return keypointIndex_ < keypoints->size() ? &(*keypoints)[keypointIndex_] : nullptr;
    }

    // A textured result's block describes two copies, the non-textured result and the textured
    // one made from it; which of its keys belong to which does not depend on their order. The
    // block is read into the non-textured copy and the texture's keys are held until its end,
    // where the textured copy is made from all the rest (surface, transform, markers).
    void finishResult()
    {
        if (!resultScan_)
            return;
        scan_ = std::exchange(resultScan_, nullptr);
        frame_ = std::exchange(resultFrame_, nullptr);
        const ResultTexture texture = std::exchange(resultTexture_, {});
        if (!texture.fileName.isEmpty())
            setTextFileName(texture.fileName);
        if (!texture.name.isEmpty()) {
            scan_->GetInfo()->name = texture.name;
            frame_->GetInfo()->name = texture.name;
        }
        if (texture.isTexture)
            frame_->GetInfo()->isTexture = *texture.isTexture;
    }

    // A photo for the current frame. Given to the result of a project with one captured scan, it
    // makes the textured copy of that result (its markers and keypoints included) and the copy
    // becomes current.
    void setTextFileName(const QString& name)
    {
        if (load_->GetScanCount() == 2) {
            IModelScanLoad* textured = load_->AddScan(-1, {});
            ModelScanInfo* s = textured->GetInfo();
            *s = *scan_->GetInfo();
            s->isCaptured = false;
            s->nonTexturedResult = false;
            s->texturedResult = true;
            IModelFrameLoad* frame = textured->GetOrCreateFrame(0, FrameTexturedResultMesh);
            *frame->GetInfo() = *frame_->GetInfo();
            *frame->GetMarkers() = *frame_->GetMarkers();
            *frame->GetKeypoints() = *frame_->GetKeypoints();
            scan_ = textured;
            frame_ = frame;
        } else {
            load_->GetInfo()->untextured = false;
        }
        frame_->GetInfo()->textFileName = name;
    }

    // False when the value does not convert or fails its check.
    bool valueAction(int code, const QString& value)
    {
        ModelProjectInfo* info = load_->GetInfo();
        bool ok = true;
        switch (code) {
        case cSerial:
            info->serial = value;
            info->deviceType = deviceTypeFromSerial(value);
            return true;
        case cSoftwareVersion: info->softwareVersion = value; return true;
        case cFirmwareVersion: info->firmwareVersion = value; return true;
        case cPhototab: info->photoTab = QByteArray::fromBase64(value.toLatin1()); return true;
        case cPhototabFilename: info->photoTabFileName = value; return true;
        case cTextureRotate: info->textureRotate = value.toInt(); return true;
        case cCamColorGain: info->camColorGain = value.toFloat(); return true;
        case cCamColorShutter: info->camColorShutter = value.toFloat(); return true;
        case cCamColorGainCalib: info->camColorGainCalib = value.toFloat(); return true;
        case cCamColorShutterCalib: info->camColorShutterCalib = value.toFloat(); return true;
        case cNumFrames:
            if (!scan_)
                return true;
            scan_->GetInfo()->numFrames = static_cast<std::int32_t>(value.toUInt(&ok));
            return ok;
        case cTextMatrix:
            if (!scan_)
                return true;
            {
                Matrix4Rows m = scan_->GetInfo()->textureMatrix;
                if (!parseMatrix(value, m))
                    return false;
                scan_->SetTextureMatrix(m.data());
            }
            return true;
        default:
            break;
        }
        if (!scan_ || !frame_)
            return true; // frame fields outside a frame are ignored
        ModelFrameInfo* f = frame_->GetInfo();
        if (resultFrame_ == frame_ && (code == cTextFilename || code == cTextName || code == cIsTexture)) {
            if (code == cIsTexture) {
                resultTexture_.isTexture = value.toUInt(&ok) != 0;
                return ok;
            }
            (code == cTextFilename ? resultTexture_.fileName : resultTexture_.name) = value;
            return !value.isEmpty();
        }
        switch (code) {
        case cTransf: return parseMatrix(value, f->transform);
        case cErrAlign:
            f->errAlign = value.toFloat(&ok);
            return ok;
        case cSurfFilename:
            if (value.isEmpty())
                return false;
            f->surfFileName = value;
            if (load_->GetScanCount() > 1) {
                ModelScanInfo* s = scan_->GetInfo();
                s->numFrames = 1;
                if (IModelScanLoad* first = load_->GetScan(0))
                    s->textureMatrix = first->GetInfo()->textureMatrix;
                s->isResult = true;
                s->isCaptured = false;
                s->nonTexturedResult = true;
            }
            return true;
        case cIsTexture:
            f->isTexture = value.toUInt(&ok) != 0;
            return ok;
        case cTextFilename:
            if (value.isEmpty())
                return false;
            setTextFileName(value);
            return true;
        case cSurfName:
        case cTextName:
            if (value.isEmpty())
                return false;
            scan_->GetInfo()->name = value;
            f->name = value;
            return true;
        case cNum: {
            const unsigned n = value.toUInt(&ok);
            if (!ok || !spend(n, kMarkerBytes))
                return false;
            frame_->GetMarkers()->resize(n);
            return true;
        }
        case cCnt:
            return parsePosition(value, currentMarker());
        case cX:
        case cY:
        case cZ: {
            const float v = value.toFloat(&ok);
            if (!ok)
                return false;
            if (FrameMarker* m = currentMarker())
                (code == cX ? m->x : code == cY ? m->y : m->z) = v;
            return true;
        }
        case cContour: {
            std::vector<float> list;
            if (!parseFloatList(value, list, budget_, kValueBytes))
                return false;
            if (FrameMarker* m = currentMarker())
                m->contour = std::move(list);
            return true;
        }
        case cKpt:
            frame_->GetKeypoints()->emplace_back();
            keypointIndex_ = frame_->GetKeypoints()->size() - 1;
            return true;
        case cPt:
            return parsePosition(value, currentKeypoint());
        case cDsc: {
            const QByteArray bytes = QByteArray::fromBase64(value.toLatin1());
            if (bytes.size() < 32)
                return false;
            if (FrameKeypoint* k = currentKeypoint())
                std::copy(bytes.constBegin(), bytes.constBegin() + 32, k->descriptor.begin());
            return true;
        }
        default:
            return true;
        }
    }

    void readDistortion()
    {
        ModelProjectInfo* info = load_->GetInfo();
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.name() == QLatin1String("distortion"))
                break;
            if (!xml_.isStartElement())
                continue;
            const QString name = xml_.name().toString();
            xml_.readNext();
            const QString value = xml_.isCharacters() ? xml_.text().toString() : QString();
            if (name == QLatin1String("x") || name == QLatin1String("y")) {
                info->distortionCenter.push_back(value.toFloat());
            } else if (name == QLatin1String("norm")) {
                info->distortionNorm = value.toFloat();
            } else if (name == QLatin1String("radial")) {
                parseFloatList(value, info->distortionRadial, budget_, kValueBytes);
            } else if (name == QLatin1String("tangential")) {
                parseFloatList(value, info->distortionTangential, budget_, kValueBytes);
            }
        }
    }

    QXmlStreamReader xml_;
    IModelProjectLoad* load_ = nullptr;
    IModelScanLoad* scan_ = nullptr;
    IModelFrameLoad* frame_ = nullptr;
    // The Result block being read, its frame and the texture's keys read in it so far.
    struct ResultTexture {
        QString fileName;
        QString name;
        std::optional<bool> isTexture;
    };
    IModelScanLoad* resultScan_ = nullptr;
    IModelFrameLoad* resultFrame_ = nullptr;
    ResultTexture resultTexture_;
    size_t keypointIndex_ = SIZE_MAX; // none before the first kpt_ of the document
    size_t markerIndex_ = 0;
    quint32 frameCounter_ = 0;
    size_t budget_; // document bytes not yet taken by a declared count

    bool spend(size_t count, size_t bytesEach) { return spendFromBudget(budget_, count, bytesEach); }
};

} // namespace

int scanInfoElementCode(const QString& name)
{
    if (name.isEmpty())
        return kUnknown;
    for (int i = 0; i < kUnknown; ++i)
        if (name == QLatin1String(kNames[i]))
            return i;
    // Earlier saves wrote the marker contour as "counter"; it is the same value.
    if (name == QLatin1String("counter"))
        return cContour;
    const int underscore = name.indexOf('_');
    if (underscore < 0)
        return kUnknown;
    const QString prefix = name.left(underscore + 1);
    for (int i = 0; i < kUnknown; ++i)
        if (prefix == QLatin1String(kNames[i]))
            return i;
    return kUnknown;
}

int deviceTypeFromSerial(const QString& serial)
{
    // The maker's model codes; the first model was sold under two codes.
    struct Model {
        const char* prefix;
        int type;
    };
    static const Model kModels[] = {{"ZOQI", 0}, {"ZQ1", 0}, {"VUXA", 1}, {"QEMO", 2}, {"JUXO", 3}, {"VXL", 4}};
    const QString prefix = serial.section('.', 0, 0).toUpper();
    for (const Model& m : kModels)
        if (prefix == QLatin1String(m.prefix))
            return m.type;
    return -1;
}

namespace {

// The scans already added are attached in the surface store; they must not outlive the descriptor
// that owned them.
void discard(IModelStorage* storage, IModelProjectLoad* load)
{
    IGlobalObjects* globals = storage->GetGlobalObjects();
    if (SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr)
        for (int s = 0, n = load->GetScanCount(); s < n; ++s)
            store->remove(load->GetScan(s)->GetId());
    storage->ReleaseProjectLoad(load);
}

} // namespace

IModelProjectLoad* parseScanInfo(IModelStorage* storage, const QByteArray& bytes, QString* error)
{
    if (!storage)
        return nullptr;
    Reader reader(storage, bytes);
    try {
        reader.run();
    } catch (...) {
        // no memory for the records: what was made goes, and the caller learns why
        discard(storage, reader.load());
        throw;
    }
    if (reader.xml().hasError()) {
        const QString text = QString("XML error:\n%1\n").arg(reader.xml().errorString());
        std::fputs(text.toUtf8().constData(), stdout);
        std::fflush(stdout);
        if (error)
            *error = text;
        discard(storage, reader.load());
        return nullptr;
    }
    return reader.load();
}

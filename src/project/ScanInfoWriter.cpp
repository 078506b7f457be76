/*
 * Builds the whole XML text by appending to one QString from top to bottom and converts it to
 * UTF-8 at the end. writeScanInfo walks the document and leaves the elements to small helpers:
 * leaf makes an element on one line, line adds the indent and CR LF, and the block functions add
 * markers, keypoints and distortion. The growing string is the only state, so the order of calls
 * is the order of elements, and each open needs a close with the same level and name. Nothing
 * below text() escapes, so free text has to pass through it first.
 */
#include "project/ScanInfoWriter.h"

namespace {

QString tabs(int level)
{
    return QString(level, QChar('\t'));
}

QString leaf(const char* name, const char* type, const QString& value)
{
    // All three values go in with one arg call, so a "%1" inside a serial or file name stays as it
    // is; chained arg calls would replace it.
    return QString("<%1 type=\"%2\">%3</%1>").arg(QLatin1String(name), QLatin1String(type), value);
}

// A leaf on its own line at `level`.
void line(QString& out, int level, const char* name, const char* type, const QString& value)
{
    out += tabs(level) + leaf(name, type, value) + "\r\n";
}

// The name goes in unescaped, so it must already be a valid element name, here a fixed word or a
// prefix with an index.
void open(QString& out, int level, const QString& name)
{
    out += tabs(level) + "<" + name + ">\r\n";
}

void close(QString& out, int level, const QString& name)
{
    out += tabs(level) + "</" + name + ">\r\n";
}

// A precision of -1 means Qt's default of six significant digits: 0.0123456789 becomes 0.0123457.
QString general(double v)
{
    return QString("%1").arg(v, 0, 'g', -1);
}

QString text(const QString& s)
{
    return s.toHtmlEscaped();
}

// The count comes first because the reader sizes its list from it: 1, 2.5, 0 gives "3; 1; 2.5; 0".
// With count 0 the text is "0" and `values` is not touched, so an empty vector's data() will do.
template <class T>
QString floatList(const T* values, size_t count)
{
    QString out = QString::number(static_cast<qulonglong>(count));
    for (size_t i = 0; i < count; ++i)
        out += "; " + QString::number(static_cast<double>(values[i]), 'g', 8);
    return out;
}

// Levels 3 to 5 wherever it stands, as the document's layout has it.
void markersBlock(QString& out, const std::vector<FrameMarker>& markers)
{
    if (markers.empty())
        return;
    open(out, 3, "markers");
    // Has to precede the markers: the reader resizes its list to this number and fills it by
    // position, so values of a marker that comes before it have no place and are dropped.
    line(out, 4, "num", "int", QString::number(markers.size()));
    for (size_t m = 0; m < markers.size(); ++m) {
        const QString name = QString("mrk_%1").arg(m);
        open(out, 4, name);
        const float centre[3] = {markers[m].x, markers[m].y, markers[m].z};
        line(out, 5, "cnt", "array float", floatList(centre, 3));
        line(out, 5, "contour", "array float", floatList(markers[m].contour.data(), markers[m].contour.size()));
        close(out, 4, name);
    }
    close(out, 3, "markers");
}

// Texture keypoints of a frame, under the names the reader takes them by: the position as a
// three-value list and the 32-byte descriptor as base64.
void keypointsBlock(QString& out, const std::vector<FrameKeypoint>& keypoints)
{
    if (keypoints.empty())
        return;
    open(out, 3, "keypoints");
    // No count is written here, since the reader appends a keypoint at each kpt_ element.
    for (size_t k = 0; k < keypoints.size(); ++k) {
        const QString name = QString("kpt_%1").arg(k);
        open(out, 4, name);
        const float position[3] = {keypoints[k].x, keypoints[k].y, keypoints[k].z};
        line(out, 5, "pt", "array float", floatList(position, 3));
        const QByteArray descriptor(reinterpret_cast<const char*>(keypoints[k].descriptor.data()),
                                    static_cast<int>(keypoints[k].descriptor.size()));
        line(out, 5, "dsc", "string", QString::fromLatin1(descriptor.toBase64()));
        close(out, 4, name);
    }
    close(out, 3, "keypoints");
}

void distortionBlock(QString& out, const ModelProjectInfo& p)
{
    const QString s8(8, ' '), s12(12, ' '), s16(16, ' ');
    // A centre of one value is written with y = 0 so that the block stays complete.
    const float x = p.distortionCenter.size() > 0 ? p.distortionCenter[0] : 0.f;
    const float y = p.distortionCenter.size() > 1 ? p.distortionCenter[1] : 0.f;
    // Starts with a line feed because the text_matrix line before it is still open. The lines of
    // this block end in LF alone, not CR LF.
    out += "\n" + s8 + "<distortion>\n";
    out += s12 + leaf("norm", "float", general(p.distortionNorm)) + "\n";
    out += s12 + leaf("radial", "array float", floatList(p.distortionRadial.data(), p.distortionRadial.size())) + "\n";
    out += s12 +
           leaf("tangential", "array float", floatList(p.distortionTangential.data(), p.distortionTangential.size())) +
           "\n";
    out += s12 + "<center>\n";
    // x goes before y: the reader appends both to one list and tells them apart only by order.
    out += s16 + leaf("x", "float", general(x)) + "\n";
    out += s16 + leaf("y", "float", general(y)) + "\n";
    out += s12 + "</center>\n";
    out += s8 + "</distortion>\n";
    // No line end follows, so the next element's tabs come right after these four spaces.
    out += QString(4, ' ');
}

} // namespace

QString scanInfoFloatList(const float* values, size_t count)
{
    return floatList(values, count);
}

QString scanInfoFloatList(const double* values, size_t count)
{
    return floatList(values, count);
}

QByteArray writeScanInfo(const ScanInfoDocument& d)
{
    const ModelProjectInfo& p = d.project;
    QString out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    open(out, 0, "Data");
    line(out, 1, "is_edited", "bool", "1");
    open(out, 1, "Device");
    line(out, 2, "serial", "string", text(p.serial));
    line(out, 2, "software_version", "string", text(p.softwareVersion));
    line(out, 2, "firmware_version", "string", text(p.firmwareVersion));
    line(out, 2, "version", "string", text(d.version));
    open(out, 2, "calib");
    line(out, 3, "phototab_filename", "string", text(p.photoTabFileName));
    line(out, 3, "cam_color_gain", "float", general(p.camColorGain));
    line(out, 3, "cam_color_shutter", "float", general(p.camColorShutter));
    line(out, 3, "cam_color_gain_calib", "float", general(p.camColorGainCalib));
    line(out, 3, "cam_color_shutter_calib", "float", general(p.camColorShutterCalib));
    line(out, 3, "texture_rotate", "int", "0");
    close(out, 2, "calib");
    close(out, 1, "Device");

    open(out, 1, "Scan");
    line(out, 2, "num_frames", "int", QString::number(d.frames.size()));
    // The text_matrix line has no line end of its own: what follows continues it.
    out += tabs(2) + leaf("text_matrix", "array float", floatList(d.textureMatrix.data(), 12));
    // The centre alone decides: without one, norm, radial and tangential are not written either,
    // and the first frame's tag continues the text_matrix line. That matrix has 12 values, three
    // rows of four; the reader takes the last row from identity.
    if (!p.distortionCenter.empty())
        distortionBlock(out, p);
    // The reader numbers frames by their position and ignores the number in the tag, so the order
    // of d.frames is what counts.
    for (size_t n = 0; n < d.frames.size(); ++n) {
        const ScanInfoFrame& f = d.frames[n];
        const QString name = QString("frame_%1").arg(n);
        open(out, 2, name);
        line(out, 3, "transf", "array float", floatList(f.transform.data(), 16));
        // The 'f' format avoids an exponent and gives six decimals: -1 is written as "-1.000000".
        line(out, 3, "err_align", "float", QString("%1").arg(static_cast<double>(f.errAlign), 0, 'f', -1));
        line(out, 3, "surf_filename", "string", text(f.surfFileName));
        // Left out for a frame without texture, because the reader fails the document on an empty
        // text_filename.
        if (f.isTexture)
            line(out, 3, "text_filename", "string", text(f.textFileName));
        line(out, 3, "is_texture", "bool", f.isTexture ? "1" : "0");
        markersBlock(out, f.markers);
        keypointsBlock(out, f.keypoints);
        close(out, 2, name);
    }
    close(out, 1, "Scan");

    if (d.result) {
        const ScanInfoResult& r = *d.result;
        open(out, 1, "Result");
        line(out, 2, "transf", "array float", floatList(r.transform.data(), 16));
        line(out, 2, "surf_filename", "string", r.textured ? "Result.obj" : "Result.ply");
        line(out, 2, "surf_name", "string", text(r.name));
        markersBlock(out, r.markers);
        if (r.textured) {
            line(out, 2, "text_filename", "string", "Result.jpg");
            // Falls back to the result's name, as the reader refuses an empty text_name; surf_name
            // above has the same rule, so r.name needs a value.
            line(out, 2, "text_name", "string", text(r.textName.isEmpty() ? r.name : r.textName));
        }
        line(out, 2, "is_texture", "bool", r.textured ? "1" : "0");
        close(out, 1, "Result");
    }
    out += "</Data>";
    return out.toUtf8();
}

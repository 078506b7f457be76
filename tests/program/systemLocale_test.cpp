// Whole-program test of a desktop whose system locale writes a decimal comma (German): the program
// processes and textures the sample there and logs its times with a decimal point, and the project
// it saves, opens again and saves once more keeps its numbers' decimal points, its camera
// calibration and everything else it holds exactly.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "programSession.h"
#include "support/testSupport.h"

using programtest::Session;

namespace {

const QString germanLocale = QStringLiteral("de_DE.UTF-8");

// Compiles the German locale into the session's folder (the system may have none installed) and
// hands it to the program only. False, with the reason in `why`, when the locale cannot be made
// or does not write a decimal comma, so that the test could not show anything.
bool useGermanSystemLocale(Session& session, std::string& why)
{
    const QString folder = session.root() + QLatin1String("/locales");
    QDir().mkpath(folder);
    int code = -1;
    const QString made = session.runTool(QStringLiteral("localedef"),
                                         {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                          QStringLiteral("UTF-8"), folder + QLatin1Char('/') + germanLocale},
                                         &code);
    if (code != 0) {
        why = "localedef could not compile " + germanLocale.toStdString() + " (the package locales holds its source): " +
              made.toStdString();
        return false;
    }
    const QString point = session.runTool(QStringLiteral("env"), {QLatin1String("LOCPATH=") + folder,
                                                                 QLatin1String("LC_ALL=") + germanLocale,
                                                                 QStringLiteral("locale"), QStringLiteral("decimal_point")});
    if (point != QLatin1String(",")) {
        why = "the compiled locale's decimal point is \"" + point.toStdString() + "\", not a comma";
        return false;
    }
    session.setProgramEnvironment(QStringLiteral("LOCPATH"), folder);
    session.setProgramEnvironment(QStringLiteral("LC_ALL"), germanLocale);
    return true;
}

// Starts the program on `archive` and waits until the project "Sample" is loaded.
std::unique_ptr<QProcess> openSample(Session& session, const QString& archive, QString& window)
{
    auto app = session.start({archive});
    window = session.waitForWindow(*app);
    const bool loaded = !window.isEmpty() && Session::waitForText(session.root() + QLatin1String("/tessik.log"),
                                                                  QStringLiteral("Sample: Loaded"));
    EXPECT_TRUE(loaded) << archive.toStdString() << " was not opened" << session.report();
    return loaded ? std::move(app) : nullptr;
}

int closeProgram(Session& session, QProcess& app, const QString& window)
{
    session.typeKeys(window, QStringLiteral("alt+F4"));
    const QString question = session.waitForNewWindowUnlessEnded(app, {window}, QStringLiteral("^Exiting"), 5000);
    if (!question.isEmpty())
        session.typeKeys(question, QStringLiteral("alt+y"));
    return Session::waitForExit(app);
}

// What an outside reader (python's zipfile and XML parser) finds wrong in the archive `saved`: a
// number of its property documents without the decimal point's form (a decimal comma), a
// calibration value (lens distortion, exposure entries, texture matrix) that differs from the
// input's as a float, and, when `earlier` is given, any number of its scan description (the
// result's markers included, which that archive must have) or vertex of its result surface that
// differs from the one of that archive.
std::string differences(const QString& input, const QString& saved, const QString& earlier = QString())
{
    std::string out;
    const int code = testsupport::runPython(R"(
import re, sys, zipfile, xml.etree.ElementTree as ET
import numpy as np
number = re.compile(r'^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$')
def documents(path):
    z = zipfile.ZipFile(path)
    return {n: ET.fromstring(z.read(n)) for n in z.namelist() if n.endswith(('.xml', '.info'))}
def values(element):
    texts = element.text.split(';')
    return texts[1:] if element.get('type') == 'array float' else texts
def floats(root, path):
    e = root.find(path)
    return None if e is None else np.array([float(v) for v in values(e)], dtype=np.float32)
def numbers(root):
    return {path: floats(root, path) for path in
            ['/'.join(p) for p in paths(root, [])]}
def paths(e, above):
    for child in e:
        here = above + [child.tag]
        if child.get('type') in ('float', 'array float'):
            yield here
        yield from paths(child, here)
def vertices(path):
    z = zipfile.ZipFile(path)
    if 'Result.obj' not in z.namelist():
        return None
    lines = z.read('Result.obj').decode().splitlines()
    return np.array([[float(v) for v in l.split()[1:4]] for l in lines if l.startswith('v ')], dtype=np.float32)
saved = documents(sys.argv[2])
if 'scan_info.xml' not in saved:
    print('no scan_info.xml in the saved archive')
for name, root in saved.items():
    for e in root.iter():
        if e.get('type') in ('float', 'array float', 'int'):
            for v in values(e):
                if not number.match(v.strip()):
                    print('%s: <%s> holds "%s"' % (name, e.tag, e.text))
                    break
given = documents(sys.argv[1])['scan_info.xml']
kept = saved.get('scan_info.xml')
if kept is not None:
    for path in ['Scan/distortion/norm', 'Scan/distortion/radial', 'Scan/distortion/tangential',
                 'Scan/distortion/center/x', 'Scan/distortion/center/y', 'Scan/text_matrix',
                 'Device/calib/cam_color_gain', 'Device/calib/cam_color_shutter',
                 'Device/calib/cam_color_gain_calib', 'Device/calib/cam_color_shutter_calib']:
        a, b = floats(given, path), floats(kept, path)
        if b is None or a.shape != b.shape or not np.array_equal(a, b):
            e = kept.find(path)
            print('%s: %s saved as %s' % (path, given.find(path).text, None if e is None else e.text))
if len(sys.argv) > 3 and sys.argv[3] and kept is not None:
    before = documents(sys.argv[3])['scan_info.xml']
    a, b = numbers(before), numbers(kept)
    if not any(path.startswith('Result/markers/') for path in a):
        print('the first save holds no markers of the result')
    if a.keys() != b.keys():
        print('the scan descriptions hold different numbers: %s' % sorted(set(a.keys()) ^ set(b.keys())))
    for path in sorted(set(a.keys()) & set(b.keys())):
        if a[path].shape != b[path].shape or not np.array_equal(a[path], b[path]):
            print('%s: %s, then %s' % (path, a[path], b[path]))
    va, vb = vertices(sys.argv[3]), vertices(sys.argv[2])
    if va is None or vb is None or va.shape != vb.shape or not np.array_equal(va, vb):
        print('the result surfaces differ: %s and %s vertices' % (None if va is None else va.shape, None if vb is None else vb.shape))
)",
                                            "'" + input.toStdString() + "' '" + saved.toStdString() + "' '" +
                                                earlier.toStdString() + "'",
                                            &out);
    if (code != 0)
        out += "\n(the reader ended with code " + std::to_string(code) + ")";
    return out;
}

// The log's lines with times written the German way ("blending prepared in 0,20 s").
QStringList decimalCommas(const QString& log)
{
    QStringList found;
    const QRegularExpression comma(QStringLiteral("\\b\\d+,\\d+ s\\b"));
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (comma.match(line).hasMatch())
            found << line;
    return found;
}

} // namespace

TEST(SystemLocale, UnderADecimalCommaLocaleTheProgramWritesAndReadsNumbersWithADecimalPoint)
{
    Session session;
    std::string why;
    ASSERT_TRUE(useGermanSystemLocale(session, why)) << why;
    // the sample, processed and textured (the window in English, none of its translations being
    // there): a camera calibration, registered poses, a textured result, and log lines with times.
    // Its surface on the coarser grid and its texture smaller, from a preset the program reads
    // under the locale too.
    session.useLightPreset();
    QString window;
    auto app = session.startOnProcessedSample(window);
    ASSERT_TRUE(app);
    session.typeKeys(window, QStringLiteral("F6"));
    const QString log = session.root() + QLatin1String("/tessik.log");
    ASSERT_TRUE(Session::waitForText(log, QStringLiteral("Texturing: Processing completed"), 600000)) << session.report();
    const QString times = session.readFile(QStringLiteral("tessik.log"));
    EXPECT_TRUE(times.contains(QRegularExpression(QStringLiteral("visibility estimated in \\d+\\.\\d\\d s"))))
        << times.toStdString();
    EXPECT_EQ(decimalCommas(times), QStringList());

    const QString input = session.root() + QLatin1String("/Sample.zemko");
    const QString first = session.saveProjectsInto(*app, window, session.root() + QLatin1String("/first"), QStringLiteral("Sample"));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(differences(input, first), "");
    EXPECT_EQ(closeProgram(session, *app, window), 0);

    // what was saved under the locale is read under it, and saved once more unchanged
    app = openSample(session, first, window);
    ASSERT_TRUE(app);
    const QString second = session.saveProjectsInto(*app, window, session.root() + QLatin1String("/second"), QStringLiteral("Sample"));
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(differences(input, second, first), "");
    EXPECT_EQ(closeProgram(session, *app, window), 0);
}

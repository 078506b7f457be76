/*
 * Exercises XML property documents: values with an optional type under dotted keys, loaded from
 * and saved to directory objects. Small helpers turn a document into bytes and back in memory, so
 * most tests compare texts without touching the disk. Further tests stack documents in an order of
 * precedence, resolve stored paths below a base folder, and use one document from several threads.
 * The last fixture covers names ending in ".info", whose bytes pass through the key pair of the
 * process, and checks them in both directions with the openssl tool.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "algorithms/Distortion.h"
#include "support/testSupport.h"
#include "types/Filesystem.h"
#include "types/PropertiesCipher.h"
#include "types/XmlProperties.h"
#include "types/textCodecs.h"

namespace {

using namespace scanner;
using properties::EditableXml;
using properties::Xml;
namespace fs = boost::filesystem;

// The bytes a save produces, taken from a memory directory. The name matters although no file is
// made: its extension decides whether the bytes are plain or enciphered.
std::string savedText(const WriteableProperties& doc, const std::string& name = "doc.xml")
{
    BufferOutputDir out;
    doc.save(out, name);
    return std::string(reinterpret_cast<const char*>(out.data().data()), std::size_t(out.data().size()));
}

// The input directory is gone when this returns, so the document must have read everything it
// needs in its constructor.
std::shared_ptr<EditableXml> loadEditable(const std::string& bytes, const std::string& name = "doc.xml")
{
    BufferInputDir in(constByteSpan(bytes), name);
    return std::make_shared<EditableXml>(in, name);
}

// Gives the message of a VerifyError and lets other exceptions through. The text "no error" makes
// a later search for a message fail when nothing was thrown.
std::string verifyText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VerifyError& e) {
        return e.what();
    }
    return "no error";
}

// The size is compared first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(XmlProperties, TypedLookupAgreesOnlyWithTheStoredType)
{
    EditableXml doc;
    // One value with a type, one without, and a write under the empty key, which must not disturb
    // the other two.
    doc.set("a.b", std::string("1"), "float");
    doc.set("a.u", std::string("x"), "");
    doc.set("", std::string("ignored"), "string");
    struct Case {
        const char* key;
        const char* type;
        boost::optional<std::string> want;
    };
    // A type mismatch counts as "not found", but a missing type on either side matches: "a.b"
    // answers an untyped request, and the untyped "a.u" answers one for "float". The inner node
    // "a" exists without text, so it gives an empty string rather than none.
    const Case cases[] = {{"a.b", "float", std::string("1")}, {"a.b", "", std::string("1")},
                          {"a.b", "string", boost::none},    {"a.u", "float", std::string("x")},
                          {"a.q", "", boost::none},          {"a", "", std::string()}};
    for (const Case& c : cases)
        EXPECT_EQ(doc.get(c.key, c.type), c.want) << c.key << " " << c.type;

    const std::string message = verifyText([&] { doc.getStr("a.b"); });
    EXPECT_TRUE(endsWith(message, "include\\types/Properties.h(79): Value of string type not found: a.b in getStr"))
        << message;

    // a later untyped write keeps the type; a typed one replaces it
    doc.set("a.b", std::string("2"), "");
    // The value is now "2" but is still a float, so asking for a string finds nothing.
    EXPECT_EQ(doc.get("a.b", "string"), boost::none);
    doc.set("a.b", std::string("s"), "string");
    EXPECT_EQ(doc.getStr("a.b"), "s");
}

TEST(XmlProperties, ErasingRemovesEveryNamedChildAndAParentlessKeyEmptiesAll)
{
    const std::string text = "<a><b>1</b><c>2</c><b>3</b></a>";
    struct Case {
        const char* erase;
        bool b, c;
    };
    // "a.b" removes both b elements, 1 and 3, and keeps c. "a.z" and "q.z" name nothing that
    // exists and change nothing. A key without a dot has no parent and empties the whole document,
    // even "zz", which is not in it; a caller erasing a top-level key loses everything else too.
    for (const Case& k : {Case{"a.b", false, true}, Case{"a.z", true, true}, Case{"q.z", true, true},
                          Case{"a", false, false}, Case{"zz", false, false}}) {
        // Loaded anew for each case, as the erasures would otherwise add up.
        const auto doc = loadEditable(text);
        // Setting none is how a value is erased.
        doc->set(k.erase, boost::none, "");
        EXPECT_EQ(bool(doc->get("a.b", "")), k.b) << k.erase;
        EXPECT_EQ(bool(doc->get("a.c", "")), k.c) << k.erase;
    }
    const auto doc = loadEditable(text);
    // An empty document still saves its XML declaration.
    doc->clear();
    EXPECT_EQ(savedText(*doc), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
}

TEST(XmlProperties, FloatsAndArraysAreWrittenInTheirFixedForms)
{
    EditableXml doc;
    struct Case {
        float value;
        const char* text;
    };
    // A single float is written with up to nine significant digits, enough to read back the same
    // float, so 0.1f appears as 0.100000001. Infinities and NaN have fixed words, and the sign of
    // a NaN is kept.
    const Case cases[] = {{0.1f, "0.100000001"},
                          {1.f, "1"},
                          {-std::numeric_limits<float>::infinity(), "-inf"},
                          {std::numeric_limits<float>::infinity(), "inf"},
                          {std::numeric_limits<float>::quiet_NaN(), "nan"},
                          {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
                          {1e-20f, "9.99999968e-21"}};
    for (const Case& c : cases) {
        doc.setFloat("v", c.value);
        EXPECT_EQ(doc.get("v", "float"), std::string(c.text));
    }
    // The text starts with the number of elements, so an empty array is "0" and not an empty
    // string.
    doc.setFloatArray("arr", {});
    EXPECT_EQ(doc.get("arr", "array float"), std::string("0"));
    const float three[] = {0.1f, 0.25f, 3.f};
    // Elements use a shorter form than single values: the same 0.1f is "0.1" here. The span takes
    // the count first and then the pointer.
    doc.setFloatArray("arr", qelta::types::span<float>(3, three));
    EXPECT_EQ(doc.get("arr", "array float"), std::string("3; 0.1; 0.25; 3"));
    // An array and a single value are different types, although both hold floats.
    EXPECT_EQ(doc.get("arr", "float"), boost::none);
}

TEST(XmlProperties, DistortionBlockTextAndRoundTrip)
{
    // The expected text shows where the arguments go: 1000 is the norm, 640.5 and 480.25 the
    // center, followed by the radial and the tangential coefficients.
    const auto distortion = Distortion::create(1000.f, 640.5f, 480.25f, {0.1f, -0.02f, 0.003f}, {0.0001f, -0.0002f});
    // The block comes without an XML declaration, so one is put in front before it is loaded again
    // below.
    const std::string text = saveDistortionXml(*distortion);
    EXPECT_EQ(text, "<distortion>\n"
                    "    <norm type=\"float\">1000</norm>\n"
                    "    <radial type=\"array float\">3; 0.1; -0.02; 0.003</radial>\n"
                    "    <tangential type=\"array float\">2; 0.0001; -0.0002</tangential>\n"
                    "    <center>\n"
                    "        <x type=\"float\">640.5</x>\n"
                    "        <y type=\"float\">480.25</y>\n"
                    "    </center>\n"
                    "</distortion>\n");

    // what one document writes, another reads with the same values and types
    const auto again = loadEditable("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + text);
    // The keys come from the distortion helpers, which ties them to the element names that the
    // block was written with.
    EXPECT_EQ(again->get(distortionCenterKey("distortion.center.y"), "float"), std::string("480.25"));
    EXPECT_EQ(again->get(distortionRadialKey(), "array float"), std::string("3; 0.1; -0.02; 0.003"));
}

TEST(XmlProperties, KeyHelpers)
{
    // Dots at both ends go, the one between the names stays.
    EXPECT_EQ(normalizeKey("..a.b."), "a.b");
    EXPECT_EQ(splitKey("a.b.c"), std::make_pair(std::string("a.b"), std::string("c")));
    // Without a dot the whole key is the last name and the parent is empty, which is the case that
    // empties a document when erased.
    EXPECT_EQ(splitKey("a"), std::make_pair(std::string(), std::string("a")));
    EXPECT_EQ(splitKey(""), std::make_pair(std::string(), std::string()));
    // The leading and the doubled dot vanish from the parent, while lastKeyName below takes the
    // text after the last dot as it is, so "a.b." gives an empty name.
    EXPECT_EQ(parentKey(".a..b"), "a");
    EXPECT_EQ(lastKeyName("a.b."), "");
    EXPECT_EQ(lastKeyName("x.y"), "y");
    // Property trees keep XML attributes under "<xmlattr>", so the type of a value sits beside its
    // text and not among its ordinary children.
    EXPECT_EQ(withTypeAttribute("a.b"), "a.b.<xmlattr>.type");
}

TEST(XmlProperties, BadNamesAndBrokenXmlFail)
{
    // The content is well formed and the directory answers to any name, so the failures below can
    // come from the document name alone.
    const std::string xml = "<a><b>1</b></a>";
    BufferInputDir in(constByteSpan(xml), "");
    for (const char* name : {"dir/", "dir\\", ""}) {
        EXPECT_NE(verifyText([&] { Xml(in, name); }).find("Path should be a file"), std::string::npos) << name;
        EditableXml doc;
        BufferOutputDir out;
        EXPECT_NE(verifyText([&] { doc.save(out, name); }).find("Path should be a file"), std::string::npos) << name;
    }
    // An element left open, a cut tag, the same after a byte order mark, an unfinished comment,
    // and an attribute without quotes.
    for (const std::string broken : {"<a><b>1</b>", "<a", "\xEF\xBB\xBF<a", "<a><!--x</a>", "<a x=1></a>"}) {
        BufferInputDir bad(constByteSpan(broken), "");
        EXPECT_THROW(Xml(bad, "doc.xml"), boost::property_tree::xml_parser_error) << broken;
    }
    EmptyDir nothing;
    EXPECT_THROW(Xml(nothing, "missing.xml"), VerifyError);

    // Documents the parser takes but a save could not write back are refused when loaded.
    for (const std::string& unwritable : {std::string("<a><b>x&#0;y</b></a>"), std::string("<a><b>&#1;</b></a>"),
                                         std::string("text<a><b>1</b></a>"), std::string("<a><b>1</b></a>more")}) {
        // Control characters given as references, and text outside the root element, parse without
        // complaint. Refusing them at load time keeps the failure away from a later save, when the
        // user's changes would be at stake.
        BufferInputDir bad(constByteSpan(unwritable), "");
        EXPECT_THROW(Xml(bad, "doc.xml"), boost::property_tree::xml_parser_error) << unwritable;
    }
    // Tabs, line feeds and carriage returns are text like any other and survive a save.
    const auto kept = loadEditable("<a><b>x&#9;y&#10;z&#13;</b></a>");
    BufferOutputDir out;
    kept->save(out, "doc.xml");
    BufferInputDir again(out.data(), "");
    EXPECT_NO_THROW(Xml(again, "doc.xml"));
}

TEST(XmlProperties, HierarchiesAskTheirSourcesInOrder)
{
    const auto a = std::make_shared<EditableXml>();
    const auto b = std::make_shared<EditableXml>();
    // "both" is in each source with the same type, "onlyB" in the second alone, and "typed" in
    // both with different types.
    a->set("both", std::string("A"), "string");
    b->set("both", std::string("B"), "string");
    b->set("onlyB", std::string("B"), "string");
    a->set("typed", std::string("A"), "int");
    b->set("typed", std::string("B"), "string");

    properties::Hierarchical h;
    h.add(a);
    h.add(b);
    // The first source that has the key with a fitting type wins. For "typed" as a string, a is
    // passed over because it holds an int, and b answers.
    EXPECT_EQ(h.get("both", "string"), std::string("A"));
    EXPECT_EQ(h.get("onlyB", "string"), std::string("B"));
    EXPECT_EQ(h.get("typed", "string"), std::string("B"));
    EXPECT_EQ(h.get("typed", "int"), std::string("A"));
    EXPECT_EQ(h.get("none", ""), boost::none);
    // Once a is gone the value it covered in b becomes visible.
    h.remove(a);
    EXPECT_EQ(h.get("both", ""), std::string("B"));

    // Reads try a first and then b, but writes go to a alone, so b keeps its own "onlyB".
    properties::EditableHierarchical e(a, b);
    e.set("onlyB", std::string("top"), "string");
    EXPECT_EQ(a->getStr("onlyB"), "top");
    EXPECT_EQ(b->getStr("onlyB"), "B");
    EXPECT_EQ(e.get("both", ""), std::string("A"));
    // Clearing empties the top document and not the one beneath, which is why "both" now reads
    // "B".
    e.clear();
    EXPECT_EQ(e.get("both", ""), std::string("B"));
    // A save writes the top document alone; values that come from b are not copied into the
    // output.
    EXPECT_EQ(savedText(e), savedText(*a));
    // There must be a document to write to, so a null one is refused at construction.
    EXPECT_THROW(properties::EditableHierarchical(nullptr, b), std::invalid_argument);
}

TEST(XmlProperties, WithPathsResolvesOnlyBelowItsBase)
{
    const auto doc = std::make_shared<EditableXml>();
    properties::WithPaths paths(doc, fs::path("/base/dir"));
    struct Case {
        const char* value;
        const char* want; // null: refused
    };
    // Dots are worked out by text: "sub/./y/../x.ply" becomes "sub/x.ply". A leading separator is
    // dropped and the rest is taken below the base. A name with a drive is refused even without a
    // root, unlike in RelativeDiskDir, where "C:drive.bin" is a plain file name.
    const Case cases[] = {{"sub\\x.ply", "/base/dir/sub/x.ply"},
                          {"sub/./y/../x.ply", "/base/dir/sub/x.ply"},
                          {"\\x.ply", "/base/dir/x.ply"},
                          {"/x.ply", "/base/dir/x.ply"},
                          {"..\\x.ply", nullptr},
                          {"sub/../../x.ply", nullptr},
                          {"D:\\data\\x.ply", nullptr},
                          {"C:x.ply", nullptr}};
    for (const Case& c : cases) {
        paths.set("file", std::string(c.value), "string");
        // A refused path gives none instead of throwing. The text appended to the check further
        // down reads *resolved, which works because gtest evaluates it only when the check has
        // failed, that is, when there is a path.
        const auto resolved = paths.getPath("file");
        if (c.want)
            EXPECT_EQ(resolved, fs::path(c.want)) << c.value;
        else
            EXPECT_EQ(resolved, boost::none) << c.value << " -> " << resolved->string();
    }
    EXPECT_EQ(paths.getPath("missing"), boost::none);
    EXPECT_TRUE(endsWith(verifyText([&] { paths.getAbsPath("missing"); }),
                         "..\\..\\source\\types\\XmlProperties.cpp(243): Path not found: missing in getAbsPath"));
    // Paths are looked up as strings, so a value stored as an int is not taken for one.
    paths.set("typed", std::string("x.ply"), "int");
    EXPECT_EQ(paths.getPath("typed"), boost::none);

    // a relative base is completed against the current folder; the base may come from the document
    EXPECT_EQ(properties::WithPaths(doc, fs::path("rel")).basePath(), fs::current_path() / "rel");
    doc->set("root", std::string("/data/scans"), "string");
    doc->set("file", std::string("a.ply"), "string");
    // Given a string instead of a path, the constructor takes it as the key under which the
    // document keeps the base folder. A missing key is an error at construction, as the next check
    // shows.
    EXPECT_EQ(properties::WithPaths(doc, std::string("root")).getAbsPath("file"), fs::path("/data/scans/a.ply"));
    EXPECT_NE(verifyText([&] { properties::WithPaths(doc, std::string("nokey")); }).find("Value of string type not found: nokey"),
              std::string::npos);
}

// Reads and writes of several threads on one document, clear included, leave it whole.
TEST(XmlProperties, EditableDocumentServesSeveralThreads)
{
    EditableXml doc;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&doc, t] {
            // Each thread has its own key, so what it reads back cannot be another thread's value,
            // but the element "k" above them is shared by all four.
            const std::string key = "k.t" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                doc.set(key, std::to_string(i), "int");
                const auto v = doc.get(key, "int");
                // Thread 0 may clear the document between the write and the read, so a missing
                // value is allowed here; a value that is there must be a whole number.
                if (v && !v->empty()) {
                    EXPECT_GE(std::stoi(*v), 0);
                }
                if (t == 0 && i % 100 == 0)
                    doc.clear();
                // A save walks the entire tree while the others change it, which is where missing
                // locking would show.
                if (t == 1 && i % 50 == 0)
                    savedText(doc);
            }
        });
    for (auto& t : threads)
        t.join();
    // The last clear is at step 1900 and thread 0 itself goes on writing up to 1999, so its value
    // is certain. The other keys are not checked, because a clear may have come after their last
    // write.
    EXPECT_EQ(doc.get("k.t0", "int"), std::string("1999")); // only thread 0 clears
}

// ".info" documents go through the process key pair; the openssl tool reads and makes them with
// the same pair.
class InfoDocuments : public ::testing::Test {
protected:
    // Makes a key pair and offers it through a key file, then works with whatever pair the process
    // really uses, since that may have been fixed earlier by another test. The PEM files for the
    // tool are therefore derived from that pair and not from gen.pem.
    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir;
        const std::string d = "'" + dir_->path() + "'";
        ASSERT_EQ(testsupport::runCommand("cd " + d + " && openssl genrsa -out gen.pem 2048 2>/dev/null"
                                          " && openssl rsa -in gen.pem -traditional -outform DER -out gen.der 2>/dev/null"
                                          " && openssl rsa -in gen.pem -RSAPublicKey_out -outform DER -out genpub.der 2>/dev/null"),
                  0);
        using qelta::types::encodeBase64String;
        // Public key first, private key second, one base64 line each, as the key file reader
        // expects.
        testsupport::writeFileBytes(dir_->file("properties.keys"),
                                    encodeBase64String(testsupport::readFileBytes(dir_->file("genpub.der"))) + "\n" +
                                        encodeBase64String(testsupport::readFileBytes(dir_->file("gen.der"))) + "\n");
        // the pair is made once per process: when another test made it first, that pair is used
        configurePropertiesKeyFile(dir_->file("properties.keys"));
        const propertiesKeyPair& pair = getPropertiesKeyPair();
        ASSERT_FALSE(pair.privateKey.empty());
        testsupport::writeFileBytes(dir_->file("key.der"), pair.privateKey);
        // The private key contains the public one, so both PEM files can be made from key.der.
        ASSERT_EQ(testsupport::runCommand("cd " + d + " && openssl rsa -inform DER -in key.der -out key.pem 2>/dev/null"
                                          " && openssl rsa -inform DER -in key.der -pubout -out pub.pem 2>/dev/null"),
                  0);
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string file(const std::string& name) { return dir_->file(name); }

    // A document with strings and a float, so that both text and types have to survive the
    // enciphering.
    static std::shared_ptr<EditableXml> sample()
    {
        auto doc = std::make_shared<EditableXml>();
        doc->set("device.serial", std::string("VX-0042"), "string");
        doc->setFloat("distortion.norm", 1000.f);
        for (int i = 0; i < 30; ++i) // long enough for several blocks
            doc->set("device.part" + std::to_string(i), std::string("value ") + std::to_string(i), "string");
        return doc;
    }

    static testsupport::TempDir* dir_;
};

testsupport::TempDir* InfoDocuments::dir_ = nullptr;

TEST_F(InfoDocuments, SaveEnciphersAndLoadRestores)
{
    const auto doc = sample();
    const std::string plain = savedText(*doc, "cal.xml");
    const std::string cipher = savedText(*doc, "dir/cal.info");
    // Rounds the number of 245-byte pieces up: 245 bytes would give one block, 246 two.
    EXPECT_EQ(cipher.size(), (plain.size() + 244) / 245 * 256);

    BufferInputDir in(constByteSpan(cipher), "");
    // The name chooses the way of loading. The directory itself answers to any name, so the same
    // bytes can be tried as ".info" and as ".xml".
    const Xml back(in, "cal.info");
    EXPECT_EQ(back.getStr("device.serial"), "VX-0042");
    EXPECT_EQ(back.get("distortion.norm", "float"), std::string("1000"));
    // read as plain text the cipher never gives the document back (random bytes may open with a
    // zero byte, which parses as an empty document, so no particular error is asked for)
    bool plainReadsBack = false;
    // Both outcomes are accepted, an exception or a document without the serial; what must not
    // happen is that the serial can be read.
    try {
        plainReadsBack = Xml(in, "cal.xml").getStr("device.serial") == "VX-0042";
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(plainReadsBack);
    // the extension test is exact
    EXPECT_NE(savedText(*doc, "cal.INFO"), cipher);
    BufferInputDir plainIn(constByteSpan(plain), "");
    // The reverse mix-up fails too: plain XML is not made of valid blocks.
    EXPECT_THROW(Xml(plainIn, "cal.info"), std::runtime_error);
}

TEST_F(InfoDocuments, InteroperateWithTheOpensslTool)
{
    const auto doc = sample();
    const std::string plain = savedText(*doc, "cal.xml");
    const std::string cipher = savedText(*doc, "cal.info");

    // every block the program writes opens with the public key alone
    std::string restored;
    // Each 256-byte block is opened on its own, and the pieces are joined in file order.
    for (std::size_t off = 0; off < cipher.size(); off += 256) {
        testsupport::writeFileBytes(file("block"), cipher.substr(off, 256));
        ASSERT_EQ(testsupport::runCommand("openssl pkeyutl -verifyrecover -pubin -inkey '" + file("pub.pem") +
                                          "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + file("block") + "' -out '" +
                                          file("piece") + "'"),
                  0);
        restored += testsupport::readFileBytes(file("piece"));
    }
    // The enciphered form holds exactly the bytes of the plain save, declaration included, with
    // nothing added around them.
    EXPECT_EQ(restored, plain);

    // blocks the tool signs load as a document (the tool signs pieces of up to 64 bytes)
    const std::string xml = "<?xml version=\"1.0\"?>\n<device><serial type=\"string\">from openssl</serial>"
                            "<norm type=\"float\">999.5</norm></device>\n";
    std::string signedBlocks;
    // These blocks carry 64 bytes each where the program would put 245, so loading must not depend
    // on how the text was cut.
    for (std::size_t off = 0; off < xml.size(); off += 64) {
        testsupport::writeFileBytes(file("piece"), xml.substr(off, 64));
        ASSERT_EQ(testsupport::runCommand("openssl pkeyutl -sign -inkey '" + file("key.pem") +
                                          "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + file("piece") + "' -out '" +
                                          file("block") + "'"),
                  0);
        signedBlocks += testsupport::readFileBytes(file("block"));
    }
    BufferInputDir in(constByteSpan(signedBlocks), "");
    const Xml loaded(in, "tool.info");
    // The type attributes come through as well: one value is found as a string, the other as a
    // float.
    EXPECT_EQ(loaded.getStr("device.serial"), "from openssl");
    EXPECT_EQ(loaded.get("device.norm", "float"), std::string("999.5"));
}

} // namespace

/*
 * Reads, queries, edits and writes XML property trees, and layers lookups over them. Loading goes
 * from the directory's bytes through optional deciphering and the parser to two checks that the
 * tree can be written again; saving goes the other way, from tree to text to optional enciphering
 * to the directory. Lookups in both document classes end in typedLookup, which compares the stored
 * type attribute. The combinators hold no property values themselves and pass calls on to the
 * documents they share. Once constructed, an editable document touches its tree only under its
 * mutex.
 */
#include "types/XmlProperties.h"

#include <sstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "algorithms/Distortion.h"
#include "platform/paths.h"
#include "types/Filesystem.h"
#include "types/PropertiesCipher.h"
#include "types/verify.h"

namespace scanner {

namespace pt = boost::property_tree;

namespace {

const char kSourceFile[] = "..\\..\\source\\types\\XmlProperties.cpp";

pt::ptree::path_type treePath(const std::string& key)
{
    return pt::ptree::path_type(key, '.');
}

bool isInfoName(const boost::filesystem::path& name)
{
    return name.extension() == ".info";
}

// A type rules an element out only when both sides name one: an element stored as "int" is not
// found when asked as "string", but an element without a type attribute matches whatever type is
// asked, and a null or empty type accepts any element. The text is returned as a copy, so callers
// may use it after releasing a lock on the tree.
boost::optional<std::string> typedLookup(const pt::ptree& tree, const std::string& key, const char* type)
{
    const boost::optional<const pt::ptree&> element = tree.get_child_optional(treePath(key));
    if (!element)
        return boost::none;
    const std::string stored = tree.get<std::string>(treePath(withTypeAttribute(key)), std::string());
    if (!stored.empty() && type && *type && stored != type)
        return boost::none;
    return element->data();
}

// True when every text of the tree is one XML 1.0 can hold: no control character other than tab,
// line feed and carriage return.
bool writableText(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// Depth first over element names as well as texts. Attributes are covered too, because
// property_tree keeps them as ordinary children below an "<xmlattr>" node.
bool writableTree(const pt::ptree& tree)
{
    if (!writableText(tree.data()))
        return false;
    for (const auto& child : tree)
        if (!writableText(child.first) || !writableTree(child.second))
            return false;
    return true;
}

// The bytes are deciphered before parsing, since an enciphered document is not XML. Errors leave
// by exception before a tree is returned, so the constructors that call this never finish with a
// partial document.
pt::ptree loadTree(InputDir& dir, const boost::filesystem::path& name)
{
    const FilePath file(name);
    std::string bytes = readFileString(dir, file);
    if (isInfoName(name)) {
        std::string plain;
        decipherPropertyText(bytes, getPropertiesKeyPair(), plain);
        bytes.swap(plain);
    }
    std::istringstream in(bytes);
    pt::ptree tree;
    // With flags 0 the parser does not trim whitespace, so blanks around an element's text stay
    // part of its value.
    pt::read_xml(in, tree, 0);
    // What a document holds must be writable again: a document that could be read but not saved
    // back (text beside the root element, a character reference to a control character) is
    // refused here as the parse error it would become on the next load.
    if (!tree.data().empty())
        throw pt::xml_parser_error("text outside the root element", name.string(), 0);
    if (!writableTree(tree))
        throw pt::xml_parser_error("a character that XML cannot hold", name.string(), 0);
    return tree;
}

// Children and the node's own text are emptied separately, because ptree's clear and data are two
// steps here and text left at the root would make the saved document unloadable.
void emptyTree(pt::ptree& tree)
{
    tree.clear();
    tree.data().clear();
}

// For "..a.b." the first other character is at 2 and the last at 4, so substr(2, 3) gives "a.b".
// Dots inside the key stay. A key that is empty or only dots must return early, as substr would
// throw when given npos as its start.
std::string stripDots(const std::string& key)
{
    const std::size_t first = key.find_first_not_of('.');
    if (first == std::string::npos)
        return std::string();
    return key.substr(first, key.find_last_not_of('.') - first + 1);
}

} // namespace

std::string normalizeKey(const std::string& key)
{
    return stripDots(key);
}

// Cuts at the last dot of the key as given, then strips each half: "a.b.c" gives "a.b" and "c",
// and ".a" gives an empty parent and "a". A trailing dot counts as the cut, so "a.b." gives "a.b"
// and an empty name.
std::pair<std::string, std::string> splitKey(const std::string& key)
{
    const std::size_t dot = key.rfind('.');
    if (dot == std::string::npos)
        return {std::string(), key};
    return {stripDots(key.substr(0, dot)), stripDots(key.substr(dot + 1))};
}

std::string parentKey(const std::string& key)
{
    return splitKey(key).first;
}

std::string lastKeyName(const std::string& key)
{
    return splitKey(key).second;
}

std::string withTypeAttribute(const std::string& key)
{
    return key + ".<xmlattr>.type";
}

std::string distortionNormKey()
{
    return normalizeKey("distortion.norm");
}

std::string distortionRadialKey()
{
    return normalizeKey("distortion.radial");
}

std::string distortionTangentialKey()
{
    return normalizeKey("distortion.tangential");
}

std::string distortionCenterKey(const std::string& text)
{
    return normalizeKey(text);
}

// Builds a temporary document and sends it through the normal save path into a string stream, so
// the block has the same layout as a saved document.
std::string saveDistortionXml(const Distortion& distortion)
{
    properties::EditableXml document;
    document.setFloat(distortionNormKey(), distortion.norm);
    const float radial[] = {distortion.k1, distortion.k2, distortion.k3};
    document.setFloatArray(distortionRadialKey(), qelta::types::span<float>(3, radial));
    const float tangential[] = {distortion.p1, distortion.p2};
    document.setFloatArray(distortionTangentialKey(), qelta::types::span<float>(2, tangential));
    document.setFloat(distortionCenterKey("distortion.center.x"), distortion.cx);
    document.setFloat(distortionCenterKey("distortion.center.y"), distortion.cy);

    std::ostringstream text;
    StreamOutputDir dir(text);
    // a name without extension, so the text is never enciphered
    document.save(dir, "dist");
    // The writer puts the XML declaration on a line of its own, so everything after the first line
    // feed is the block itself. Text without a line feed yields an empty string.
    const std::string xml = text.str();
    const std::size_t lineEnd = xml.find('\n');
    return lineEnd == std::string::npos ? std::string() : xml.substr(lineEnd + 1);
}

namespace properties {

Xml::Xml(InputDir& dir, const boost::filesystem::path& name) : tree_(loadTree(dir, name)) {}

boost::optional<std::string> Xml::get(const std::string& key, const char* type) const
{
    return typedLookup(tree_, key, type);
}

EditableXml::EditableXml(InputDir& dir, const boost::filesystem::path& name) : tree_(loadTree(dir, name)) {}

boost::optional<std::string> EditableXml::get(const std::string& key, const char* type) const
{
    // The false asks for the lock as a reader, so lookups may run side by side; writers pass true.
    tbb::spin_rw_mutex::scoped_lock lock(mutex_, false);
    return typedLookup(tree_, key, type);
}

void EditableXml::save(OutputDir& dir, const boost::filesystem::path& name) const
{
    std::ostringstream xml;
    {
        // The inner scope ends the lock as soon as the text is made. The text is one consistent
        // snapshot, and enciphering and writing then work on that copy while other threads may
        // already edit the tree.
        tbb::spin_rw_mutex::scoped_lock lock(mutex_, false);
        pt::write_xml(xml, tree_, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
    }
    std::string bytes = xml.str();
    if (isInfoName(name)) {
        std::string cipher;
        encipherPropertyText(bytes, getPropertiesKeyPair().privateKey, cipher);
        bytes.swap(cipher);
    }
    dir.writeFile(FilePath(name), constByteSpan(bytes));
}

// A value stores text, creating missing elements along the path; no value erases. Storing without
// a type keeps the type attribute the element already had, because put replaces only the element's
// text and leaves its children alone.
void EditableXml::set(const std::string& key, const boost::optional<std::string>& value, const char* type)
{
    // An empty path means the root node itself: storing there would put text outside the root
    // element, which loadTree refuses, and erasing would empty the document.
    if (key.empty())
        return;
    if (value) {
        // Text and type change under one exclusive lock, so a reader cannot see the new value with
        // the old type.
        tbb::spin_rw_mutex::scoped_lock lock(mutex_, true);
        tree_.put(treePath(key), *value);
        if (type && *type)
            tree_.put(treePath(withTypeAttribute(key)), std::string(type));
        return;
    }
    const auto [parent, last] = splitKey(key);
    tbb::spin_rw_mutex::scoped_lock lock(mutex_, true);
    // Reached for "a" and also for ".a", whose parent is stripped to nothing.
    if (parent.empty()) {
        emptyTree(tree_);
        return;
    }
    // When the parent does not exist there is nothing to erase and the tree stays as it is.
    if (const boost::optional<pt::ptree&> element = tree_.get_child_optional(treePath(parent)))
        element->erase(last);
}

void EditableXml::clear()
{
    // exclusive like every other write: a reader must never see the tree half emptied
    tbb::spin_rw_mutex::scoped_lock lock(mutex_, true);
    emptyTree(tree_);
}

boost::optional<std::string> Hierarchical::get(const std::string& key, const char* type) const
{
    for (const auto& source : parts())
        if (boost::optional<std::string> value = source->get(key, type))
            return value;
    return boost::none;
}

EditableHierarchical::EditableHierarchical(std::shared_ptr<EditableProperties> top, std::shared_ptr<Properties> rest)
    : top_(std::move(top)), rest_(std::move(rest))
{
    // The members are tested, not the parameters, which are empty after being moved from.
    if (!top_ || !rest_)
        throw std::invalid_argument("EditableHierarchical needs a top document and a fallback");
}

boost::optional<std::string> EditableHierarchical::get(const std::string& key, const char* type) const
{
    if (boost::optional<std::string> value = top_->get(key, type))
        return value;
    return rest_->get(key, type);
}

void EditableHierarchical::save(OutputDir& dir, const boost::filesystem::path& name) const
{
    top_->save(dir, name);
}

// Erasing a key here removes it from the top only, so a value the fallback holds for it becomes
// visible again.
void EditableHierarchical::set(const std::string& key, const boost::optional<std::string>& value, const char* type)
{
    top_->set(key, value, type);
}

void EditableHierarchical::clear()
{
    top_->clear();
}

WithPaths::WithPaths(std::shared_ptr<EditableProperties> inner, const boost::filesystem::path& basePath)
    : inner_(std::move(inner))
{
    if (!inner_)
        throw std::invalid_argument("WithPaths needs a document");
    basePath_ = boost::filesystem::system_complete(basePath);
    QELTA_VERIFY(basePath_.is_absolute(), kSourceFile, 209, "WithPaths", "basePath_.is_absolute()");
}

// The pointer is copied into the delegated call, not moved, because the other argument reads it
// too and the order of evaluation is not fixed. A null document gives an empty path here and is
// then rejected by the other constructor.
WithPaths::WithPaths(std::shared_ptr<EditableProperties> inner, const std::string& key)
    : WithPaths(inner, boost::filesystem::path(inner ? inner->getStr(key) : std::string()))
{
}

boost::optional<std::string> WithPaths::get(const std::string& key, const char* type) const
{
    return inner_->get(key, type);
}

void WithPaths::save(OutputDir& dir, const boost::filesystem::path& name) const
{
    inner_->save(dir, name);
}

void WithPaths::set(const std::string& key, const boost::optional<std::string>& value, const char* type)
{
    inner_->set(key, value, type);
}

void WithPaths::clear()
{
    inner_->clear();
}

// Traced for "\data\a.txt": the separators become "/data/a.txt", the leading one is dropped, and
// "data/a.txt" is joined to the base. Without dropping it, the join could treat the value as a
// path from the root and discard the base.
boost::optional<boost::filesystem::path> WithPaths::getPath(const std::string& key) const
{
    const boost::optional<std::string> value = inner_->get(key, "string");
    if (!value)
        return boost::none;
    // a leading separator still means "below the base", as the documents were written on a
    // system where such a path is relative to the current drive
    std::string name = platform::toForwardSlashes(*value);
    // A value made only of separators has no other character to stop at, so the whole name is
    // erased.
    name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
    std::string relative;
    if (!platform::normaliseRelativeName(name, relative))
        return boost::none; // a drive, or ".." above the base
    // Normalising works on the text alone, so the file need not exist.
    return (basePath_ / relative).lexically_normal();
}

boost::filesystem::path WithPaths::getAbsPath(const std::string& key) const
{
    const boost::optional<boost::filesystem::path> path = getPath(key);
    // Has to come before the dereference below, which needs a path to be present.
    QELTA_VERIFY(path, kSourceFile, 243, "getAbsPath", "Path not found: %s", key);
    return *path;
}

} // namespace properties
} // namespace scanner

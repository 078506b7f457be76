// Property documents stored as XML (boost property_tree): each name of a dotted key is one level
// of elements, the value is the element's text and its type the element's "type" attribute. A
// document whose file name has the extension ".info" (exact case) is stored enciphered with the
// process key pair (types/PropertiesCipher.h); any other name holds the plain XML text.
//
// Around the two documents stand three combinators: a read-only stack of sources searched in
// order (Hierarchical), an editable document with a read-only fallback (EditableHierarchical),
// and a view that resolves path-valued properties below a base folder (WithPaths).
//
// Failures: loading raises scanner::VerifyError for a name that is no file name, the
// directory's read errors, the cipher's std::invalid_argument / std::runtime_error and
// boost::property_tree::xml_parser_error; no partly loaded document is left. Saving raises the
// cipher's and the directory's errors and leaves the document unchanged.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
// oneTBB names a parameter `emit`, which Qt defines as a keyword macro when its headers come first
#pragma push_macro("emit")
#undef emit
#include <tbb/spin_rw_mutex.h>
#pragma pop_macro("emit")

#include "types/CompositeContainer.h"
#include "types/Properties.h"

namespace scanner {

class InputDir;
class OutputDir;
class Distortion;

// Key texts: leading and trailing '.' stripped; the parent is the part before the last '.',
// the last name the part after it (the whole key when it has no '.').
std::string normalizeKey(const std::string& key);
std::string parentKey(const std::string& key);
std::string lastKeyName(const std::string& key);
std::pair<std::string, std::string> splitKey(const std::string& key);
// The tree path of the key's type attribute: key + ".<xmlattr>.type".
std::string withTypeAttribute(const std::string& key);

std::string distortionNormKey();
std::string distortionRadialKey();
std::string distortionTangentialKey();
std::string distortionCenterKey(const std::string& text); // "distortion.center.x" / ".y"

// The XML text of a lens distortion's block (its raw coefficients), without the XML
// declaration line.
std::string saveDistortionXml(const Distortion& distortion);

namespace properties {

// A loaded document; immutable, so concurrent reads need no lock.
class Xml : public Properties {
public:
    Xml(InputDir& dir, const boost::filesystem::path& name);
    Xml(const Xml&) = delete;
    Xml& operator=(const Xml&) = delete;

    boost::optional<std::string> get(const std::string& key, const char* type) const override;

private:
    boost::property_tree::ptree tree_;
};

// An editable document, safe to use from several threads: reads and saving share a
// reader-writer spin lock, writes and `clear` take it exclusively. No lock is held across file
// input or output.
class EditableXml : public EditableProperties {
public:
    EditableXml() = default;
    EditableXml(InputDir& dir, const boost::filesystem::path& name);
    EditableXml(const EditableXml&) = delete;
    EditableXml& operator=(const EditableXml&) = delete;

    boost::optional<std::string> get(const std::string& key, const char* type) const override;
    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    // Erasing a key without parent ("a") empties the whole document; erasing "a.b" removes every
    // element b under a.
    void set(const std::string& key, const boost::optional<std::string>& value, const char* type) override;
    void clear() override;

private:
    boost::property_tree::ptree tree_;
    mutable tbb::spin_rw_mutex mutex_;
};

// Sources asked in the order they were added; the first that has a value of the asked type wins.
class Hierarchical : public Properties, private CompositeContainer<Properties> {
public:
    using CompositeContainer<Properties>::add;
    using CompositeContainer<Properties>::remove;

    boost::optional<std::string> get(const std::string& key, const char* type) const override;
};

// Reads the top document first and the rest where the top has no value; all writes go to the
// top. Both parts are required (std::invalid_argument otherwise).
class EditableHierarchical : public EditableProperties {
public:
    EditableHierarchical(std::shared_ptr<EditableProperties> top, std::shared_ptr<Properties> rest);

    boost::optional<std::string> get(const std::string& key, const char* type) const override;
    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    void set(const std::string& key, const boost::optional<std::string>& value, const char* type) override;
    void clear() override;

private:
    std::shared_ptr<EditableProperties> top_;
    std::shared_ptr<Properties> rest_;
};

// Resolves path-valued properties (type "string", written with '/' or '\') below an absolute
// base folder. Values are always taken relative to the base, a leading separator included;
// a value that climbs above the base once ".." is resolved, or that names a drive, resolves to
// nothing, so a document can never point outside its folder.
class WithPaths : public EditableProperties {
public:
    // A relative base is completed against the current folder; the result must be absolute
    // (scanner::VerifyError otherwise).
    WithPaths(std::shared_ptr<EditableProperties> inner, const boost::filesystem::path& basePath);
    // The base is the inner document's "string" value of `key` (scanner::VerifyError when absent).
    WithPaths(std::shared_ptr<EditableProperties> inner, const std::string& key);

    boost::optional<std::string> get(const std::string& key, const char* type) const override;
    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    void set(const std::string& key, const boost::optional<std::string>& value, const char* type) override;
    void clear() override;

    // None when the key has no "string" value or the value leaves the base folder.
    boost::optional<boost::filesystem::path> getPath(const std::string& key) const;
    // As getPath, but scanner::VerifyError "Path not found: <key>" instead of none.
    boost::filesystem::path getAbsPath(const std::string& key) const;

    const boost::filesystem::path& basePath() const { return basePath_; }

private:
    std::shared_ptr<EditableProperties> inner_;
    boost::filesystem::path basePath_;
};

} // namespace properties
} // namespace scanner

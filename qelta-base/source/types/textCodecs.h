// Shared text helpers: white-space trimming, archive entry names in UTF-8, base64 without
// padding, and the "template" envelope (base64 text followed by the CRC-32 of that text) that
// detects damage when it is unpacked. Only `toUtf8` and `templateUnpack` can fail (see there).
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace qelta::types {

// Strips " \t\r\n" from both ends; other white space stays.
void trim(std::string& text);

// The path's elements joined by '/' (a '\' inside an element also separates, as names in
// archives and documents may use it). An element that is not valid UTF-8 throws
// std::range_error("bad conversion").
std::string toUtf8(const boost::filesystem::path& path);

// Standard alphabet, no '=' padding, no line breaks; appends to `out`.
void base64Encode(const char* begin, const char* end, std::string& out);
// Tolerant: skips white space and every character outside the alphabet ('=' included) and drops
// incomplete trailing bits. Never fails. Appends to `out`.
void base64Decode(const char* begin, const char* end, std::string& out);

std::string encodeBase64String(const std::string& bytes);
std::string decodeBase64String(const std::string& text);

// `out` becomes the base64 text of `payload` followed by 8 hex digits of that text's CRC-32.
void templatePack(const std::string& payload, std::string& out);
// Checks the trailing CRC and decodes the body into `out`. A CRC mismatch, or a text shorter than
// the 8-digit check field, throws std::runtime_error and leaves `out` unchanged.
void templateUnpack(const std::string& packed, std::string& out);

} // namespace qelta::types

/*
 * Splits multipart/form-data bodies into parts and tells picture formats apart by their leading
 * bytes. parseFormData gets the boundary from the Content-Type through boundaryOf. It then walks
 * the body from delimiter to delimiter, reading each part's header lines (with dispositionParam
 * for the quoted name and filename) and keeping the bytes between the blank line and the next
 * delimiter as the part's data. findFormPart searches that result, and sniffPictureType works on
 * raw bytes.
 */
#include "tools/sim/sim_form.h"

#include "core/base/ascii.h"

namespace tavrin::sim {

namespace {

// The quoted parameter `key` of a Content-Disposition line (name="…", filename="…").
std::optional<std::string> dispositionParam(const std::string& line, const std::string& key) {
  const std::string needle = key + "=\"";
  size_t at = 0;
  while ((at = line.find(needle, at)) != std::string::npos) {
    // Only a match at the line's start or after a space or semicolon counts, so a search for
    // name=" does not stop inside filename=".
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';') {
      const size_t start = at + needle.size();
      const size_t end = line.find('"', start);
      if (end == std::string::npos) return std::nullopt;
      return line.substr(start, end - start);
    }
    at += needle.size();
  }
  return std::nullopt;
}

std::string boundaryOf(const std::string& contentType) {
  const std::string lower = asciiLower(contentType);
  const size_t b = lower.find("boundary=");
  if (b == std::string::npos) return {};
  // 9 is the length of "boundary=". The value is cut from the original text rather than the
  // lowered copy, so its case is kept.
  std::string boundary = contentType.substr(b + 9);
  if (const size_t semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
  while (!boundary.empty() && boundary.back() == ' ') boundary.pop_back();
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  return boundary;
}

}  // namespace

std::vector<SimFormPart> parseFormData(const std::string& contentType, const std::string& body) {
  std::vector<SimFormPart> parts;
  const std::string boundary = boundaryOf(contentType);
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // A delimiter followed by "--" is the closing one, so no part follows it.
    if (body.compare(pos, 2, "--") == 0) break;
    if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
    const size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    // The data ends at the CRLF before the next delimiter. A part with no delimiter after it is
    // left out.
    const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) break;
    SimFormPart part;
    // Header lines of the part: Content-Disposition and Content-Type matter here.
    size_t lineStart = pos;
    while (lineStart < headEnd) {
      size_t lineEnd = body.find("\r\n", lineStart);
      if (lineEnd == std::string::npos || lineEnd > headEnd) lineEnd = headEnd;
      const std::string line = body.substr(lineStart, lineEnd - lineStart);
      const size_t colon = line.find(':');
      // A header line without a colon gets an empty field name and is ignored.
      const std::string field = asciiLower(line.substr(0, colon == std::string::npos ? 0 : colon));
      if (field == "content-disposition") {
        part.name = dispositionParam(line, "name").value_or("");
        part.filename = dispositionParam(line, "filename");
      } else if (field == "content-type") {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        part.contentType = value;
      }
      lineStart = lineEnd + 2;
    }
    part.data = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    // Skips only the CRLF, so pos lands on the next delimiter, which the top of the loop then
    // steps over.
    pos = next + 2;
  }
  return parts;
}

const SimFormPart* findFormPart(const std::vector<SimFormPart>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::string sniffPictureType(const std::string& bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  // WebP is RIFF, four size bytes, then WEBP. The size check guards compare(8, 4), which throws
  // std::out_of_range when the bytes end before offset 8.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  return {};
}

}  // namespace tavrin::sim
